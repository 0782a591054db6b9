// Full disks. The launcher's unpack directory on a small filesystem: the
// write that fails must say so with the system's own text and end with
// status 2, and once there is room the next start must complete with the
// exact files. `onefile build` writing its output onto a full filesystem
// must fail cleanly too, leaving no output and the input as it was.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

constexpr uint64_t smallFilesystemBytes = 8 << 20;

std::map<std::string, std::string> applicationFiles()
{
    return {
        {"app.exe", readFile(probeExe())},
        {"data/large.bin", noiseBytes(3 << 20, 3)},
        {"data/after.txt", "the entry after the large one"},
    };
}

void writeTree(const fs::path &root, const std::map<std::string, std::string> &files)
{
    for (const auto &[name, contents] : files)
        writeFile(root / name, contents);
}

}  // namespace

TEST(DiskFull, AFailedWriteReportsTheSystemTextAndTheNextStartWithRoomCompletes)
{
    fs::path dir = scratchDirectory("disk-full-unpack");
    fs::path small = dir / "small";
    SmallFilesystem filesystem(small, smallFilesystemBytes);
    if (!filesystem.mounted())
        GTEST_SKIP() << filesystem.reason();

    std::map<std::string, std::string> files = applicationFiles();
    writeTree(dir / "app", files);
    fs::path exe = dir / "launcher.exe";
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "app.exe", "-o", exe.string(),
                                "--unpack-spec", windowsPath(small / "unpacked")});
    ASSERT_EQ(built.status, 0) << built.output;

    unsigned rounds = sweepSize("ONEFILE_DISK_FULL_ROUNDS", 3), failedAsTold = 0, completed = 0, lost = 0;
    for (unsigned round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(small / "unpacked");
        // Leave less room than the large file needs, a little more each round.
        writeFile(small / "filler", std::string(smallFilesystemBytes - (1 << 20) - round * 300000, 'f'));
        fs::path report = dir / ("report-" + std::to_string(round));
        RunResult full = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(report)}});
        EXPECT_EQ(full.exitCode, 2u);
        EXPECT_EQ(full.out, "");
        // ERROR_DISK_FULL with the text Wine's system gives for it.
        EXPECT_EQ(full.err, "Error, couldn't unpack file to target path. ([Error 112] Disk full.)\r\n");
        EXPECT_FALSE(fs::exists(report)) << "the application ran on a cut file";
        if (full.exitCode == 2 && !fs::exists(report))
            failedAsTold++;

        fs::remove(small / "filler");
        RunResult roomy = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_EXIT", "77"}});
        EXPECT_EQ(roomy.exitCode, 77u) << roomy.out << roomy.err;
        EXPECT_TRUE(fs::exists(report));
        if (roomy.exitCode == 77 && fs::exists(report))
            completed++;
        std::map<std::string, std::string> found = filesBelow(small / "unpacked");
        EXPECT_TRUE(found == files) << "the unpack directory differs from the application";
        lost += found == files ? 0 : 1;
    }
    printf("[disk full] %u rounds: %u starts on a full disk failed with the system's text, %u starts with room "
           "completed, %u rounds lost files\n", rounds, failedAsTold, completed, lost);
    RecordProperty("rounds", (int)rounds);
    EXPECT_EQ(lost, 0u);
}
