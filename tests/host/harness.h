// What the end-to-end tests stand on: fresh scratch directories, the real
// `onefile`, and Windows programs run under Wine through the driver, which
// gives the exact command line, environment and directory, the standard
// output and error apart, and the whole 32-bit exit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// Windows' abort() status as Wine's msvcrt gives it.
constexpr uint32_t abortStatus = 3;

// A new, empty directory for one test: out/test-scratch/<name>.
fs::path scratchDirectory(const std::string &name);

// The Wine prefix's local application data ({CACHE_DIR}) as a Linux path:
// where launchers with the default unpack spec unpack.
fs::path cacheDirectory();
// The same folder as the launcher sees it: C:\users\<user>\AppData\Local.
std::string windowsCacheDirectory();

// The directory of a spec "{CACHE_DIR}\..." without other placeholders (a
// default spec), as a Linux path and as the launcher sees it.
fs::path cacheSpecDirectory(const std::string &spec);
std::string windowsCacheSpecDirectory(const std::string &spec);

// The unpack spec that `onefile list` shows for `exe`.
std::string listedUnpackSpec(const fs::path &exe);

// "/tmp/a b" -> "Z:\tmp\a b": the Linux root is drive Z: under Wine.
std::string windowsPath(const fs::path &path);

// A drive letter of a test's own in the Wine prefix, mapped to `directory`
// while the object lives: a program at its root, or paths whose lengths do
// not depend on where the build directory lies. Each test takes a letter no
// other test uses.
class DriveMapping {
public:
    DriveMapping(char letter, const fs::path &directory);
    ~DriveMapping();
    DriveMapping(const DriveMapping &) = delete;
    DriveMapping &operator=(const DriveMapping &) = delete;

private:
    fs::path link_;
};

// A share of a test's own, \\localhost\NAME, mapped to `directory` while
// the object lives: Wine finds a share's files in its prefix's
// dosdevices\unc\SERVER\SHARE. Each test takes a name no other test uses.
class ShareMapping {
public:
    ShareMapping(const std::string &name, const fs::path &directory);
    ~ShareMapping();
    ShareMapping(const ShareMapping &) = delete;
    ShareMapping &operator=(const ShareMapping &) = delete;

private:
    fs::path link_;
};

// The Windows test programs and the packer.
fs::path driverExe();
fs::path probeExe();
fs::path onefileTool();

struct HostResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a build-machine program to its end, standard input empty, and
// returns once that program has ended, with all it wrote: a process it
// leaves behind that still holds the output (a Windows program's child that
// Wine keeps suspended once its parent was killed, for one) keeps nobody
// waiting. Such a holder is named on standard error.
HostResult runHost(const std::vector<std::string> &argv);

// The same with a guard: a program still running after `limitMs` is killed,
// the test fails saying so, and the status is -1.
HostResult runHostWithin(const std::vector<std::string> &argv, unsigned limitMs);

// A build-machine program left running for a test that reads its output
// (standard output and error together) while it runs.
struct RunningHost {
    int pid = -1;        // -1: it could not be started (the test has failed)
    int output = -1;     // the pipe's reading end
    int ended = -1;      // readable once the program has ended
    std::string unread;  // read from the pipe, not yet handed out
};

// Starts `argv` as runHost does and returns at once.
RunningHost startHost(const std::vector<std::string> &argv);

// The next line the program writes, with its line end; false when it ends
// (or its output closes) before a whole line.
bool readHostLine(RunningHost &program, std::string &line);

// Waits for the program's end as runHost does (a `limitMs` of 0: no guard)
// and returns its status and the output not read yet; `name` names it in
// messages.
HostResult finishHost(RunningHost &program, const std::string &name, unsigned limitMs = 0);

// A directory for PATH that holds only `programs` (found on the tests' own
// PATH): no cross compiler, binutils or icoutils.
fs::path toolFreePath(const std::vector<std::string> &programs = {});

// Runs `onefile` with these arguments and a PATH that holds no program.
HostResult onefile(const std::vector<std::string> &args);

struct RunSpec {
    std::string program;                                   // Windows path; empty: none
    std::string commandLine;                               // UTF-8, passed exactly
    std::vector<std::pair<std::string, std::string>> env;  // set, in order
    std::vector<std::string> unset;                        // removed
    std::string cwd;                                       // Windows path; empty: the driver's
    std::string stdinData;                                 // the child's standard input
    unsigned timeoutMs = 120000;
    std::vector<std::pair<std::string, std::string>> driverKeys;  // further driver keys, e.g. console_event
    bool inConsole = false;  // run the driver inside a pty, which gives Wine a console
};

struct RunResult {
    uint32_t exitCode = 0;
    bool timedOut = false;
    uint32_t pid = 0;
    std::string out;                            // the program's standard output
    std::string err;                            // the program's standard error
    std::map<std::string, std::string> result;  // every line of the driver's result, hex text as written
    std::string driverOutput;                   // what the driver itself printed
};

// Runs one Windows program through the driver and waits for it. Safe to
// call from many threads at once: each run gets a driver directory of its own.
// A run in which Wine lost a launcher's child during its start-up (the
// launcher's "couldn't launch child" with error 1359) is made again.
RunResult runWindows(const RunSpec &spec);

// Runs `exe` with the command line "\"<exe>\" <arguments>" and env.
RunResult runLauncher(const fs::path &exe, const std::string &arguments = "",
                      const std::vector<std::pair<std::string, std::string>> &env = {});

// The report the probe writes: each key with its values in order.
using ProbeReport = std::multimap<std::string, std::string>;
ProbeReport readProbeReport(const fs::path &file);
std::vector<std::string> probeValues(const ProbeReport &report, const std::string &key);

// Reads or writes a whole file.
std::string readFile(const fs::path &file);
void writeFile(const fs::path &file, const std::string &bytes);

// Every file and directory below `directory`, as '/' separated paths
// relative to it; none when it does not exist.
std::set<std::string> pathsBelow(const fs::path &directory);

// `text` with each CR LF line end made LF, as the Linux side compares it.
std::string withoutCarriageReturns(const std::string &text);

// Writes `value` little-endian into `bytes` units of `image` at `at`.
void patch(std::string &image, size_t at, uint64_t value, int bytes);

// Sets a PE image's CheckSum field as a tool that rewrites a launcher (a
// signing tool, say) does, written here from the format: 16-bit words
// summed with their carries folded in, the field counting as zero, the
// file's length added.
void setPeChecksum(std::string &image);

// The headers of an x86-64 console program without sections (328 bytes):
// what build and link take as a launch target, which Windows would still
// refuse to start. `tail` follows them.
std::string programHeaders(const std::string &tail = "");

// Builds a payload file by hand: "ZQY", a zstd frame of `entryStream` at
// `level`, four zero bytes and the length field.
std::string makePayload(const std::string &entryStream, int level = 3);

// One entry of an entry stream: name (UTF-8, converted to UTF-16LE), size,
// CRC-32 and contents; endMarker() is the terminating empty name.
std::string entryBytes(const std::string &name, const std::string &contents);
std::string entryBytes(const std::string &name, const std::string &contents, uint32_t storedChecksum);
std::string endMarker();

// Links `payload` (the bytes of a payload file) into a launcher with
// `onefile link`, with extra options; fails the test on error.
fs::path linkLauncher(const fs::path &directory, const std::string &payload,
                      const std::vector<std::string> &options = {}, const std::string &name = "app.exe");

// Links `payload` as it is through the packer library's link step, without
// the review of `onefile link`, which refuses a payload the launcher could
// not unpack and start: the way to give a launcher a payload from another
// writer, which only the launcher (and verify) are left to judge.
// Unpacks to `unpackSpec`, named `product`; fails the test on error.
fs::path linkUnreviewed(const fs::path &directory, const std::string &payload, const std::string &unpackSpec,
                        const std::string &name = "app.exe", const std::string &product = "");

}  // namespace harness
