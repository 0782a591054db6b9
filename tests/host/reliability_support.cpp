/*
 * Helpers that run on the Linux host and drive Windows launchers through the harness. The verifier
 * program and fileHash form a pair: a test hashes the contents it expects on the host, passes the
 * hashes in through the environment, and the program hashes the unpacked files again under
 * Windows. The other helpers line up simultaneous starts, read a sweep's size, snapshot a tree and
 * mount a tmpfs whose lifetime is tied to an object.
 */
#include "tests/host/reliability_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace reliability {

using namespace harness;

std::vector<RunResult> runTogether(const std::vector<RunSpec> &specs, const std::vector<unsigned> &delaysMs)
{
    std::vector<RunResult> results(specs.size());
    std::mutex lock;
    std::condition_variable go;
    size_t ready = 0;
    std::vector<std::thread> threads;
    // Each thread counts itself in and sleeps until the count reaches specs.size(), so the time
    // spent creating threads does not stagger the starts. The last one in finds the condition
    // already true and goes straight on.
    for (size_t i = 0; i < specs.size(); i++) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                ready++;
                go.notify_all();
                go.wait(hold, [&] { return ready == specs.size(); });
            }
            // Counted from the common release, outside the lock; specs beyond the end of delaysMs
            // start without a delay.
            if (i < delaysMs.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
            // No lock is needed: the vector already has its full size and each thread writes only
            // its own element.
            results[i] = runWindows(specs[i]);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return results;
}

// The hash loop must stay the same as fileHash. Exit codes from 198 up report problems: 199 for no
// VERIFY_FILES, 198 for an entry without '=', and 201 when the second file is wrong, so
// VERIFY_EXIT should stay below them.
static const char verifierSource[] = R"(#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned hashOf(const char *path, int *found)
{
    static unsigned char buffer[65536];
    unsigned hash = 2166136261u;
    size_t n;
    FILE *file = fopen(path, "rb");
    *found = file != NULL;
    if (file == NULL)
        return 0;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ buffer[i]) * 16777619u;
    fclose(file);
    return hash;
}

int main(void)
{
    static char list[32768], path[4096];
    char *end, *entry;
    int index = 0;
    if (GetEnvironmentVariableA("VERIFY_SIGNAL", path, sizeof path) > 0) {
        FILE *signal = fopen(path, "wb");
        if (signal != NULL)
            fclose(signal);
    }
    if (GetEnvironmentVariableA("VERIFY_FILES", list, sizeof list) == 0)
        return 199;
    GetModuleFileNameA(NULL, path, sizeof path);
    end = strrchr(path, '\\') + 1;
    for (entry = strtok(list, ";"); entry != NULL; entry = strtok(NULL, ";"), index++) {
        char *equals = strchr(entry, '=');
        int found;
        if (equals == NULL)
            return 198;
        *equals = 0;
        strcpy(end, entry);
        if (hashOf(path, &found) != (unsigned)strtoul(equals + 1, NULL, 16) || !found)
            return 200 + index;
    }
    if (GetEnvironmentVariableA("VERIFY_WAIT_FOR", path, sizeof path) > 0)
        for (int waited = 0; waited < 6000 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; waited++)
            Sleep(20);
    GetEnvironmentVariableA("VERIFY_EXIT", list, sizeof list);
    return atoi(list);
}
)";

fs::path verifierProgram(const fs::path &directory)
{
    fs::path source = directory / "verifier.c";
    writeFile(source, verifierSource);
    fs::path exe = directory / "verifier.exe";
    HostResult built = runHost({"x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", exe.string(), source.string()});
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

std::string fileHash(const std::string &contents)
{
    uint32_t hash = 2166136261u;
    // Unsigned bytes matter: a signed char of 0xE9 would be widened to 0xFFFFFFE9 and spoil the
    // upper bits. Empty contents give the starting value, "811c9dc5".
    for (unsigned char c : contents)
        hash = (hash ^ c) * 16777619u;
    char text[16];
    snprintf(text, sizeof text, "%08x", hash);
    return text;
}

unsigned sweepSize(const char *name, unsigned quick)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return quick;
    // Text without a leading number parses as 0 and, like "0" itself, falls back to quick.
    unsigned long value = std::strtoul(text, nullptr, 10);
    return value > 0 ? (unsigned)value : quick;
}

std::map<std::string, std::string> filesBelow(const fs::path &root)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error_code overloads keep a missing root from throwing; it gives an empty map.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files[it->path().lexically_relative(root).generic_string()] = readFile(it->path());
    return files;
}

SmallFilesystem::SmallFilesystem(const fs::path &directory, uint64_t bytes, bool readOnly) : directory_(directory)
{
    fs::create_directories(directory);
    // For 65536 bytes this gives "size=65536", or "ro,size=65536" when read-only.
    std::string options = (readOnly ? "ro,size=" : "size=") + std::to_string(bytes);
    HostResult result = runHost({"mount", "-t", "tmpfs", "-o", options, "tmpfs", directory.string()});
    mounted_ = result.status == 0;
    if (!mounted_)
        reason_ = "cannot mount a small tmpfs here (mount said: " + result.output + ")";
}

SmallFilesystem::~SmallFilesystem()
{
    // Lazy, so the mount point is detached even if something still holds a file open there.
    if (mounted_)
        runHost({"umount", "-l", directory_.string()});
}

}  // namespace reliability
