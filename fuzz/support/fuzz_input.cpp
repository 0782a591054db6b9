/*
 * Keeps one memory file and one scratch directory for the whole process, each made on first use
 * and reused, so a path returned earlier shows whatever the latest call left there.
 */
#include "fuzz/support/fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

const fs::path &inputAsFile(const uint8_t *data, size_t size)
{
    static int descriptor = -1;
    static fs::path path;
    if (descriptor < 0) {
        descriptor = memfd_create("fuzz-input", 0);
        if (descriptor < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(descriptor);
    }
    // Truncating first drops the tail of a longer earlier input: 3 bytes after 10 leave a 3-byte
    // file. Size 0 skips the write.
    if (ftruncate(descriptor, 0) != 0 || (size > 0 && pwrite(descriptor, data, size, 0) != (ssize_t)size))
        std::abort();
    return path;
}

namespace {

fs::path scratch;

void removeScratch()
{
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

const fs::path &emptyScratchDirectory()
{
    if (scratch.empty()) {
        std::string pattern = (fs::temp_directory_path() / "onefile-fuzz-XXXXXX").string();
        // mkdtemp fills in the X's in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        scratch = pattern;
        std::atexit(removeScratch);
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch))
        fs::remove_all(entry.path());
    return scratch;
}

void require(bool promise, const std::string &what)
{
    if (promise)
        return;
    std::fprintf(stderr, "broken promise: %s\n", what.c_str());
    std::abort();
}
