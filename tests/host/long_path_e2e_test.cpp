// A launcher that unpacks files past the system's MAX_PATH: directories and
// files reached by paths of hundreds to thousands of units, then the child
// started. Wine has no MAX_PATH limit for files and directories, so this
// shows that the long form of each call works end to end; that the calls
// take that form on Windows is shown by the Windows-side call tests. Wine
// does refuse a program path of 260 units or more (in any form, see
// docs/platform.md), so the launch target itself stays just below that.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// A relative path of `components` directories of 100 units each.
std::string deepPath(int components)
{
    std::string path;
    for (int i = 0; i < components; i++)
        path += (i > 0 ? "\\" : "") + std::string(97, (char)('a' + i % 26)) + "-" + std::to_string(10 + i);
    return path;
}

fs::path linuxPath(const fs::path &base, std::string windowsRelative)
{
    for (char &c : windowsRelative)
        if (c == '\\')
            c = '/';
    return base / windowsRelative;
}

}  // namespace

TEST(LongPaths, ALauncherUnpacksFilesPastMaxPathAndRunsItsChild)
{
    // The launcher sits at the root of a drive of the test's own, so that
    // every length below is the same wherever the build directory lies.
    fs::path dir = scratchDirectory("long-paths");
    // The unpack directory has 240 units: its subdirectories reach the
    // directory limit of 248 at once, the launch target has 250 units.
    std::string unpackRelative = std::string(120, 'u') + "\\" + std::string(116, 'v');
    std::string unpacked = "L:\\" + unpackRelative;
    ASSERT_EQ(unpacked.size(), 240u);
    std::string deep = "lib\\" + deepPath(9);  // entry names have at most 1,023 units
    ASSERT_GT(unpacked.size() + deep.size(), 1100u);
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) +
                                      entryBytes(deep + "\\data.txt", "deep data\n") +
                                      entryBytes("lib\\near.txt", "near\n") + endMarker());
    fs::path launcher = linkLauncher(dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\" + unpackRelative});
    DriveMapping drive('l', dir);
    fs::path onLinux = linuxPath(dir, unpackRelative);

    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        fs::path report = dir / ("report-" + std::to_string(start));
        RunSpec spec;
        spec.program = "L:\\" + launcher.filename().string();
        spec.commandLine = "\"" + spec.program + "\" x";
        spec.env = {{"PROBE_REPORT", "L:\\" + report.filename().string()}};
        RunResult run = runWindows(spec);
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(fs::exists(report)) << "the child did not run";
        ProbeReport probe = readProbeReport(report);
        EXPECT_EQ(probeValues(probe, "arg"), (std::vector<std::string>{spec.program, "x"}));
        EXPECT_EQ(probeValues(probe, "module"), (std::vector<std::string>{unpacked + "\\probe.exe"}));
        EXPECT_EQ(readFile(linuxPath(onLinux, deep) / "data.txt"), "deep data\n");
        EXPECT_EQ(readFile(onLinux / "lib" / "near.txt"), "near\n");
    }
}
