#include "tests/host/reliability_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace reliability {

using namespace harness;

static std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The driver's spec file, as harness::runWindows writes it, in a directory
// numbered by an atomic counter.
RunResult runWindowsFromThread(const RunSpec &spec)
{
    static std::atomic<unsigned> counter{0};
    fs::path dir = fs::path(ONEFILE_BINARY_DIR) / "test-scratch" / "driver-threads" /
                   (std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    std::string lines;
    auto add = [&](const std::string &key, const std::string &value) { lines += key + " " + hex(value) + "\n"; };
    if (!spec.program.empty())
        add("program", spec.program);
    add("cmdline", spec.commandLine);
    if (!spec.cwd.empty())
        add("cwd", spec.cwd);
    for (const auto &[name, value] : spec.env)
        add("env", name + "=" + value);
    for (const std::string &name : spec.unset)
        add("unset", name);
    writeFile(dir / "stdin", spec.stdinData);
    add("stdin", windowsPath(dir / "stdin"));
    add("stdout", windowsPath(dir / "stdout"));
    add("stderr", windowsPath(dir / "stderr"));
    add("result", windowsPath(dir / "result"));
    add("timeout_ms", std::to_string(spec.timeoutMs));
    writeFile(dir / "spec", lines);

    HostResult host = runHost({fs::path(ONEFILE_BINARY_DIR) / "wine-run", driverExe().string(),
                               windowsPath(dir / "spec")});
    EXPECT_EQ(host.status, 0) << "driver failed: " << host.output;
    RunResult result;
    std::istringstream in(readFile(dir / "result"));
    std::string key, value;
    while (in >> key >> value) {
        if (key == "exit")
            result.exitCode = (uint32_t)std::stoul(value, nullptr, 16);
        else if (key == "timeout")
            result.timedOut = value == "1";
        else if (key == "pid")
            result.pid = (uint32_t)std::stoul(value);
    }
    result.out = readFile(dir / "stdout");
    result.err = readFile(dir / "stderr");
    fs::remove_all(dir);
    return result;
}

std::vector<RunResult> runTogether(const std::vector<RunSpec> &specs)
{
    std::vector<RunResult> results(specs.size());
    std::mutex lock;
    std::condition_variable go;
    size_t ready = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < specs.size(); i++) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                ready++;
                go.notify_all();
                go.wait(hold, [&] { return ready == specs.size(); });
            }
            results[i] = runWindowsFromThread(specs[i]);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return results;
}

unsigned sweepSize(const char *name, unsigned quick)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return quick;
    unsigned long value = std::strtoul(text, nullptr, 10);
    return value > 0 ? (unsigned)value : quick;
}

std::string noiseBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (char &byte : bytes) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = (char)(state >> 56);
    }
    return bytes;
}

std::map<std::string, std::string> filesBelow(const fs::path &root)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files[it->path().lexically_relative(root).generic_string()] = readFile(it->path());
    return files;
}

SmallFilesystem::SmallFilesystem(const fs::path &directory, uint64_t bytes) : directory_(directory)
{
    fs::create_directories(directory);
    HostResult result = runHost({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs",
                                 directory.string()});
    mounted_ = result.status == 0;
    if (!mounted_)
        reason_ = "cannot mount a small tmpfs here (mount said: " + result.output + ")";
}

SmallFilesystem::~SmallFilesystem()
{
    if (mounted_)
        runHost({"umount", "-l", directory_.string()});
}

}  // namespace reliability
