// Launchers under load: eight started at the same moment into an empty
// unpack directory, eight more while one instance runs, and launchers
// killed in the middle of writing a large file. Every start that is not
// killed must run the application with its exact files and end with its
// exit status; nothing may be lost or left half-written for good.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

constexpr unsigned launchersAtOnce = 8;

// The launch target, next to a file large enough that eight
// extractions overlap, and small files after it that a truncated neighbour
// would show.
std::map<std::string, std::string> applicationFiles(size_t bigSize, const std::string &target)
{
    return {
        {"app.exe", target},
        {"data/big.bin", noiseBytes(bigSize, 1)},
        {"data/small/one.txt", "one\n"},
        {"data/small/two.bin", noiseBytes(70000, 2)},
        {"zz-last.txt", "the entry after the big one"},
    };
}

struct Application {
    fs::path exe;
    fs::path unpacked;
    std::map<std::string, std::string> files;
};

Application buildApplication(const fs::path &dir, size_t bigSize, const std::string &target = readFile(probeExe()))
{
    Application app;
    app.files = applicationFiles(bigSize, target);
    for (const auto &[name, contents] : app.files)
        writeFile(dir / "app" / name, contents);
    app.exe = dir / "out" / "launcher.exe";
    fs::create_directories(app.exe.parent_path());
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "app.exe", "-o", app.exe.string(),
                                "--unpack-spec", "{PROGRAM_DIR}\\unpacked", "--level", "1"});
    EXPECT_EQ(built.status, 0) << built.output;
    app.unpacked = dir / "out" / "unpacked";
    return app;
}

RunSpec startSpec(const Application &app, const fs::path &report, uint32_t exitCode, unsigned sleepMs = 0)
{
    RunSpec spec;
    spec.program = windowsPath(app.exe);
    spec.commandLine = "\"" + spec.program + "\"";
    spec.env = {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_EXIT", std::to_string(exitCode)}};
    if (sleepMs > 0)
        spec.env.push_back({"PROBE_SLEEP_MS", std::to_string(sleepMs)});
    return spec;
}

// Counts what differs between the unpack directory and the application:
// files missing, extra or with other contents.
unsigned filesLost(const Application &app)
{
    std::map<std::string, std::string> found = filesBelow(app.unpacked);
    unsigned lost = 0;
    for (const auto &[name, contents] : app.files) {
        auto it = found.find(name);
        if (it == found.end() || it->second != contents) {
            ADD_FAILURE() << name << " is missing or differs";
            lost++;
        }
    }
    for (const auto &[name, contents] : found)
        if (app.files.count(name) == 0) {
            ADD_FAILURE() << "unexpected file " << name;
            lost++;
        }
    return lost;
}

// Each start ran the unpacked probe itself and ended with that probe's code.
unsigned startsThatFailed(const Application &app, const std::vector<RunResult> &results,
                          const std::vector<fs::path> &reports, uint32_t firstCode)
{
    unsigned failed = 0;
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE("launcher " + std::to_string(i));
        bool ok = !results[i].timedOut && results[i].exitCode == firstCode + i && results[i].out.empty() &&
                  results[i].err.empty() && fs::exists(reports[i]);
        if (ok) {
            std::vector<std::string> module = probeValues(readProbeReport(reports[i]), "module");
            ok = module.size() == 1 && module[0] == windowsPath(app.unpacked / "app.exe");
        }
        EXPECT_TRUE(ok) << "exit " << results[i].exitCode << " out '" << results[i].out << "' err '"
                        << results[i].err << "'";
        failed += ok ? 0 : 1;
    }
    return failed;
}

// What the verifier as launch target checks: the large file, one small
// file and the entry after them.
std::string verifiedFiles(const Application &app)
{
    std::string checked;
    for (const char *name : {"data/big.bin", "data/small/two.bin", "zz-last.txt"}) {
        std::string windowsName = name;
        std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
        checked += windowsName + "=" + fileHash(app.files.at(name)) + ";";
    }
    return checked;
}

RunSpec verifiedStart(const Application &app, const std::string &checked, uint32_t exitCode)
{
    RunSpec spec;
    spec.program = windowsPath(app.exe);
    spec.commandLine = "\"" + spec.program + "\"";
    spec.env = {{"VERIFY_FILES", checked}, {"VERIFY_EXIT", std::to_string(exitCode)}};
    return spec;
}

// Each start's child found its files whole and ended with its own code:
// firstCode + i, or lastCode for a last result apart.
unsigned verifiedStartsThatFailed(const std::vector<RunResult> &results, uint32_t firstCode, int64_t lastCode = -1)
{
    unsigned failed = 0;
    for (size_t i = 0; i < results.size(); i++) {
        uint32_t expected = lastCode >= 0 && i + 1 == results.size() ? (uint32_t)lastCode : firstCode + (uint32_t)i;
        bool ok = !results[i].timedOut && results[i].exitCode == expected && results[i].out.empty() &&
                  results[i].err.empty();
        EXPECT_TRUE(ok) << "launcher " << i << ": exit " << results[i].exitCode << " (200 and up: the child found "
                        << "a file cut or wrong), out '" << results[i].out << "' err '" << results[i].err << "'";
        failed += ok ? 0 : 1;
    }
    return failed;
}

struct RoundsTally {
    unsigned rounds = 0, starts = 0, failed = 0, lost = 0;
};

// Rounds of launchersAtOnce verified starts into an emptied unpack
// directory, alternately at the same moment and a few milliseconds apart
// (further apart each time); `start(i, round)` gives the i-th start of a
// round, whose exit code is firstCode + i. Returns what went wrong.
RoundsTally startInRounds(const Application &app, uint32_t firstCode,
                          const std::function<RunSpec(unsigned, unsigned)> &start)
{
    RoundsTally tally;
    tally.rounds = sweepSize("ONEFILE_CONCURRENCY_ROUNDS", 4);
    for (unsigned round = 0; round < tally.rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(app.unpacked);
        std::vector<RunSpec> specs;
        std::vector<unsigned> delays;
        for (unsigned i = 0; i < launchersAtOnce; i++) {
            specs.push_back(start(i, round));
            delays.push_back(round % 2 == 0 ? 0 : i * (20 + 20 * (round / 2)));
        }
        std::vector<RunResult> results = runTogether(specs, delays);
        tally.failed += verifiedStartsThatFailed(results, firstCode);
        tally.starts += launchersAtOnce;
        tally.lost += filesLost(app);
    }
    return tally;
}

}  // namespace

// The launch target here checks its own files when it runs, so that a
// start whose child saw a file cut or still being written by another
// launcher fails. Rounds alternate between starts at the same moment and
// starts a few milliseconds apart, which put one launcher's truncation
// after another's finished write.
TEST(Concurrency, EightLaunchersStartedTogetherIntoAnEmptyDirectoryAllRunTheExactApplication)
{
    fs::path dir = scratchDirectory("concurrency-together");
    fs::path verifier = verifierProgram(dir);
    Application app = buildApplication(dir, 24 << 20, readFile(verifier));
    std::string checked = verifiedFiles(app);
    RoundsTally tally = startInRounds(app, 0x100, [&](unsigned i, unsigned) {
        return verifiedStart(app, checked, 0x100 + i);
    });
    printf("[concurrency] %u rounds of %u launchers at once or a few ms apart into an empty directory: %u starts, "
           "%u failed, %u files lost\n", tally.rounds, launchersAtOnce, tally.starts, tally.failed, tally.lost);
    RecordProperty("starts", (int)tally.starts);
    EXPECT_EQ(tally.failed, 0u);
    EXPECT_EQ(tally.lost, 0u);
}

// One launcher started through eight spellings of its own directory: the
// directory's path, the same path in other letter cases (a non-ASCII letter
// among them), and links to it. Each start expands the same unpack spec to
// another text for one directory, so only a lock keyed on the directory
// itself keeps them from writing its files at once.
TEST(Concurrency, LaunchersReachingOneDirectoryThroughLinksOrAnotherCaseTakeTurns)
{
    fs::path dir = scratchDirectory("concurrency-spellings");
    fs::path verifier = verifierProgram(dir);
    fs::path home = dir / "\xC3\x84rger";  // Ärger
    fs::create_directories(home);
    Application app = buildApplication(home, 24 << 20, readFile(verifier));
    std::string checked = verifiedFiles(app);
    std::vector<std::string> spellings = {
        windowsPath(app.exe),
        windowsPath(dir) + "\\\xC3\xA4RGER\\OUT\\launcher.exe",  // äRGER
    };
    for (int link = 0; spellings.size() < launchersAtOnce; link++) {
        fs::create_directory_symlink(home, dir / ("link-" + std::to_string(link)));
        spellings.push_back(windowsPath(dir / ("link-" + std::to_string(link)) / "out" / "launcher.exe"));
    }
    RoundsTally tally = startInRounds(app, 0x300, [&](unsigned i, unsigned round) {
        RunSpec spec = verifiedStart(app, checked, 0x300 + i);
        spec.program = spellings[(i + round) % spellings.size()];
        spec.commandLine = "\"" + spec.program + "\"";
        return spec;
    });
    printf("[concurrency] %u rounds of %u launchers started through %zu spellings of one directory: %u starts, "
           "%u failed, %u files lost\n", tally.rounds, launchersAtOnce, spellings.size(), tally.starts, tally.failed,
           tally.lost);
    RecordProperty("starts", (int)tally.starts);
    EXPECT_EQ(tally.failed, 0u);
    EXPECT_EQ(tally.lost, 0u);
}

// The first instance runs until the others are done: its launch target
// keeps its unpacked executable in use and waits for the test's word.
TEST(Concurrency, EightLaunchersStartedWhileOneInstanceRunsAllRunTheExactApplication)
{
    fs::path dir = scratchDirectory("concurrency-running");
    fs::path verifier = verifierProgram(dir);
    Application app = buildApplication(dir, 8 << 20, readFile(verifier));
    std::string checked = verifiedFiles(app);
    unsigned rounds = sweepSize("ONEFILE_CONCURRENCY_ROUNDS", 2);
    unsigned starts = 0, failed = 0, lost = 0;
    for (unsigned round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(app.unpacked);
        fs::path running = dir / ("running-" + std::to_string(round));
        fs::path release = dir / ("release-" + std::to_string(round));
        RunSpec firstSpec = verifiedStart(app, checked, 0x42);
        firstSpec.env.push_back({"VERIFY_SIGNAL", windowsPath(running)});
        firstSpec.env.push_back({"VERIFY_WAIT_FOR", windowsPath(release)});
        RunResult first;
        std::atomic<bool> firstEnded{false};
        std::thread firstThread([&] {
            first = runWindows(firstSpec);
            firstEnded = true;
        });
        for (int waited = 0; !fs::exists(running) && !firstEnded && waited < 2400; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::exists(running)) << "the first instance never ran";
        std::vector<RunSpec> specs;
        for (unsigned i = 0; i < launchersAtOnce; i++)
            specs.push_back(verifiedStart(app, checked, 0x200 + i));
        std::vector<RunResult> results = runTogether(specs);
        EXPECT_FALSE(firstEnded) << "the first instance ended before the others were done";
        writeFile(release, "");
        firstThread.join();
        results.push_back(first);
        starts += (unsigned)results.size();
        failed += verifiedStartsThatFailed(results, 0x200, 0x42);
        lost += filesLost(app);
    }
    printf("[concurrency] %u rounds of %u launchers while one instance runs: %u starts, %u failed, %u files lost\n",
           rounds, launchersAtOnce, starts, failed, lost);
    RecordProperty("starts", (int)starts);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(lost, 0u);
}

// The Linux processes whose command line is `exe` alone: the launcher
// started from it and its child, whose argument 0 is the launcher's path.
std::vector<pid_t> processesStartedAs(const fs::path &exe)
{
    std::string wanted = windowsPath(exe);
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string commandLine = readFile(entry.path() / "cmdline");
        if (commandLine.compare(0, wanted.size(), wanted) == 0 &&
            (commandLine.size() == wanted.size() || commandLine[wanted.size()] == '\0'))
            found.push_back((pid_t)std::stoi(name));
    }
    return found;
}

// The Linux process of the launcher started from `exe`, or 0: of the
// processes started as `exe`, the one that has the launcher's image mapped.
pid_t launcherProcess(const fs::path &exe)
{
    std::string image = fs::absolute(exe).lexically_normal().string();
    for (pid_t pid : processesStartedAs(exe))
        if (readFile("/proc/" + std::to_string(pid) + "/maps").find(image) != std::string::npos)
            return pid;
    return 0;
}

// Stops `pid` with SIGSTOP and waits until each of its threads stands still,
// so that what it has done by then is all it does until SIGCONT. False when
// the process ended instead.
bool stopProcess(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        std::error_code error;
        bool alive = false, moving = false;
        for (const fs::directory_entry &task : fs::directory_iterator(tasks, error)) {
            std::string stat = readFile(task.path() / "stat");
            size_t end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z' || stat[end + 2] == 'X')
                continue;
            alive = true;
            moving = moving || (stat[end + 2] != 'T' && stat[end + 2] != 't');
        }
        if (error || !alive)
            return false;
        if (!moving)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Stops the launcher started from `exe` in the middle of writing `file`, which
// is `whole` bytes when done, and returns its pid; 0 when it was already past
// that (it is then let go on). The file is measured again once the launcher
// stands still: one still short then means the launcher has not got to its
// child, which it starts only after every file is whole. A kill decided on
// a size read while the launcher runs can land later, in its start of the
// child, and Wine then keeps that child suspended for good
// (docs/platform.md).
pid_t stopInTheWrite(const fs::path &exe, const fs::path &file, uintmax_t whole)
{
    pid_t pid = launcherProcess(exe);
    if (pid == 0 || !stopProcess(pid))
        return 0;
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (!error && size < whole)
        return pid;
    kill(pid, SIGCONT);
    return 0;
}

// Each launcher is killed (SIGKILL to its process, as a crash or a power cut
// would end it) once the large file on disk has reached a share of its size
// that grows from run to run, so that the kills land all along the write.
// The launcher's mutex is then abandoned; the next start must take it, find
// the cut file by its checksum and write it again.
TEST(InterruptedExtraction, ALauncherKilledWhileWritingIsMendedByTheNextStart)
{
    fs::path dir = scratchDirectory("interrupted-extraction");
    Application app = buildApplication(dir, 96 << 20);
    const uintmax_t bigSize = app.files["data/big.bin"].size();
    const fs::path big = app.unpacked / "data/big.bin";
    unsigned kills = sweepSize("ONEFILE_INTERRUPT_RUNS", 8);
    unsigned killed = 0, cutMidFile = 0, finishedFirst = 0, failed = 0, lost = 0;
    for (unsigned run = 0; run < kills; run++) {
        uintmax_t killAt = bigSize / (kills + 1) * (run + 1);
        SCOPED_TRACE("run " + std::to_string(run) + ", killed at " + std::to_string(killAt) + " bytes");
        // Every other run starts from an earlier run's cut file rather than
        // from nothing.
        if (run % 2 == 0)
            fs::remove_all(app.unpacked);
        else if (fs::exists(big))
            fs::resize_file(big, bigSize / 3);
        fs::path report = dir / ("killed-" + std::to_string(run));
        std::atomic<bool> ended{false};
        RunResult victim;
        std::thread starting([&] {
            victim = runWindows(startSpec(app, report, 0x51));
            ended = true;
        });
        // The new write has begun once the file is smaller than what the
        // earlier run left (CREATE_ALWAYS empties it first); a kill before
        // that could land in Wine's own start of the process.
        std::error_code error;
        uintmax_t left = fs::file_size(big, error);
        bool rewriting = error != std::error_code();
        bool sentKill = false;
        while (!ended && !sentKill) {
            uintmax_t size = fs::file_size(big, error);
            rewriting = rewriting || (!error && size < left);
            if (rewriting && !error && size >= killAt && size < bigSize) {
                pid_t pid = stopInTheWrite(app.exe, big, bigSize);
                sentKill = pid > 0 && kill(pid, SIGKILL) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        starting.join();
        // A launcher killed in its write has started nothing that could
        // still run; a child left behind means the kill hit its start.
        EXPECT_EQ(processesStartedAs(app.exe).size(), 0u) << "a process of the killed launcher is still running";
        if (sentKill && !fs::exists(report)) {
            killed++;
            std::error_code error;
            uintmax_t size = fs::file_size(big, error);
            if (!error && size < bigSize)
                cutMidFile++;
        } else {
            finishedFirst++;
        }

        fs::path nextReport = dir / ("next-" + std::to_string(run));
        RunResult next = runWindows(startSpec(app, nextReport, 0x52));
        failed += startsThatFailed(app, {next}, {nextReport}, 0x52);
        lost += filesLost(app);
    }
    printf("[interrupted] %u runs: %u launchers killed (%u left the large file cut), %u finished before the "
           "kill; %u next starts failed, %u files lost\n",
           kills, killed, cutMidFile, finishedFirst, failed, lost);
    RecordProperty("killed", (int)killed);
    EXPECT_GT(cutMidFile, 0u) << "no kill landed while the large file was written";
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(lost, 0u);
}

// A launcher that hangs while it writes (stopped with SIGSTOP in the middle
// of its large file) holds the lock; a second start waits for it, says so
// on standard error after its ten seconds, and runs once the first goes on.
// The second start is read as it runs, straight from Wine, so that the
// first is let go on the notice itself and not after some time.
TEST(Concurrency, AStartWaitingForAHungLauncherSaysWhatItWaitsForAndRunsOnceItGoesOn)
{
    fs::path dir = scratchDirectory("concurrency-hung");
    Application app = buildApplication(dir, 96 << 20);
    const uintmax_t bigSize = app.files["data/big.bin"].size();
    const fs::path big = app.unpacked / "data/big.bin";
    pid_t stopped = 0;
    RunResult first;
    std::thread firstThread;
    // Outlives every attempt: the thread of the last one sets it after the loop.
    std::atomic<bool> ended{false};
    for (int attempt = 0; attempt < 5 && stopped == 0; attempt++) {
        if (firstThread.joinable())
            firstThread.join();
        fs::remove_all(app.unpacked);
        ended = false;
        firstThread = std::thread([&] {
            first = runWindows(startSpec(app, dir / "first-report", 0x51));
            ended = true;
        });
        std::error_code error;
        while (!ended && stopped == 0) {
            uintmax_t size = fs::file_size(big, error);
            if (!error && size > 0 && size < bigSize)
                stopped = stopInTheWrite(app.exe, big, bigSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_NE(stopped, 0) << "no start was caught while writing its large file";
    if (fs::file_size(big) == bigSize)
        ADD_FAILURE() << "the first start had written its whole file when it was stopped";

    fs::path report = dir / "second-report";
    std::string wineRun = (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string();
    RunningHost second =
        startHost({"env", "PROBE_REPORT=" + windowsPath(report), "PROBE_EXIT=85", wineRun, windowsPath(app.exe)});
    ASSERT_GE(second.pid, 0);
    // Only a guard against a notice that never comes, which would leave the
    // first start stopped and the second waiting for good.
    std::atomic<bool> noticed{false};
    std::thread guard([&] {
        for (int waited = 0; waited < 1200 && !noticed; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(stopped, SIGCONT);
    });
    std::string line;
    bool gotLine = readHostLine(second, line);
    noticed = true;
    kill(stopped, SIGCONT);
    HostResult rest = finishHost(second, "the second start");
    guard.join();
    firstThread.join();

    EXPECT_TRUE(gotLine);
    EXPECT_EQ(line, "Waiting for another launcher to finish unpacking into '" + windowsPath(app.unpacked) + "'.\r\n");
    EXPECT_EQ(rest.output, "");
    EXPECT_EQ(rest.status, 85);
    EXPECT_TRUE(fs::exists(report)) << "the second start's child did not run";
    EXPECT_EQ(first.exitCode, 0x51u) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(filesLost(app), 0u);
}
