// --progress-window packed and run: first and warm starts of a GUI and a
// console launcher run the application as without it. The window itself is
// found and its bar watched by the Windows-side test, which controls the
// input position (a real first start's length depends on the machine).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

TEST(ProgressWindowEndToEnd, LaunchersWithTheWindowRunTheirApplicationAtFirstAndWarmStarts)
{
    fs::path directory = scratchDirectory("progress-window");
    fs::path app = directory / "app";
    fs::create_directories(app / "data");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "noise.bin", noiseBytes(8 << 20, 3));
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console launcher" : "GUI launcher");
        fs::path exe = directory / (console ? "console.exe" : "gui.exe");
        std::string unpacked = console ? "console-unpacked" : "gui-unpacked";
        std::vector<std::string> args = {"build", app.string(), "--launch", "probe.exe", "-o", exe.string(),
                                         "--level", "1", "--product", "Progress App", "--unpack-spec",
                                         "{PROGRAM_DIR}\\" + unpacked, "--progress-window"};
        args.push_back(console ? "--console" : "--gui");
        HostResult built = onefile(args);
        ASSERT_EQ(built.status, 0) << built.output;
        EXPECT_EQ(built.output.find("a console launcher shows no progress window") != std::string::npos, console)
            << built.output;
        EXPECT_EQ(nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output)["progressWindow"], true);
        for (int start = 0; start < 2; start++) {
            RunResult run = runLauncher(exe, "", {{"PROBE_EXIT", "4"}});
            EXPECT_EQ(run.exitCode, 4u) << run.out << run.err;
            EXPECT_EQ(readFile(directory / unpacked / "data" / "noise.bin"), noiseBytes(8 << 20, 3));
        }
    }
}

}  // namespace
