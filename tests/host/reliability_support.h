// Shared by the load and fault tests: launchers started together from many
// threads, sweep sizes a run can raise, and a small filesystem to fill.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

namespace reliability {

// Starts every spec at the same moment (or `delaysMs[i]` after it), each
// from a thread of its own, and waits for all of them; the results come
// back in the specs' order.
std::vector<harness::RunResult> runTogether(const std::vector<harness::RunSpec> &specs,
                                            const std::vector<unsigned> &delaysMs = {});

// A small Windows program, compiled here, that reads files beside itself
// when it runs: it ends with VERIFY_EXIT (decimal) when every file named in
// VERIFY_FILES ("name=hash;..." with '\\' separators, the hash from
// fileHash) is there with that hash, and with 200 + the file's index when
// one is missing or differs. With VERIFY_SIGNAL it first creates that file
// (a Windows path), and with VERIFY_WAIT_FOR it waits, up to two minutes,
// for that file to exist before it ends.
harness::fs::path verifierProgram(const harness::fs::path &directory);

// The 32-bit FNV-1a hash the verifier computes, in hexadecimal.
std::string fileHash(const std::string &contents);

// The size a sweep runs with: `quick` by default, or the number in the
// environment variable `name` for a longer run.
unsigned sweepSize(const char *name, unsigned quick);


// Every regular file below `root`, as "relative/path" -> contents.
std::map<std::string, std::string> filesBelow(const harness::fs::path &root);

// A tmpfs of `bytes` mounted at `directory` for the object's lifetime;
// read-only when asked, which stops root too. mounted() is false where the
// system does not let the test mount one (`reason` then says why), and the
// test should skip.
class SmallFilesystem {
public:
    SmallFilesystem(const harness::fs::path &directory, uint64_t bytes, bool readOnly = false);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }

private:
    harness::fs::path directory_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace reliability
