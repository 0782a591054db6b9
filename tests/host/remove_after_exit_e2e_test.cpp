// --remove-after-exit: the unpack directory of a start goes once its
// application has ended, by itself or through a console event, and links
// planted in it are deleted, never followed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Builds the launcher that the tests below run. Each start unpacks into a run-{PID} directory
// beside the launcher, which is where runDirectories looks for it. A failed build is recorded but
// does not stop the function, so the path comes back even when no launcher stands there.
fs::path removingLauncher(const fs::path &directory, const std::vector<std::string> &extra = {})
{
    fs::path app = directory / "app";
    fs::create_directories(app / "nested" / "deeper");
    fs::copy_file(probeExe(), app / "probe.exe", fs::copy_options::overwrite_existing);
    // Two levels of directories and an empty file make the removal work from the bottom up, since
    // a directory can go only once it is empty.
    writeFile(app / "nested" / "deeper" / "data.txt", "data");
    writeFile(app / "nested" / "empty", "");
    fs::path exe = directory / "app.exe";
    std::vector<std::string> args = {"build", app.string(), "--launch", "probe.exe", "-o", exe.string(),
                                     "--level", "1", "--unpack-spec", "{PROGRAM_DIR}\\run-{PID}",
                                     "--remove-after-exit"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult built = onefile(args);
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

// Looks only at the direct entries of `directory`. Searching from position 0 accepts the prefix at
// the start of a name and nowhere else. The kind of entry is not checked, so a link named run-...
// counts too.
std::vector<fs::path> runDirectories(const fs::path &directory)
{
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().rfind("run-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// Waits for `file` to appear: the probe writes it whole, once running.
bool waitForFile(const fs::path &file)
{
    // 6000 waits of 20 ms give up after about two minutes, so a launcher that never gets going
    // fails the test instead of hanging it.
    for (int i = 0; i < 6000 && !fs::exists(file); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file);
}

// Runs one launcher twice: first to a plain end, where exit code 7 must still come through
// although a removal follows, then held open while links are planted in its directory.
TEST(RemoveAfterExit, TheDirectoryGoesWhenTheApplicationEndsAndPlantedLinksTakeNothingWithThem)
{
    fs::path directory = scratchDirectory("remove-after-exit");
    fs::path exe = removingLauncher(directory);
    RunResult plain = runLauncher(exe, "", {{"PROBE_EXIT", "7"}});
    EXPECT_EQ(plain.exitCode, 7u) << plain.out << plain.err;
    EXPECT_TRUE(runDirectories(directory).empty()) << "the start's directory is gone";

    fs::path outside = directory / "outside";
    fs::create_directories(outside / "sub");
    writeFile(outside / "kept.txt", "kept");
    writeFile(outside / "sub" / "inner.txt", "inner");
    fs::path report = directory / "report.txt", go = directory / "go";
    RunResult run;
    // runLauncher returns only when the run is over, so it needs its own thread while the test
    // works on the live directory. That thread writes `run`, which must not be read before the
    // join.
    std::thread launcher([&] {
        run = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_WAIT_FOR", windowsPath(go)}});
    });
    bool reported = waitForFile(report);
    std::vector<fs::path> running = runDirectories(directory);
    // No fatal assertion may stand between here and the join: it would return from the test with
    // the thread still joinable, which ends the whole test program.
    if (reported && running.size() == 1) {
        fs::path unpacked = running.front();
        fs::create_directory_symlink(outside, unpacked / "directory-link");
        fs::create_symlink(outside / "kept.txt", unpacked / "file-link");
        // This link lies two levels down, so the descent into real subdirectories meets one as
        // well as the top level.
        fs::create_directory_symlink(outside / "sub", unpacked / "nested" / "deeper" / "link");
    }
    // Written even if the report never came, because the application waits for this file and the
    // join waits for the application.
    writeFile(go, "");
    launcher.join();
    ASSERT_TRUE(reported);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(readFile(outside / "kept.txt"), "kept");
    EXPECT_EQ(readFile(outside / "sub" / "inner.txt"), "inner");
    // Every file of the application is gone. Wine can remove neither kind of
    // link without its target, so the links and the directories holding
    // them stay there; Windows removes them too.
    if (fs::exists(running.front())) {
        // The iterator does not enter directory links by default, so files in `outside` are not
        // mistaken for leftovers. A regular file or an empty directory fails the check;
        // `nested/deeper` may stay because it still holds a link.
        for (const auto &entry : fs::recursive_directory_iterator(running.front())) {
            EXPECT_TRUE(entry.is_symlink() || (entry.is_directory() && !fs::is_empty(entry.path())))
                << entry.path() << " was left behind";
        }
    }
}

// Runs the removing launcher until its application waits, lets `meddle`
// change the unpack directory the way an application or another program
// might, then lets the application end. Returns the unpack directory.
fs::path runAndMeddle(const fs::path &directory, const fs::path &exe, const std::function<void(const fs::path &)> &meddle)
{
    // Use a fresh directory for each call: a report or go file from an earlier call would end both
    // waits at once, and `meddle` could come too early or too late.
    fs::path report = directory / "report.txt", go = directory / "go";
    RunResult run;
    std::thread launcher([&] {
        run = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_WAIT_FOR", windowsPath(go)}});
    });
    bool reported = waitForFile(report);
    std::vector<fs::path> running = runDirectories(directory);
    if (reported && running.size() == 1)
        meddle(running.front());
    writeFile(go, "");
    launcher.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(running.size(), 1u);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    // The expectations above do not return, so an empty list can get here, and front() must not be
    // called on it.
    return running.empty() ? fs::path() : running.front();
}

// The directory put aside and a link to another directory put in its
// place: the removal must not go through it, whatever the system says of
// the link.
TEST(RemoveAfterExit, AnUnpackDirectoryThatBecameALinkHasNothingDeletedThroughIt)
{
    fs::path directory = scratchDirectory("remove-after-exit-swapped");
    fs::path exe = removingLauncher(directory);
    fs::path outside = directory / "outside";
    // The same names as in the unpacked application catch a removal that works by known paths,
    // while own.txt catches one that deletes whatever it finds.
    fs::create_directories(outside / "nested" / "deeper");
    writeFile(outside / "probe.exe", "the other directory's program");
    writeFile(outside / "nested" / "deeper" / "data.txt", "the other directory's data");
    writeFile(outside / "own.txt", "own");
    fs::path aside = directory / "aside";
    fs::path unpacked = runAndMeddle(directory, exe, [&](const fs::path &running) {
        fs::rename(running, aside);
        fs::create_directory_symlink(outside, running);
    });
    EXPECT_EQ(readFile(outside / "probe.exe"), "the other directory's program");
    EXPECT_EQ(readFile(outside / "nested" / "deeper" / "data.txt"), "the other directory's data");
    EXPECT_EQ(readFile(outside / "own.txt"), "own");
}

// Read-only is no reason to stay: the application's own files go with the
// directory whatever attributes it gave them.
TEST(RemoveAfterExit, AFileTheApplicationMadeReadOnlyGoesWithTheDirectory)
{
    fs::path directory = scratchDirectory("remove-after-exit-read-only");
    fs::path exe = removingLauncher(directory);
    runAndMeddle(directory, exe, [&](const fs::path &running) {
        // One file the application did not ship and one that was unpacked, so both origins are
        // tried.
        writeFile(running / "nested" / "made.txt", "made by the application");
        for (const fs::path &file : {running / "nested" / "made.txt", running / "nested" / "deeper" / "data.txt"})
            fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    });
    EXPECT_TRUE(runDirectories(directory).empty()) << "the start's directory is gone";
}

TEST(RemoveAfterExit, AConsoleEventThatEndsTheApplicationRemovesTheDirectoryToo)
{
    fs::path directory = scratchDirectory("remove-after-exit-event");
    fs::path exe = removingLauncher(directory, {"--console"});
    fs::path report = directory / "report.txt";
    RunSpec spec;
    spec.program = windowsPath(exe);
    spec.commandLine = "app";
    // The application would sleep for 100 seconds and ignores the event itself, so it does not
    // simply leave of its own accord. The event is held back until the report exists, when the
    // application is known to be running.
    spec.env = {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_SLEEP_MS", "100000"}, {"PROBE_IGNORE_CTRL", "1"}};
    spec.driverKeys = {{"console_event", "0"}, {"event_after", windowsPath(report)}};
    spec.inConsole = true;
    RunResult run = runWindows(spec);
    // Without the report, finding no run directory would prove nothing, as none might have been
    // made.
    ASSERT_TRUE(fs::exists(report)) << run.driverOutput;
    EXPECT_EQ(run.result["timeout"], "0") << run.driverOutput;
    EXPECT_TRUE(runDirectories(directory).empty()) << "the terminated start's directory is gone";
}

TEST(RemoveAfterExit, BuildRefusesItForADirectoryThatStartsShare)
{
    fs::path directory = scratchDirectory("remove-after-exit-refused");
    fs::create_directories(directory / "app");
    fs::copy_file(probeExe(), directory / "app" / "probe.exe");
    // {TIME} does not count as unique, an unclosed {PID is no placeholder, and a later ".." drops
    // the value: x\{PID}\..\shared is x\shared for every start.
    for (const char *spec : {"{PROGRAM_DIR}\\x", "{TEMP}\\{PRODUCT}-{TIME}", "{TEMP}\\{PID",
                             "{PROGRAM_DIR}\\x\\{PID}\\..\\shared", "{TEMP}\\x{PID}\\.."}) {
        SCOPED_TRACE(spec);
        fs::path out = directory / "out.exe";
        HostResult r = onefile({"build", (directory / "app").string(), "--launch", "probe.exe", "-o", out.string(),
                                "--unpack-spec", spec, "--remove-after-exit"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("onefile: error: --remove-after-exit needs an unpack spec unique to one start"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // link refuses it too, with the same words.
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    writeFile(directory / "payload.bin", payload);
    HostResult linked = onefile({"link", (directory / "payload.bin").string(), "-o", (directory / "l.exe").string(),
                                 "--unpack-spec", "{TEMP}\\x{PID}\\..", "--remove-after-exit"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.output.find("onefile: error: --remove-after-exit needs an unpack spec unique to one start"),
              std::string::npos)
        << linked.output;
    EXPECT_FALSE(fs::exists(directory / "l.exe"));
    // In the last spec the ".." comes before {PID} and removes only x, leaving y-{PID}, which
    // still differs between starts.
    for (const char *spec : {"{TEMP}\\x-{random}", "{TEMP}\\x-{TIME_US}", "{TEMP}\\x\\..\\y-{PID}\\."}) {
        SCOPED_TRACE(spec);
        HostResult r = onefile({"build", (directory / "app").string(), "--launch", "probe.exe", "-o",
                                (directory / "ok.exe").string(), "--unpack-spec", spec, "--remove-after-exit"});
        EXPECT_EQ(r.status, 0) << r.output;
        // Reads the option back from the finished launcher, which shows that it was stored and not
        // merely accepted.
        EXPECT_NE(onefile({"list", (directory / "ok.exe").string()}).output.find(
                      ", removed when the application has ended"),
                  std::string::npos);
    }
}

}  // namespace
