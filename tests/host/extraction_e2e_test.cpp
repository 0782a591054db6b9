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

// The message is one whole line in UTF-8 whatever the path holds: msvcrt's
// own conversion once stopped at the first character outside Latin-1.
TEST(ExtractionEndToEnd, AFileWhereADirectoryShouldBeStopsTheStartWithItsMessage)
{
    for (std::string name : {"unpacked", "\xd0\xbf\xd1\x80\xd0\xb8-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x98\x80"}) {
        SCOPED_TRACE(name);
        fs::path dir = scratchDirectory("extraction-e2e-in-the-way");
        std::string payload = makePayload(entryBytes("app.exe", readFile(probeExe())) +
                                          entryBytes("lib\\x.dll", "x") + endMarker());
        fs::path exe = linkLauncher(dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\" + name});
        writeFile(dir / name / "lib", "in the way");

        RunResult result = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Error, refusing to unpack through '" + windowsPath(dir / name) + "\\lib', which is not a directory.\r\n");
        EXPECT_FALSE(fs::exists(dir / "report")) << "no child after a failed extraction";
        EXPECT_TRUE(readFile(dir / name / "app.exe") == readFile(probeExe()));
    }
}

// ---- links planted in the unpack directory ----------------------------------
//
// Under Wine a Unix symbolic link stands for a Windows link: Wine follows it
// as Windows follows a symbolic link or a junction.

struct PlantedApplication {
    fs::path dir;
    fs::path exe;
    fs::path unpacked;
    fs::path outside;  // a directory beside the unpack directory, never to be written
};

static std::string plantedEntries()
{
    return entryBytes("app.exe", readFile(probeExe())) + entryBytes("lib\\x.dll", "the library") +
           entryBytes("data.txt", "the data");
}

// A launcher of `entries` that unpacks into "unpacked" beside itself, that
// directory made empty, and "outside" beside it holding victim.txt.
static PlantedApplication plantedApplication(const std::string &name, const std::string &entries = plantedEntries())
{
    PlantedApplication app;
    app.dir = scratchDirectory("extraction-e2e-" + name);
    std::string payload = makePayload(entries + endMarker());
    app.exe = linkLauncher(app.dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
    app.unpacked = app.dir / "unpacked";
    app.outside = app.dir / "outside";
    fs::create_directories(app.unpacked);
    fs::create_directories(app.outside);
    writeFile(app.outside / "victim.txt", "the victim");
    return app;
}

static RunResult startPlanted(const PlantedApplication &app)
{
    return runLauncher(app.exe, "", {{"PROBE_REPORT", windowsPath(app.dir / "report")}});
}

static void expectOutsideUntouched(const PlantedApplication &app)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(app.outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(readFile(app.outside / "victim.txt"), "the victim");
}

TEST(ExtractionEndToEnd, AFileThatIsAHardLinkIsReplacedByARealFileAndItsOtherNameStaysUntouched)
{
    PlantedApplication app = plantedApplication("hard-link");
    fs::create_hard_link(app.outside / "victim.txt", app.unpacked / "data.txt");
    RunResult result = startPlanted(app);
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(fs::hard_link_count(app.unpacked / "data.txt"), 1u);
    EXPECT_EQ(readFile(app.unpacked / "data.txt"), "the data");
    expectOutsideUntouched(app);
    EXPECT_TRUE(fs::exists(app.dir / "report")) << "the child ran";
}

// Windows shows a symbolic link as a reparse point, which the launcher
// removes (the Windows-side tests play that); Wine shows a plain file that
// resolves elsewhere, and deleting it there would delete the link's target,
// so the launcher refuses it by name.
TEST(ExtractionEndToEnd, AFileThatIsASymbolicLinkIsNeverWrittenThrough)
{
    PlantedApplication app = plantedApplication("symbolic-link");
    fs::create_symlink(app.outside / "victim.txt", app.unpacked / "data.txt");
    RunResult result = startPlanted(app);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error, refusing to unpack through the link '" + windowsPath(app.unpacked) + "\\data.txt'.\r\n");
    expectOutsideUntouched(app);
    EXPECT_TRUE(fs::is_symlink(app.unpacked / "data.txt"));
    EXPECT_FALSE(fs::exists(app.dir / "report")) << "no child after a refused write";
}

// Wine does not show a link whose target is missing at all, so it can be
// neither seen nor removed; the open that would create the target is refused.
TEST(ExtractionEndToEnd, ALinkToAMissingFileIsNeverFollowed)
{
    PlantedApplication app = plantedApplication("dangling-link");
    fs::create_symlink(app.outside / "created.txt", app.unpacked / "data.txt");
    RunResult result = startPlanted(app);
    EXPECT_FALSE(fs::exists(app.outside / "created.txt"));
    expectOutsideUntouched(app);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.err, "Error, failed to open '" + windowsPath(app.unpacked) + "\\data.txt' for writing.\r\n");
}

// A level the launcher made, or found in place, is not looked at again in
// the same start; a link planted before the start is refused all the same
// when files went into other directories first, or beside the link.
TEST(ExtractionEndToEnd, ADirectoryThatIsALinkIsRefusedByNameAndNothingIsMadeThroughIt)
{
    struct {
        const char *what;
        std::vector<std::string> entries;  // after the launch target
        std::string directory;             // a real directory there before the start, or ""
        std::string link;                  // the directory that is a link
    } cases[] = {
        {"the file's own directory", {"lib\\x.dll"}, "", "lib"},
        {"a directory above the file's", {"lib\\sub\\x.dll"}, "", "lib"},
        {"after files in directories the start made", {"a\\x.dll", "b\\c\\y.dll", "ab\\x.dll"}, "", "ab"},
        {"after a file beside the link", {"top\\a.txt", "top\\lib\\x.dll"}, "top", "top/lib"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string entries = entryBytes("app.exe", readFile(probeExe()));
        for (const std::string &name : c.entries)
            entries += entryBytes(name, "the library");
        PlantedApplication app = plantedApplication("directory-link", entries);
        if (!c.directory.empty())
            fs::create_directories(app.unpacked / c.directory);
        fs::create_directory_symlink(app.outside, app.unpacked / c.link);

        RunResult result = startPlanted(app);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error, refusing to unpack through the link '" + windowsPath(app.unpacked / c.link) +
                                  "'.\r\n");
        expectOutsideUntouched(app);
        EXPECT_FALSE(fs::exists(app.dir / "report")) << "no child after a refused write";
    }
}

// A hand-made payload may name one file twice (link refuses it): the
// launcher, which holds no list of the names, writes at each start the first
// entry's contents and then the second's over them.
TEST(ExtractionEndToEnd, AFileNamedTwiceInAHandMadePayloadEndsWithItsLastEntry)
{
    fs::path dir = scratchDirectory("extraction-e2e-named-twice");
    std::string payload = makePayload(entryBytes("app.exe", readFile(probeExe())) + entryBytes("lib\\x.dll", "first") +
                                      entryBytes("lib\\x.dll", "the second") + entryBytes("same.txt", "same") +
                                      entryBytes("same.txt", "same") + endMarker());
    fs::path exe = linkUnreviewed(dir, payload, "{PROGRAM_DIR}\\unpacked");
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        fs::remove(dir / "report");
        RunResult result = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(readFile(dir / "unpacked" / "lib" / "x.dll"), "the second");
        EXPECT_EQ(readFile(dir / "unpacked" / "same.txt"), "same");
        EXPECT_TRUE(fs::exists(dir / "report")) << "the child ran";
    }
}

// A user may well put the unpack directory on another drive through a link.
TEST(ExtractionEndToEnd, TheUnpackDirectoryItselfMayBeALink)
{
    PlantedApplication app = plantedApplication("linked-unpack-directory");
    fs::remove_all(app.unpacked);
    fs::create_directories(app.dir / "elsewhere");
    fs::create_directory_symlink(app.dir / "elsewhere", app.unpacked);
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        RunResult result = startPlanted(app);
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(readFile(app.dir / "elsewhere" / "lib" / "x.dll"), "the library");
        EXPECT_EQ(readFile(app.dir / "elsewhere" / "data.txt"), "the data");
    }
}
