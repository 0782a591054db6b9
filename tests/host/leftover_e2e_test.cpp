// A start of a --remove-after-exit launcher that was killed leaves its
// directory; a later start of the same application removes it once its
// own application runs, and nothing else that matches its spec: not a
// directory the user made, not another application's, not a file changed
// since, not a directory a running start holds.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

const std::string spec = "{TEMP}\\MyApp-{PID}";

// A Windows path on drive C: as a Linux path in the Wine prefix.
fs::path hostPathOf(const std::string &windows)
{
    fs::path driveC = cacheDirectory().parent_path().parent_path().parent_path().parent_path();
    EXPECT_EQ(windows.rfind("C:\\", 0), 0u) << windows;
    std::string rest = windows.substr(3);
    for (char &c : rest)
        if (c == '\\')
            c = '/';
    return driveC / rest;
}

fs::path buildApplication(const fs::path &directory, const std::string &name)
{
    fs::path app = directory / "app";
    fs::create_directories(app / "nested");
    fs::copy_file(probeExe(), app / "probe.exe", fs::copy_options::overwrite_existing);
    writeFile(app / "nested" / "data.txt", "data");
    writeFile(app / "top.txt", "top");
    fs::path exe = directory / name;
    HostResult built = onefile({"build", app.string(), "--launch", "probe.exe", "-o", exe.string(), "--level", "1",
                                "--unpack-spec", spec, "--remove-after-exit"});
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

// The start's directory, from where its probe runs.
fs::path startDirectory(const fs::path &report)
{
    std::vector<std::string> modules = probeValues(readProbeReport(report), "module");
    if (modules.size() != 1)
        return fs::path();
    return hostPathOf(modules[0]).parent_path();
}

// Starts `exe`, and kills the launcher once its application runs.
fs::path killedStart(const fs::path &exe, const fs::path &report)
{
    fs::remove(report);
    RunSpec run;
    run.program = windowsPath(exe);
    run.commandLine = "\"" + run.program + "\"";
    run.env = {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_SLEEP_MS", "60000"}};
    run.driverKeys = {{"terminate_after", windowsPath(report)}};
    RunResult killed = runWindows(run);
    EXPECT_EQ(killed.result["terminated"], "1") << killed.driverOutput;
    fs::path directory = startDirectory(report);
    EXPECT_TRUE(fs::exists(directory / ".onefile-record")) << directory;
    EXPECT_TRUE(fs::exists(directory / "nested" / "data.txt")) << directory;
    return directory;
}

bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 3000 && !done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

TEST(Leftover, AKilledStartsDirectoryGoesAtALaterStartAndOnlyWhatTheRuleAllows)
{
    fs::path directory = scratchDirectory("leftover");
    fs::path exe = buildApplication(directory / "mine", "MyApp.exe");
    fs::path other = buildApplication(directory / "other", "Other.exe");

    fs::path killed = killedStart(exe, directory / "killed.report");
    fs::path changed = killedStart(exe, directory / "changed.report");
    writeFile(changed / "nested" / "data.txt", "changed by the user");
    fs::path foreign = killedStart(other, directory / "foreign.report");
    // A directory of the user's whose name the spec could have made.
    fs::path temp = killed.parent_path();
    fs::path planted = temp / "MyApp-424242";
    fs::remove_all(planted);
    fs::create_directories(planted / "nested");
    writeFile(planted / "nested" / "data.txt", "data");
    writeFile(planted / ".onefile-in-use", "");

    // A start that runs on holds its directory.
    fs::path heldReport = directory / "held.report", heldRelease = directory / "held.release";
    fs::remove(heldReport);
    fs::remove(heldRelease);
    std::thread heldStart([&] {
        RunSpec run;
        run.program = windowsPath(exe);
        run.commandLine = "\"" + run.program + "\"";
        run.env = {{"PROBE_REPORT", windowsPath(heldReport)}, {"PROBE_WAIT_FOR", windowsPath(heldRelease)}};
        runWindows(run);
    });
    ASSERT_TRUE(waitFor([&] { return fs::exists(heldReport); }));
    fs::path held = startDirectory(heldReport);

    // The later start's application runs until the killed start's
    // directory and the changed one's record are gone.
    fs::path laterReport = directory / "later.report", laterRelease = directory / "later.release";
    fs::remove(laterReport);
    fs::remove(laterRelease);
    RunResult later;
    std::thread laterStart([&] {
        RunSpec run;
        run.program = windowsPath(exe);
        run.commandLine = "\"" + run.program + "\"";
        run.env = {{"PROBE_REPORT", windowsPath(laterReport)}, {"PROBE_WAIT_FOR", windowsPath(laterRelease)}};
        later = runWindows(run);
    });
    bool removed = waitFor([&] { return !fs::exists(killed) && !fs::exists(changed / ".onefile-record"); });
    writeFile(laterRelease, "");
    laterStart.join();
    bool heldStayed = fs::exists(held / ".onefile-record") && fs::exists(held / "nested" / "data.txt");
    writeFile(heldRelease, "");
    heldStart.join();

    EXPECT_TRUE(removed) << "the killed start's directory is still there";
    EXPECT_EQ(later.exitCode, 0u) << later.out << later.err;
    EXPECT_FALSE(fs::exists(startDirectory(laterReport))) << "the later start removes its own directory too";
    // The changed file stays, with its directories; the rest of that
    // start's files went.
    EXPECT_EQ(readFile(changed / "nested" / "data.txt"), "changed by the user");
    EXPECT_FALSE(fs::exists(changed / "top.txt"));
    EXPECT_FALSE(fs::exists(changed / "probe.exe"));
    // Another application's leftover is its own to remove.
    EXPECT_TRUE(fs::exists(foreign / ".onefile-record"));
    EXPECT_TRUE(fs::exists(foreign / "top.txt"));
    EXPECT_TRUE(fs::exists(planted / "nested" / "data.txt"));
    // The running start's directory stayed while it ran, and went at its end.
    EXPECT_TRUE(heldStayed);
    EXPECT_FALSE(fs::exists(held));
    fs::remove_all(changed);
    fs::remove_all(planted);
    fs::remove_all(foreign);
}

}  // namespace
