// The launcher as a whole, with the probe packed as its launch target: what
// the child is given and what comes back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// One launcher per directory, with the probe as its only entry, unpacked
// below the launcher itself.
fs::path probeLauncher(const fs::path &directory, const std::vector<std::string> &extraOptions = {},
                       const std::string &name = "app.exe")
{
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    std::vector<std::string> options = {"--unpack-spec", "{PROGRAM_DIR}\\x"};
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    return linkLauncher(directory, payload, options, name);
}

struct ProbeRun {
    RunResult run;
    ProbeReport report;
    bool reported = false;
};

// Runs `spec` with the probe told to report to a file beside the launcher.
ProbeRun runWithReport(RunSpec spec, const fs::path &reportFile)
{
    fs::remove(reportFile);
    spec.env.push_back({"PROBE_REPORT", windowsPath(reportFile)});
    ProbeRun result;
    result.run = runWindows(spec);
    result.reported = fs::exists(reportFile);
    if (result.reported)
        result.report = readProbeReport(reportFile);
    return result;
}

RunSpec launcherSpec(const fs::path &exe, const std::string &arguments)
{
    RunSpec spec;
    spec.program = windowsPath(exe);
    spec.commandLine = "\"" + spec.program + "\"" + (arguments.empty() ? "" : " " + arguments);
    return spec;
}

std::string only(const ProbeReport &report, const std::string &key)
{
    std::vector<std::string> values = probeValues(report, key);
    EXPECT_EQ(values.size(), 1u) << key;
    return values.empty() ? std::string() : values[0];
}

// Each test has a directory of its own, as ctest runs the tests side by side.
class ChildLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        directory = scratchDirectory("child-" + name) / "tools dir";
        fs::create_directories(directory);
        launcher = probeLauncher(directory);
    }
    fs::path directory;
    fs::path launcher;

    fs::path reportFile() const { return directory / "report.txt"; }
    ProbeRun run(const std::string &arguments, std::vector<std::pair<std::string, std::string>> env = {})
    {
        RunSpec spec = launcherSpec(launcher, arguments);
        spec.env = env;
        return runWithReport(spec, reportFile());
    }
};

TEST_F(ChildLaunch, TheChildsSplitGivesBackEveryArgument)
{
    struct {
        const char *name;
        std::string typed;  // the launcher's command line after its quoted path
        std::vector<std::string> arguments;  // what the child gets after argument 0
    } cases[] = {
        {"none", "", {}},
        {"a space b", "\"a b\"", {"a b"}},
        {"a lone double quote", "\\\"", {"\""}},
        {"a trailing backslash with a space", "\"C:\\My Dir\\\\\"", {"C:\\My Dir\\"}},
        {"a trailing backslash without quoting", "C:\\dir\\", {"C:\\dir\\"}},
        {"backslashes before a quote", "a\\\\\\\"b \"x\\\\\\\" y\"", {"a\\\"b", "x\\\" y"}},
        {"backslashes inside", "\"a\\\\b c\\d\"", {"a\\\\b c\\d"}},
        {"tab, line feed, vertical tab", "\"a\tb\" \"c\nd\" e\vf", {"a\tb", "c\nd", "e\vf"}},
        {"empty in the middle and at the end", "a \"\" b \"\"", {"a", "", "b", ""}},
        {"an empty option value", "-m \"\" file", {"-m", "", "file"}},
        {"only an empty argument", "\"\"", {""}},
        {"non-ASCII", "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\"", {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun result = run(c.typed);
        ASSERT_TRUE(result.reported) << result.run.err;
        EXPECT_EQ(result.run.exitCode, 0u);
        std::vector<std::string> expected = {windowsPath(launcher)};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(probeValues(result.report, "arg"), expected);
    }
}

TEST_F(ChildLaunch, EmptyArgumentsReachTheChildAsTwoQuotes)
{
    ProbeRun result = run("a \"\" b \"\"");
    ASSERT_TRUE(result.reported) << result.run.err;
    EXPECT_EQ(only(result.report, "cmdline"), "\"" + windowsPath(launcher) + "\" a \"\" b \"\"");
}

TEST_F(ChildLaunch, ArgumentZeroIsTheLaunchersFullPathWhateverWasTyped)
{
    struct {
        std::string typed;  // the program name on the launcher's command line
        std::string argv0;  // the C runtime's argument 0 from it
    } cases[] = {
        {"app", "app"},
        {"app.exe", "app.exe"},
        {"\".\\app\"", ".\\app"},
        {"\"..\\tools dir\\APP.EXE\"", "..\\tools dir\\APP.EXE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        RunSpec spec = launcherSpec(launcher, "");
        spec.commandLine = c.typed + " x";
        spec.cwd = windowsPath(directory);
        ProbeRun result = runWithReport(spec, reportFile());
        ASSERT_TRUE(result.reported) << result.run.err;
        EXPECT_EQ(probeValues(result.report, "arg"), (std::vector<std::string>{windowsPath(launcher), "x"}));
        EXPECT_EQ(only(result.report, "env.TAMRIX_ORIGINAL_ARGV0"), c.argv0);
    }
}

// The launcher is started as "app ..." (short) so that its own command line
// stays within what the system takes, while the child's line starts with the
// quoted full path. The system cuts a line of 32,767 units short, so 32,766
// is the longest that reaches the child whole.
TEST_F(ChildLaunch, AChildLineOfExactly32766UnitsStartsWholeAndOneMoreAbortsWithNoChild)
{
    size_t argumentZero = windowsPath(launcher).size() + 2;  // quoted
    for (size_t total : {size_t(32766), size_t(32767)}) {
        SCOPED_TRACE(total);
        RunSpec spec = launcherSpec(launcher, "");
        std::string argument = std::string(total - argumentZero - 2, 'x') + "y";
        spec.commandLine = "app " + argument;
        ProbeRun result = runWithReport(spec, reportFile());
        if (total == 32766) {
            ASSERT_TRUE(result.reported) << result.run.err;
            EXPECT_EQ(result.run.exitCode, 0u);
            EXPECT_EQ(only(result.report, "cmdline").size(), total);
            EXPECT_EQ(probeValues(result.report, "arg"), (std::vector<std::string>{windowsPath(launcher), argument}));
        } else {
            EXPECT_EQ(result.run.exitCode, abortStatus);
            EXPECT_FALSE(result.reported);
        }
    }
}

TEST_F(ChildLaunch, TheChildSeesTheLaunchersVariablesAndNoneOfTheStaleOnes)
{
    ProbeRun result = run("", {{"TAMRIX_ONEFILE_PARENT", "999"},
                               {"TAMRIX_ONEFILE_START", "1"},
                               {"TAMRIX_ONEFILE_TIME_US", "000002"},
                               {"TAMRIX_ONEFILE_RANDOM", "AAAAAAAAAAA"},
                               {"TAMRIX_ONEFILE_DIRECTORY", "C:\\stale"},
                               {"TAMRIX_ORIGINAL_ARGV0", "stale"}});
    ASSERT_TRUE(result.reported) << result.run.err;
    EXPECT_EQ(only(result.report, "env.TAMRIX_ONEFILE_PARENT"), std::to_string(result.run.pid));
    EXPECT_EQ(only(result.report, "env.TAMRIX_ONEFILE_DIRECTORY"), windowsPath(directory));
    EXPECT_EQ(only(result.report, "env.TAMRIX_ORIGINAL_ARGV0"), windowsPath(launcher));
    for (const char *stale : {"env.TAMRIX_ONEFILE_START", "env.TAMRIX_ONEFILE_TIME_US", "env.TAMRIX_ONEFILE_RANDOM"})
        EXPECT_TRUE(probeValues(result.report, stale).empty()) << stale;
    EXPECT_EQ(only(result.report, "module"), windowsPath(directory / "x" / "probe.exe"));
}

// The three values a spec can generate reach the child, in their forms, as
// the values the unpack directory was made of; presets inherited from a
// parent are never reused, and each placeholder sets only its own variable.
TEST(ChildLaunchGeneratedValues, TimeMicrosecondsAndRandomReachTheChildAsTheSpecUsedThem)
{
    fs::path directory = scratchDirectory("child-generated-values");
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    const std::vector<std::pair<std::string, std::string>> presets = {
        {"TAMRIX_ONEFILE_START", "1"}, {"TAMRIX_ONEFILE_TIME_US", "000002"}, {"TAMRIX_ONEFILE_RANDOM", "AAAAAAAAAAA"}};
    struct {
        const char *name;
        std::string spec;            // after {PROGRAM_DIR}
        std::vector<std::string> set;  // variables the child must see, in the spec's order
    } cases[] = {
        {"time", "\\t-{TIME}", {"TAMRIX_ONEFILE_START"}},
        {"microseconds", "\\u-{TIME_US}", {"TAMRIX_ONEFILE_TIME_US"}},
        {"random twice", "\\r-{RANDOM}-{random}", {"TAMRIX_ONEFILE_RANDOM", "TAMRIX_ONEFILE_RANDOM"}},
        {"all three", "\\a-{TIME}-{TIME_US}-{RANDOM}",
         {"TAMRIX_ONEFILE_START", "TAMRIX_ONEFILE_TIME_US", "TAMRIX_ONEFILE_RANDOM"}},
    };
    // 100-nanosecond intervals since 1601, as the system clock gives them.
    auto fileTimeNow = [] {
        auto since1970 = std::chrono::system_clock::now().time_since_epoch();
        return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(since1970).count() * 10 +
               116444736000000000ull;
    };
    auto allOf = [](const std::string &text, const std::string &alphabet) {
        return text.find_first_not_of(alphabet) == std::string::npos;
    };
    const std::string digits = "0123456789";
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path launcher = linkLauncher(directory, payload, {"--unpack-spec", "{PROGRAM_DIR}" + c.spec},
                                         "app" + std::to_string(n++) + ".exe");
        std::string randomBefore;
        for (int start = 0; start < 2; start++) {
            std::string randomThisStart;
            uint64_t before = fileTimeNow();
            RunSpec spec = launcherSpec(launcher, "");
            spec.env = presets;
            ProbeRun result = runWithReport(spec, directory / "report.txt");
            uint64_t after = fileTimeNow();
            ASSERT_TRUE(result.reported) << result.run.out << result.run.err;
            std::string unpackDirectory = windowsPath(directory) + "\\" + c.spec.substr(1, c.spec.find('-'));
            for (const std::string &name : c.set) {
                std::string value = only(result.report, "env." + name);
                unpackDirectory += value + "-";
                if (name == "TAMRIX_ONEFILE_START") {
                    ASSERT_TRUE(!value.empty() && value.size() < 20 && allOf(value, digits)) << value;
                    // Between the clock before the start and after it, a
                    // second either side for the clocks' steps.
                    uint64_t start100ns = std::stoull(value);
                    EXPECT_GE(start100ns + 10000000, before) << value;
                    EXPECT_LE(start100ns, after + 10000000) << value;
                } else if (name == "TAMRIX_ONEFILE_TIME_US") {
                    EXPECT_TRUE(value.size() == 6 && allOf(value, digits)) << value;
                } else {
                    EXPECT_TRUE(value.size() == 11 && allOf(value, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                  "abcdefghijklmnopqrstuvwxyz0123456789-_"))
                        << value;
                    EXPECT_NE(value, randomBefore) << "a second start made the same random text";
                    randomThisStart = value;
                }
            }
            randomBefore = randomThisStart;
            unpackDirectory.pop_back();
            EXPECT_EQ(only(result.report, "module"), unpackDirectory + "\\probe.exe");
            for (const auto &[name, preset] : presets) {
                bool used = std::find(c.set.begin(), c.set.end(), name) != c.set.end();
                EXPECT_TRUE(used || probeValues(result.report, "env." + name).empty()) << name;
            }
        }
    }
}

// The launcher's own path reaches the unpack directory and the child whole
// when the directory holding it, and its name, are not ASCII.
TEST(ChildLaunchNonAsciiDirectory, AnUnpackDirectoryBesideTheLauncherAndTheChildsValuesKeepTheName)
{
    const char name[] = "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Zurich, Tokyo, a face
    fs::path directory = scratchDirectory("child-non-ascii") / name;
    fs::create_directories(directory);
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) +
                                      entryBytes("d\xC3\xA4ten\\n\xC3\xA4me.txt", "data") + endMarker());
    fs::path launcher = linkLauncher(directory, payload, {"--unpack-spec", "{PROGRAM_DIR}\\.vexa\\runtime-1.0.12"},
                                     "pr\xC3\xA4sentation.exe");
    ProbeRun result = runWithReport(launcherSpec(launcher, "x"), directory / "report.txt");
    ASSERT_TRUE(result.reported) << result.run.out << result.run.err;
    EXPECT_EQ(result.run.exitCode, 0u);
    fs::path unpacked = directory / ".vexa" / "runtime-1.0.12";
    EXPECT_EQ(only(result.report, "module"), windowsPath(unpacked / "probe.exe"));
    EXPECT_EQ(only(result.report, "env.TAMRIX_ONEFILE_DIRECTORY"), windowsPath(directory));
    EXPECT_EQ(only(result.report, "env.TAMRIX_ORIGINAL_ARGV0"), windowsPath(launcher));
    EXPECT_EQ(probeValues(result.report, "arg"), (std::vector<std::string>{windowsPath(launcher), "x"}));
    EXPECT_EQ(readFile(unpacked / "d\xC3\xA4ten" / "n\xC3\xA4me.txt"), "data");
    EXPECT_EQ(readFile(unpacked / "probe.exe"), readFile(probeExe()));
}

// A drive letter of the test's own, mapped in the Wine prefix to a scratch
// directory, puts a launcher at the root of a drive.
TEST(ChildLaunchAtDriveRoot, TheDirectoryIsTheDriveWithNoBackslash)
{
    fs::path root = scratchDirectory("child-drive-root");
    DriveMapping drive('t', root);
    probeLauncher(root);
    RunSpec spec;
    spec.program = "T:\\app.exe";
    spec.commandLine = "app";
    spec.cwd = "T:\\";
    ProbeRun result = runWithReport(spec, root / "report.txt");
    ASSERT_TRUE(result.reported) << result.run.err;
    EXPECT_EQ(only(result.report, "env.TAMRIX_ONEFILE_DIRECTORY"), "T:");
    EXPECT_EQ(only(result.report, "env.TAMRIX_ORIGINAL_ARGV0"), "app");
    EXPECT_EQ(probeValues(result.report, "arg"), (std::vector<std::string>{"T:\\app.exe"}));
    EXPECT_EQ(only(result.report, "module"), "T:\\x\\probe.exe");
}

TEST_F(ChildLaunch, StandardInputReachesTheChildAndItsOutputAndErrorComeBack)
{
    RunSpec spec = launcherSpec(launcher, "");
    spec.stdinData = "line one\nline two\n";
    spec.env = {{"PROBE_READ_STDIN", "1"}, {"PROBE_STDOUT", "out text"}, {"PROBE_STDERR", "err text"}};
    ProbeRun result = runWithReport(spec, reportFile());
    ASSERT_TRUE(result.reported) << result.run.err;
    EXPECT_EQ(only(result.report, "stdin"), "line one\nline two\n");
    EXPECT_EQ(result.run.out, "out text");
    EXPECT_EQ(result.run.err, "err text");
}

TEST_F(ChildLaunch, TheChildsExitCodeIsTheLaunchersWhole)
{
    for (const char *code : {"0", "7", "256", "0x80000001", "0xC0000005"}) {
        SCOPED_TRACE(code);
        ProbeRun result = run("", {{"PROBE_EXIT", code}});
        EXPECT_EQ(result.run.exitCode, (uint32_t)std::stoul(code, nullptr, 0));
        EXPECT_EQ(result.run.out, "");
        EXPECT_EQ(result.run.err, "");
    }
}

TEST(ChildLaunchFailure, ATargetThatCannotStartGivesTheMessageAndStatusTwo)
{
    fs::path directory = scratchDirectory("child-launch-failure");
    // It begins as a program does, so the launcher gets as far as the start.
    std::string payload = makePayload(entryBytes("notes.exe", "MZ, but not a program") + endMarker());
    fs::path launcher = linkUnreviewed(directory, payload, "{PROGRAM_DIR}\\x");
    RunResult result = runLauncher(launcher);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    const std::string prefix = "Error, couldn't launch child ([Error 193] ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), prefix.size() + 3) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - 3), ")\r\n") << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
}

struct EventRun {
    RunResult run;
    uint32_t number(const std::string &key, int base = 16) const
    {
        auto found = run.result.find(key);
        return found == run.result.end() ? 0xFFFFFFFFu : (uint32_t)std::stoul(found->second, nullptr, base);
    }
};

// Runs the launcher through the driver inside a pty, which gives Wine a
// console: the driver, the console launcher and the probe all share it, and
// the driver sends Ctrl+C to all of them once the probe has reported.
EventRun runWithConsoleEvent(const fs::path &exe, const fs::path &directory,
                             const std::vector<std::pair<std::string, std::string>> &env)
{
    fs::path report = directory / "report.txt";
    fs::remove(report);
    RunSpec spec;
    spec.program = windowsPath(exe);
    spec.commandLine = "app";
    spec.env = {{"PROBE_REPORT", windowsPath(report)}};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    spec.driverKeys = {{"console_event", "0"}, {"event_after", windowsPath(report)}};
    spec.inConsole = true;
    // Now and then, under the suite's load, the driver cannot open the child
    // its report names (watched_exit ffffffff): such a run shows nothing of
    // the launcher's handling and is made again.
    EventRun run{runWindows(spec)};
    for (int again = 0; again < 2 && run.number("event_sent") == 1 && run.number("watched_exit") == 0xFFFFFFFFu;
         again++) {
        std::fprintf(stderr, "[harness] the driver could not watch the child; running it again\n");
        fs::remove(report);
        run = EventRun{runWindows(spec)};
    }
    return run;
}

// A real Ctrl+C, with the grace of each build. The grace is the behaviour
// under test, so the cases that wait it out hold the time to it from below;
// nothing else is timed. Whatever the event, the launcher ends with the
// child's own status: the one it ended with by itself, or
// STATUS_CONTROL_C_EXIT when the launcher terminated it.
TEST(ChildLaunchConsoleEvent, ARealCtrlCGivesTheChildItsGraceAndTheLauncherEndsWithTheChildsStatus)
{
    fs::path directory = scratchDirectory("child-console-event");
    const uint32_t ctrlCExit = 0xC000013A;
    struct {
        const char *name;
        const char *grace;  // nullptr: the default
        std::vector<std::pair<std::string, std::string>> env;
        uint32_t childExit;
        uint32_t atLeastMs;
    } cases[] = {
        {"a child that ignores the event is terminated after the default grace", nullptr,
         {{"PROBE_SLEEP_MS", "100000"}, {"PROBE_EXIT", "9"}, {"PROBE_IGNORE_CTRL", "1"}}, ctrlCExit, 4900},
        {"a child that ends at once keeps its failure status", nullptr,
         {{"PROBE_SLEEP_MS", "100000"}, {"PROBE_CTRL_EXIT", "130"}, {"PROBE_CTRL_DELAY_MS", "0"}}, 130, 0},
        {"a child that ends within the grace keeps its own exit code", nullptr,
         {{"PROBE_SLEEP_MS", "100000"}, {"PROBE_EXIT", "9"}, {"PROBE_CTRL_EXIT", "7"}, {"PROBE_CTRL_DELAY_MS", "1000"}},
         7, 0},
        {"a child still cleaning up after a grace of 0 is terminated", "0",
         {{"PROBE_SLEEP_MS", "100000"}, {"PROBE_CTRL_EXIT", "5"}, {"PROBE_CTRL_DELAY_MS", "30000"}}, ctrlCExit, 0},
        {"with no grace limit, a clean-up longer than the default is waited for", "none",
         {{"PROBE_SLEEP_MS", "100000"}, {"PROBE_CTRL_EXIT", "5"}, {"PROBE_CTRL_DELAY_MS", "6000"}}, 5, 5900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--console"};
        if (c.grace)
            options.insert(options.end(), {"--interrupt-grace", c.grace});
        fs::path launcher = probeLauncher(directory, options, std::string("grace-") + (c.grace ? c.grace : "5") + ".exe");
        EventRun run = runWithConsoleEvent(launcher, directory, c.env);
        ASSERT_EQ(run.number("event_sent"), 1u) << "no console event could be sent: error "
                                                << run.number("event_error", 10) << "; " << run.run.driverOutput;
        EXPECT_EQ(run.number("timeout"), 0u);
        EXPECT_EQ(run.number("watched_exit"), c.childExit);
        EXPECT_EQ(run.number("exit"), c.childExit) << "the launcher's status is the child's";
        EXPECT_GE(run.number("event_to_exit_ms", 10), c.atLeastMs);
    }
}

// ---- an event before the application starts -------------------------------

// The probe and `files` small files, each with contents of its own, so that
// a file cut short or mixed up shows.
std::string fileContents(int index)
{
    std::string text;
    while (text.size() < 300)
        text += "file " + std::to_string(index) + " of the many; ";
    return text;
}

std::string fileName(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", index);
    return name;
}

// Every entry the directory holds is whole; returns how many it holds.
int expectEveryFileWhole(const fs::path &unpacked, int files)
{
    int present = 0;
    if (fs::exists(unpacked / "probe.exe")) {
        present++;
        EXPECT_EQ(readFile(unpacked / "probe.exe"), readFile(probeExe()));
    }
    for (int i = 0; i < files; i++) {
        fs::path file = unpacked / fileName(i);
        if (!fs::exists(file))
            continue;
        present++;
        EXPECT_EQ(readFile(file), fileContents(i)) << file;
    }
    return present;
}

std::vector<fs::path> subdirectories(const fs::path &directory)
{
    std::vector<fs::path> found;
    if (fs::exists(directory))
        for (const auto &entry : fs::directory_iterator(directory))
            found.push_back(entry.path());
    return found;
}

// A real Ctrl+C while a first start writes 3,000 files, sent once one of
// the first files is there: the launcher stops at its next entry, ends
// with 0xC000013A, starts no application and leaves what the next start
// heals: files it wrote whole, no record (a quick-check start then checks
// everything), and no directory at all for a --remove-after-exit start.
TEST(ChildLaunchConsoleEvent, ACtrlCDuringTheFirstStartEndsItWithTheCtrlCStatusAndTheNextStartHeals)
{
    const int files = 3000;
    std::string stream = entryBytes("probe.exe", readFile(probeExe()));
    for (int i = 0; i < files; i++)
        stream += entryBytes(fileName(i), fileContents(i));
    std::string payload = makePayload(stream + endMarker(), 1);
    struct {
        const char *name;
        std::vector<std::string> options;
        bool quick, removes, defaultSpec;
    } cases[] = {
        {"full check", {}, false, false, false},
        {"quick check", {"--check", "quick"}, true, false, false},
        {"remove after exit", {"--remove-after-exit"}, false, true, false},
        // The partial record is open until the process ends: the removal
        // has to come after it has gone.
        {"remove after exit, quick check", {"--remove-after-exit", "--check", "quick"}, true, true, false},
        // The default spec: older versions are removed, so the start holds
        // the version's in-use file and writes a record for a later one.
        {"default spec", {"--product", "Ctrl C while unpacking"}, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path directory = scratchDirectory(std::string("child-ctrl-c-unpacking-") + (c.quick ? "q" : "f") +
                                              (c.removes ? "r" : "") + (c.defaultSpec ? "d" : ""));
        std::vector<std::string> options = {"--console"};
        if (!c.defaultSpec)
            options.insert(options.end(),
                           {"--unpack-spec", c.removes ? "{PROGRAM_DIR}\\x\\{PID}" : "{PROGRAM_DIR}\\x"});
        else
            fs::remove_all(cacheDirectory() / "Ctrl C while unpacking");
        options.insert(options.end(), c.options.begin(), c.options.end());
        fs::path launcher = linkLauncher(directory, payload, options);
        fs::path report = directory / "report.txt", unpackRoot = directory / "x";
        std::string trigger = windowsPath(unpackRoot) + (c.removes ? "\\*\\" : "\\") + fileName(5);
        if (c.defaultSpec) {
            unpackRoot = cacheSpecDirectory(listedUnpackSpec(launcher));
            trigger = windowsCacheSpecDirectory(listedUnpackSpec(launcher)) + "\\" + fileName(5);
        }
        fs::remove(report);
        RunSpec spec = launcherSpec(launcher, "");
        spec.env = {{"PROBE_REPORT", windowsPath(report)}};
        spec.driverKeys = {{"console_event", "0"}, {"event_after", trigger}, {"event_any_file", "1"}};
        spec.inConsole = true;
        RunResult stopped = runWindows(spec);
        ASSERT_EQ(stopped.result["event_sent"], "1") << stopped.driverOutput;
        EXPECT_EQ(stopped.result["timeout"], "0");
        EXPECT_EQ(stopped.exitCode, 0xC000013Au) << stopped.out << stopped.err;
        EXPECT_FALSE(fs::exists(report)) << "the application was started";
        EXPECT_EQ(stopped.err, "");
        if (c.removes) {
            EXPECT_TRUE(subdirectories(unpackRoot).empty()) << "the start's directory is gone";
        } else {
            int written = expectEveryFileWhole(unpackRoot, files);
            std::printf("[ctrl-c while unpacking, %s] %d of %d files were written\n", c.name, written, files + 1);
            EXPECT_FALSE(fs::exists(unpackRoot / ".onefile-record.partial"));
            EXPECT_FALSE(fs::exists(unpackRoot / ".onefile-record")) << "a record that covers what was written";
        }

        RunResult next = runWindows(launcherSpec(launcher, ""));
        EXPECT_EQ(next.exitCode, 0u) << next.out << next.err;
        if (c.removes) {
            EXPECT_TRUE(subdirectories(unpackRoot).empty());
        } else {
            EXPECT_EQ(expectEveryFileWhole(unpackRoot, files), files + 1);
            EXPECT_EQ(fs::exists(unpackRoot / ".onefile-record"), c.quick || c.defaultSpec);
        }
    }
}

// ---- the launcher killed ----------------------------------------------------

// TerminateProcess on the launcher, as Task Manager's "End task" or a
// service manager does it, ends the application with it (its job closes),
// while a process the application started lives on.
TEST(ChildLaunchKilled, KillingTheLauncherEndsTheApplicationButNotWhatItStarted)
{
    fs::path directory = scratchDirectory("child-killed-launcher");
    fs::path launcher = probeLauncher(directory);
    fs::path report = directory / "report.txt", grandchild = directory / "grandchild";
    for (const char *suffix : {".report", ".release", ".done"})
        fs::remove(grandchild.string() + suffix);
    fs::remove(report);
    RunSpec spec = launcherSpec(launcher, "");
    spec.env = {{"PROBE_REPORT", windowsPath(report)},
                {"PROBE_SLEEP_MS", "60000"},
                {"PROBE_GRANDCHILD", windowsPath(grandchild)}};
    spec.driverKeys = {{"terminate_after", windowsPath(report)}};
    RunResult killed = runWindows(spec);
    // The grandchild waits for its release, then shows that it still runs.
    writeFile(grandchild.string() + ".release", "");
    bool grandchildLived = false;
    for (int i = 0; i < 3000 && !grandchildLived; i++) {
        grandchildLived = fs::exists(grandchild.string() + ".done");
        if (!grandchildLived)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ASSERT_EQ(killed.result["terminated"], "1") << killed.driverOutput;
    EXPECT_EQ(killed.exitCode, 0xDEADu);
    ASSERT_TRUE(fs::exists(report));
    ProbeReport probe = readProbeReport(report);
    EXPECT_EQ(only(probe, "in_job"), "1");
    EXPECT_NE(only(probe, "grandchild_pid"), "0");
    const std::string watched = killed.result["watched_exit"];
    std::printf("[killed launcher] the application ended with %s\n", watched.c_str());
    EXPECT_NE(watched, "00000103") << "the application still runs after its launcher was killed";
    EXPECT_NE(watched, "ffffffff") << "the application could not be watched";
    EXPECT_TRUE(grandchildLived) << "what the application started was ended with it";
}

}  // namespace
