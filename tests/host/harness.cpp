#include "tests/host/harness.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "packer/readback/payload_facts.h"
#include "packer/link/link_step.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "tests/host/host_command.h"
#include "tests/payload_bytes.h"

namespace harness {

// Whatever an earlier run left under this name is deleted first, so two tests that share a name
// would wipe each other's files.
fs::path scratchDirectory(const std::string &name)
{
    fs::path dir = fs::path(ONEFILE_BINARY_DIR) / "test-scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

static fs::path winePrefix()
{
    const char *prefix = std::getenv("ONEFILE_WINEPREFIX");
    return prefix != nullptr ? fs::path(prefix) : fs::path(ONEFILE_BINARY_DIR) / "wine";
}

// Takes the first directory under the prefix's users folder that is not "Public", so it counts on
// the prefix having one real user. If there is none, the path returned names a user that does not
// exist, and a test that looks there finds nothing.
fs::path cacheDirectory()
{
    fs::path users = winePrefix() / "drive_c" / "users";
    for (const auto &entry : fs::directory_iterator(users))
        if (entry.path().filename() != "Public" && entry.is_directory())
            return entry.path() / "AppData" / "Local";
    return users / "missing-user" / "AppData" / "Local";
}

std::string windowsCacheDirectory()
{
    // cacheDirectory() ends in <user>/AppData/Local; going up two levels leaves the user's folder,
    // whose name is put into the Windows form.
    return "C:\\users\\" + cacheDirectory().parent_path().parent_path().filename().string() + "\\AppData\\Local";
}

// Twelve characters, the backslash included; the two functions below cut a spec by this length.
static const std::string cacheSpecStart = "{CACHE_DIR}\\";

fs::path cacheSpecDirectory(const std::string &spec)
{
    // A spec of another form, such as the "<no spec listed: ...>" text of listedUnpackSpec, leads
    // to a path that is not there, so the test fails on its own check instead of on an exception
    // here.
    if (spec.rfind(cacheSpecStart, 0) != 0)
        return fs::path("/nonexistent-spec") / spec;
    fs::path path = cacheDirectory();
    std::string rest = spec.substr(cacheSpecStart.size());
    // Splits at the backslashes: a rest of "a\b" gives "a" (0 to 1), then "b" (2 to 3), and at = 4
    // ends the loop. The min() turns "no further backslash" into the end of the text.
    for (size_t at = 0; at <= rest.size();) {
        size_t end = std::min(rest.find('\\', at), rest.size());
        path /= rest.substr(at, end - at);
        at = end + 1;
    }
    return path;
}

std::string windowsCacheSpecDirectory(const std::string &spec)
{
    // Starting one character before the end of the prefix keeps its backslash as the separator.
    // The spec must begin with cacheSpecStart, which is not checked here as it is in
    // cacheSpecDirectory.
    return windowsCacheDirectory() + spec.substr(cacheSpecStart.size() - 1);
}

std::string listedUnpackSpec(const fs::path &exe)
{
    HostResult r = onefile({"list", exe.string()});
    const std::string label = "unpack spec:";
    size_t at = r.output.find(label);
    // The failure comes back as text that no real spec looks like, with the tool's output inside,
    // so a failed comparison in the test shows what went wrong.
    if (r.status != 0 || at == std::string::npos)
        return "<no spec listed: " + r.output + ">";
    // The value is padded with spaces after its label; it runs from the first other character to
    // the end of the line.
    at = r.output.find_first_not_of(' ', at + label.size());
    return r.output.substr(at, r.output.find('\n', at) - at);
}

std::string windowsPath(const fs::path &path)
{
    // Made absolute and normalized by its text first, so that it starts at the root, which is what
    // "Z:" stands for, and holds no "." or ".." parts.
    std::string text = fs::absolute(path).lexically_normal().string();
    for (char &c : text)
        if (c == '/')
            c = '\\';
    return "Z:" + text;
}

DriveMapping::DriveMapping(char letter, const fs::path &directory)
    : link_(winePrefix() / "dosdevices" / (std::string(1, letter) + ":"))
{
    // Wine reads its drive letters from symbolic links in dosdevices. A link left by a run that
    // was cut off has to go first, since creating one over an existing name throws; the removal
    // takes the link, not the directory behind it.
    fs::remove(link_);
    fs::create_directory_symlink(fs::absolute(directory), link_);
}

DriveMapping::~DriveMapping()
{
    // The overload with an error code does not throw on a failed removal, as an exception leaving
    // a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove(link_, ignored);
}

ShareMapping::ShareMapping(const std::string &name, const fs::path &directory)
    : link_(winePrefix() / "dosdevices" / "unc" / "localhost" / name)
{
    fs::create_directories(link_.parent_path());
    fs::remove(link_);
    fs::create_directory_symlink(fs::absolute(directory), link_);
}

ShareMapping::~ShareMapping()
{
    std::error_code ignored;
    fs::remove(link_, ignored);
}

fs::path driverExe() { return fs::path(ONEFILE_TOOLS_DIR) / "driver.exe"; }
fs::path probeExe() { return fs::path(ONEFILE_TOOLS_DIR) / "probe.exe"; }
fs::path onefileTool() { return fs::path(ONEFILE_BINARY_DIR) / "bin" / "onefile"; }

RunningHost startHost(const std::vector<std::string> &argv)
{
    RunningHost program;
    try {
        StartedCommand started = startHostCommand(argv);
        program.pid = started.pid;
        program.output = started.output;
    } catch (const OnefileError &error) {
        // The program returned still has pid -1, by which finishHost knows that there is nothing
        // to wait for.
        ADD_FAILURE() << error.what();
        return program;
    }
    // A pidfd becomes readable when the process ends, so the end can be polled for next to the
    // pipe. On failure the field stays negative: poll() skips such an entry, and collectUntilEnded
    // then takes the pipe's end for the program's.
    program.ended = (int)syscall(SYS_pidfd_open, program.pid, 0);
    EXPECT_GE(program.ended, 0) << "pidfd_open: " << std::strerror(errno);
    return program;
}

namespace {

// Reads what is left in the pipe once the program has ended. True when the
// pipe is closed; false when someone else still holds its other end.
bool readRest(int output, std::string &text)
{
    // Without O_NONBLOCK, read() would block for as long as a leftover process holds the pipe's
    // writing end; with it, an empty but open pipe gives an error, which is the false result
    // below.
    fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
    char chunk[4096];
    for (;;) {
        ssize_t n = read(output, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, (size_t)n);
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

// Collects the output until the program ends (or the guard runs out:
// false). The end is the program's own, not the pipe's.
bool collectUntilEnded(const RunningHost &program, unsigned limitMs, std::string &text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool pipeOpen = true;
    for (;;) {
        // poll() ignores a negative descriptor. Once the pipe has reached its end it is taken out
        // this way, as it would otherwise be ready at once on every round and turn the wait into a
        // busy loop.
        pollfd watched[2] = {{program.ended, POLLIN, 0}, {pipeOpen ? program.output : -1, POLLIN, 0}};
        // A timeout of -1 waits without limit, the case of limitMs 0. With a limit, the time left
        // is worked out anew on each round, so a program that keeps writing does not extend its
        // own deadline.
        int wait = -1;
        if (limitMs > 0)
            wait = (int)std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   deadline - std::chrono::steady_clock::now()).count());
        int ready = poll(watched, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            ADD_FAILURE() << "poll: " << std::strerror(errno);
        // Zero means that the deadline passed; the caller treats a poll error the same way and
        // kills the program.
        if (ready <= 0)
            return false;
        // The end is looked at before the pipe. Output may still be waiting there, which
        // finishHost fetches with readRest.
        if (watched[0].revents != 0)
            return true;
        char chunk[4096];
        ssize_t n = read(program.output, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, (size_t)n);
        else if (n == 0 && program.ended < 0)
            return true;  // no pidfd: the pipe's end has to do
        else if (n == 0)
            pipeOpen = false;
    }
}

}  // namespace

// Lines are handed out from program.unread, and the pipe is read just when that holds no whole
// line. What follows the line, or a last piece without a line end, stays there for the next call
// or for finishHost. There is no time limit on the wait.
bool readHostLine(RunningHost &program, std::string &line)
{
    for (;;) {
        size_t end = program.unread.find('\n');
        if (end != std::string::npos) {
            line = program.unread.substr(0, end + 1);
            program.unread.erase(0, end + 1);
            return true;
        }
        pollfd watched[2] = {{program.output, POLLIN, 0}, {program.ended, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Nothing is in the pipe, so it was the pidfd that woke the poll. Output written between
        // the poll and the end may have arrived since, hence one more drain before giving up.
        if (watched[0].revents == 0) {
            readRest(program.output, program.unread);  // it has ended
            if (program.unread.find('\n') == std::string::npos)
                return false;
            continue;
        }
        char chunk[4096];
        ssize_t n = read(program.output, chunk, sizeof chunk);
        if (n == 0)
            return false;
        if (n > 0)
            program.unread.append(chunk, (size_t)n);
    }
}

HostResult finishHost(RunningHost &program, const std::string &name, unsigned limitMs)
{
    HostResult result;
    // Covers a program that never started and one already finished: the result keeps its default
    // status of -1.
    if (program.pid < 0)
        return result;
    result.output = program.unread;
    bool ended = collectUntilEnded(program, limitMs, result.output);
    if (!ended) {
        ADD_FAILURE() << name << " was still running after " << limitMs << " ms and was killed";
        // The killed process is still waited for below; without that it would stay behind as a
        // zombie.
        kill(program.pid, SIGKILL);
    }
    // Runs after the end or the kill, so what is read here is what the pipe had buffered. False
    // means that another process has inherited the writing end; its later output is not waited
    // for.
    if (!readRest(program.output, result.output))
        fprintf(stderr, "[harness] %s has ended, but a process it left behind still holds its output\n",
                name.c_str());
    close(program.output);
    close(program.ended);
    int status = 0;
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call return at once, before it could close descriptor numbers that may by
    // then belong to something else.
    program.pid = -1;
    // -1 stands for a run stopped by the guard as well as for a program ended by a signal; an exit
    // code of its own is 0 to 255.
    result.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

HostResult runHostWithin(const std::vector<std::string> &argv, unsigned limitMs)
{
    RunningHost program = startHost(argv);
    return finishHost(program, argv[0], limitMs);
}

HostResult runHost(const std::vector<std::string> &argv) { return runHostWithin(argv, 0); }

fs::path toolFreePath(const std::vector<std::string> &programs)
{
    std::string name = "tool-free-path";
    for (const std::string &program : programs)
        name += "-" + program;
    // The directory is named after the programs and kept between calls, so the same list gives the
    // same directory. Directories and links that are already there, from an earlier call or a test
    // running alongside, are the reason for the ignored errors.
    fs::path dir = fs::path(ONEFILE_BINARY_DIR) / name;
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    for (const std::string &program : programs) {
        // "command -v" is built into the shell and prints where the tests' own PATH finds the
        // program.
        HostResult found = runHost({"sh", "-c", "command -v " + program});
        std::string target = found.output.substr(0, found.output.find('\n'));
        EXPECT_EQ(found.status, 0) << program;
        fs::create_symlink(target, dir / program, ignored);
    }
    return dir;
}

// env changes PATH for the tool alone. Both env and the tool are given by full path, so neither
// has to be found through that empty PATH.
HostResult onefile(const std::vector<std::string> &args)
{
    // The packer needs no other program: it runs with a PATH that holds none.
    std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + toolFreePath().string(), onefileTool().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runHost(argv);
}

std::string readFile(const fs::path &file)
{
    // A file that cannot be opened reads as an empty string without an error; runWindowsOnce
    // relies on this when the driver left no result or output file.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path &file, const std::string &bytes)
{
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

std::set<std::string> pathsBelow(const fs::path &directory)
{
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(directory, error); !error && it != fs::end(it);
         it.increment(error))
        names.insert(fs::relative(it->path(), directory).generic_string());
    return names;
}

std::string withoutCarriageReturns(const std::string &text)
{
    std::string lines;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

void patch(std::string &image, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        image[at + i] = (char)((value >> (8 * i)) & 0xFF);
}

void setPeChecksum(std::string &image)
{
    uint32_t pe = 0;
    for (int i = 3; i >= 0; i--)
        pe = (pe << 8) | (unsigned char)image[0x3C + i];
    size_t field = pe + 24 + 64;
    patch(image, field, 0, 4);
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        sum += (unsigned char)image[i] | (i + 1 < image.size() ? (unsigned)(unsigned char)image[i + 1] << 8 : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    patch(image, field, (uint32_t)((sum & 0xFFFF) + image.size()), 4);
}

static std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned: a char of 0x80 or more could be negative, and the shift
    // would then index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

static std::string unhex(const std::string &text)
{
    std::string out;
    // "4a42" gives "JB". A lone last digit is dropped, and a pair that does not start with a hex
    // digit makes stoi throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    return out;
}

static RunResult runWindowsOnce(const RunSpec &spec)
{
    // The process id keeps test programs that run side by side apart, the atomic counter the
    // threads within one of them.
    static std::atomic<int> counter{0};
    fs::path dir = fs::path(ONEFILE_BINARY_DIR) / "test-scratch" / "driver" /
                   (std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    std::string lines;
    // Each spec line is a key, a space and the value in hex, so quotes, spaces and line ends in a
    // value cannot break the format: env A=b becomes "env 413d62".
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
    for (const auto &[key, value] : spec.driverKeys)
        add(key, value);
    writeFile(dir / "spec", lines);

    std::string wineRun = (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string();
    // The driver ends its program once the spec's time is up, and what it
    // does around that takes moments: a driver still running two minutes
    // later hangs, and the guard turns that into a failure.
    const unsigned driverLimitMs = spec.timeoutMs + 120000;
    RunResult result;
    if (spec.inConsole) {
        // The console's events may end the driver's run in ways of their own;
        // the caller reads what happened from the result lines.
        std::string command = "'" + wineRun + "' '" + driverExe().string() + "' '" + windowsPath(dir / "spec") + "'";
        // script runs the command in a pty and drops its transcript into /dev/null. It passes the
        // command through a shell, where the single quotes keep the backslashes of the Windows
        // path as they are. The status is left unused, and no second start is tried.
        result.driverOutput = runHostWithin({"script", "-qec", command, "/dev/null"}, driverLimitMs).output;
    } else {
        // The driver makes its output files before it starts the program:
        // without them the driver itself never ran (Wine lost it during its
        // start-up, see docs/platform.md), so nothing happened and it is
        // started again.
        std::vector<std::string> driver = {wineRun, driverExe().string(), windowsPath(dir / "spec")};
        HostResult host = runHostWithin(driver, driverLimitMs);
        // At most three further starts, and just while the driver fails without having made its
        // stdout file; a failure after that point is reported, since the program may already have
        // run.
        for (int again = 0; again < 3 && host.status != 0 && !fs::exists(dir / "stdout"); again++) {
            fprintf(stderr, "[harness] the driver did not start (status %d); starting it again\n", host.status);
            host = runHostWithin(driver, driverLimitMs);
        }
        EXPECT_EQ(host.status, 0) << "driver failed: " << host.output;
        result.driverOutput = host.output;
    }
    std::istringstream in(readFile(dir / "result"));
    std::string key, value;
    // Reads pairs split at white space, which works because the values hold none. The exit code is
    // hex ("c0000005" is 3221225477), the pid decimal; keys without a field of their own stay
    // available in the map.
    while (in >> key >> value) {
        result.result[key] = value;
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

// Under heavy load Wine now and then loses a new process during its start-up
// (docs/platform.md); when that hits a launcher's start of its child, the
// launcher says so in exactly these words and the run is made again. The
// driver already does the same for its own start of the program.
static bool childLostToWine(const RunResult &result)
{
    // Both signs must agree, as a program may well end with status 2 for reasons of its own.
    return result.exitCode == 2 && result.err.find("Error, couldn't launch child ([Error 1359]") != std::string::npos;
}

RunResult runWindows(const RunSpec &spec)
{
    RunResult result = runWindowsOnce(spec);
    // Up to four runs altogether, each from a new driver directory. What the program changed
    // elsewhere during a lost run is still there in the next one. Console runs are not repeated.
    for (int again = 0; again < 3 && !spec.inConsole && childLostToWine(result); again++) {
        fprintf(stderr, "[harness] Wine lost a launcher's child during its start-up; running it again\n");
        result = runWindowsOnce(spec);
    }
    return result;
}

RunResult runLauncher(const fs::path &exe, const std::string &arguments,
                      const std::vector<std::pair<std::string, std::string>> &env)
{
    RunSpec spec;
    spec.program = windowsPath(exe);
    // For /tmp/a.exe and "x y" the line is "Z:\tmp\a.exe" x y, with just the program quoted. The
    // arguments go in as given, so quoting them is the caller's part.
    spec.commandLine = "\"" + spec.program + "\"" + (arguments.empty() ? "" : " " + arguments);
    spec.env = env;
    return runWindows(spec);
}

ProbeReport readProbeReport(const fs::path &file)
{
    ProbeReport report;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        // A line without a space is a key with an empty value. Keys may repeat; a multimap keeps
        // equal keys in the order they were added, which gives probeValues the order of the
        // report.
        if (space == std::string::npos)
            report.emplace(line, "");
        else
            report.emplace(line.substr(0, space), unhex(line.substr(space + 1)));
    }
    return report;
}

std::vector<std::string> probeValues(const ProbeReport &report, const std::string &key)
{
    std::vector<std::string> values;
    auto range = report.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        values.push_back(it->second);
    return values;
}

std::string entryBytes(const std::string &name, const std::string &contents, uint32_t storedChecksum)
{
    return payload_bytes::entry(utf8ToUtf16(name).value(), contents, storedChecksum);
}

std::string entryBytes(const std::string &name, const std::string &contents)
{
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size());
    return entryBytes(name, contents, crc);
}

std::string endMarker() { return payload_bytes::endMarker(); }

std::string makePayload(const std::string &entryStream, int level)
{
    std::string frame(ZSTD_compressBound(entryStream.size()), '\0');
    size_t size = ZSTD_compress(frame.data(), frame.size(), entryStream.data(), entryStream.size(), level);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return payload_bytes::attached(frame);
}

std::string programHeaders(const std::string &tail)
{
    // 64 bytes of DOS header, 24 of PE signature and file header and 240 of optional header make
    // 328. What is not set below stays zero, the number of sections included.
    std::string image(0x40 + 24 + 240, '\0');
    image.replace(0, 2, "MZ");
    // The DOS header's pointer to the PE signature, which follows it directly.
    image[0x3C] = 0x40;
    // The length is given because the signature ends in two zero bytes, at which a plain literal
    // would be cut.
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image.replace(0x40 + 4, 2, "\x64\x86");  // x86-64
    image[0x40 + 20] = (char)240;             // optional header size
    image[0x40 + 22] = 0x22;                  // executable, large addresses
    image.replace(0x40 + 24, 2, "\x0B\x02");  // PE32+
    image[0x40 + 24 + 68] = 3;                // console
    return image + tail;
}

fs::path linkLauncher(const fs::path &directory, const std::string &payload,
                      const std::vector<std::string> &options, const std::string &name)
{
    // The payload file stays next to the launcher as <name>.payload, so two launchers in one
    // directory need different names. The path of the launcher is returned even when linking
    // failed and the file is missing.
    fs::path payloadFile = directory / (name + ".payload");
    writeFile(payloadFile, payload);
    fs::path exe = directory / name;
    std::vector<std::string> args = {"link", payloadFile.string(), "-o", exe.string()};
    args.insert(args.end(), options.begin(), options.end());
    HostResult result = onefile(args);
    EXPECT_EQ(result.status, 0) << result.output;
    return exe;
}

fs::path linkUnreviewed(const fs::path &directory, const std::string &payload, const std::string &unpackSpec,
                        const std::string &name, const std::string &product)
{
    LinkRequest request;
    request.payloadFile = directory / (name + ".payload");
    writeFile(request.payloadFile, payload);
    request.output = directory / name;
    request.config.unpackSpec = unpackSpec;
    request.config.productName = product;
    // The library reports errors by exception; they become test failures here. The leading "::" on
    // the link call picks the library's function over the harness function of the same name.
    try {
        request.payloadTotals = readablePayloadTotals(request.payloadFile);
        ::linkLauncher(request);
    } catch (const OnefileError &error) {
        ADD_FAILURE() << error.what();
    }
    return request.output;
}

}  // namespace harness
