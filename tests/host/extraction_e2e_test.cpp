// A launcher made by `onefile build`, started twice under Wine: the first
// start puts every file in place, the second writes nothing, and a file
// changed or deleted in between is the only one written again.
#include <gtest/gtest.h>

#include <map>

#include "tests/host/harness.h"

using namespace harness;

static std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = (char)(seed >> 16);
    }
    return bytes;
}

// The probe as the launch target, in a directory of its own, next to files
// in nested directories; one spans many copy pieces.
static std::map<std::string, std::string> applicationFiles()
{
    return {
        {"bin/app.exe", readFile(probeExe())},
        {"bin/lib/core.dll", patterned(1 << 20, 1)},
        {"bin/lib/plugins/one.dat", patterned(70000, 2)},
        {"bin/lib/plugins/two.dat", "two"},
        {"share/doc/readme.txt", "read me\n"},
        {"share/locale/de/messages.txt", "Hallo\n"},
        {"top.txt", "top"},
    };
}

struct BuiltApplication {
    fs::path exe;
    fs::path unpacked;
};

static BuiltApplication buildApplication(const fs::path &dir)
{
    fs::path app = dir / "app";
    for (const auto &[name, contents] : applicationFiles())
        writeFile(app / name, contents);
    fs::path exe = dir / "out" / "launcher.exe";
    fs::create_directories(exe.parent_path());
    HostResult built = onefile({"build", app.string(), "--launch", "bin/app.exe", "-o", exe.string(),
                                "--unpack-spec", "{PROGRAM_DIR}\\unpacked\\runtime"});
    EXPECT_EQ(built.status, 0) << built.output;
    return {exe, dir / "out" / "unpacked" / "runtime"};
}

static std::map<std::string, fs::file_time_type> writeTimes(const fs::path &root)
{
    std::map<std::string, fs::file_time_type> times;
    for (const auto &[name, contents] : applicationFiles())
        times[name] = fs::last_write_time(root / name);
    return times;
}

static RunResult start(const BuiltApplication &app, const fs::path &report)
{
    return runLauncher(app.exe, "", {{"PROBE_REPORT", windowsPath(report)}});
}

static void expectEveryFileInPlace(const fs::path &root)
{
    for (const auto &[name, contents] : applicationFiles()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(root / name));
        EXPECT_TRUE(readFile(root / name) == contents);
    }
}

TEST(ExtractionEndToEnd, TheFirstStartPutsEveryFileInPlaceAndTheSecondWritesNothing)
{
    fs::path dir = scratchDirectory("extraction-e2e-twice");
    BuiltApplication app = buildApplication(dir);
    ASSERT_FALSE(fs::exists(app.unpacked.parent_path()));

    RunResult first = start(app, dir / "first.report");
    EXPECT_EQ(first.exitCode, 0u) << first.out << first.err;
    EXPECT_EQ(first.out + first.err, "");
    expectEveryFileInPlace(app.unpacked);
    ProbeReport report = readProbeReport(dir / "first.report");
    EXPECT_EQ(probeValues(report, "module"),
              std::vector<std::string>{windowsPath(app.unpacked) + "\\bin\\app.exe"});

    std::map<std::string, fs::file_time_type> before = writeTimes(app.unpacked);
    RunResult second = start(app, dir / "second.report");
    EXPECT_EQ(second.exitCode, 0u) << second.out << second.err;
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_TRUE(fs::exists(dir / "second.report")) << "the child ran again";
    EXPECT_EQ(writeTimes(app.unpacked), before);
    expectEveryFileInPlace(app.unpacked);
}

TEST(ExtractionEndToEnd, AChangedByteOrADeletedDirectoryIsPutBackAndNothingElseIsWritten)
{
    fs::path dir = scratchDirectory("extraction-e2e-repair");
    BuiltApplication app = buildApplication(dir);
    ASSERT_EQ(start(app, dir / "first.report").exitCode, 0u);

    fs::path library = app.unpacked / "bin/lib/core.dll";
    std::string bytes = readFile(library);
    bytes[123456] ^= 0x40;
    writeFile(library, bytes);
    fs::remove_all(app.unpacked / "share/locale");
    std::map<std::string, fs::file_time_type> untouched;
    for (const auto &[name, contents] : applicationFiles())
        if (name != "bin/lib/core.dll" && name != "share/locale/de/messages.txt")
            untouched[name] = fs::last_write_time(app.unpacked / name);

    RunResult repaired = start(app, dir / "second.report");
    EXPECT_EQ(repaired.exitCode, 0u) << repaired.out << repaired.err;
    expectEveryFileInPlace(app.unpacked);
    for (const auto &[name, time] : untouched)
        EXPECT_EQ(fs::last_write_time(app.unpacked / name), time) << name;
}

TEST(ExtractionEndToEnd, AFileWhereADirectoryShouldBeStopsTheStartWithItsMessage)
{
    fs::path dir = scratchDirectory("extraction-e2e-in-the-way");
    std::string payload = makePayload(entryBytes("app.exe", readFile(probeExe())) +
                                      entryBytes("lib\\x.dll", "x") + endMarker());
    fs::path exe = linkLauncher(dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
    writeFile(dir / "unpacked" / "lib", "in the way");

    RunResult result = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error, failed to open '" + windowsPath(dir / "unpacked") + "\\lib\\x.dll' for writing.\r\n");
    EXPECT_FALSE(fs::exists(dir / "report")) << "no child after a failed extraction";
    EXPECT_TRUE(readFile(dir / "unpacked" / "app.exe") == readFile(probeExe()));
}
