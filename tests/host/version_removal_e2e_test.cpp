// Older versions of an application removed by a later start of a newer
// one: only what their launchers wrote and nobody uses, never through a
// link, never outside the application's folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Long enough for the removal, which runs while the child does.
const std::pair<std::string, std::string> childStays = {"PROBE_SLEEP_MS", "1500"};

struct Versions {
    fs::path dir;
    std::string product;

    // The application: the probe and files in nested directories, one of
    // them named with a leading dot (which Wine shows as hidden).
    explicit Versions(const std::string &name) : dir(scratchDirectory(name)), product("Removal " + name)
    {
        fs::create_directories(dir / "app" / "sub" / "deep");
        fs::copy_file(probeExe(), dir / "app" / "tool.exe");
        writeFile(dir / "app" / "sub" / "a.txt", "a");
        writeFile(dir / "app" / "sub" / "deep" / "b.txt", "b");
        writeFile(dir / "app" / "sub" / ".dot.txt", "dot");
        fs::remove_all(cacheDirectory() / product);
    }

    // The launcher goes to dir/<version>/<name>, or below `label` too.
    fs::path build(const std::string &version, const std::vector<std::string> &options = {},
                   const std::string &name = "tool.exe", const std::string &label = "")
    {
        fs::path exe = (label.empty() ? dir : dir / label) / version / name;
        fs::create_directories(exe.parent_path());
        std::vector<std::string> args = {"build", (dir / "app").string(), "--launch", "tool.exe", "-o",
                                         exe.string(), "--product", product, "--version", version, "--level", "1"};
        args.insert(args.end(), options.begin(), options.end());
        HostResult r = onefile(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return exe;
    }

    static fs::path unpacked(const fs::path &exe) { return cacheSpecDirectory(listedUnpackSpec(exe)); }
};

void start(const fs::path &exe, std::vector<std::pair<std::string, std::string>> env = {childStays})
{
    RunResult run = runLauncher(exe, "", env);
    EXPECT_EQ(run.exitCode, 0u) << exe << run.out << run.err;
}

// `from` copied to `to` as xcopy /E /I /H /K or cp -a copies: every file
// with its attributes (its mode) and its times (under Wine a file's
// creation time is its last-write time).
void copyKeepingTimes(const fs::path &from, const fs::path &to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(from))
        if (entry.is_regular_file())
            fs::last_write_time(to / fs::relative(entry.path(), from), fs::last_write_time(entry.path()));
}

uint64_t readLittleEndian(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes.at(at + i);
    return value;
}

// The record of `directory` with `delta` added to the recorded last-write
// time of the entry `name` (ASCII), its CRC-32 made right again.
void shiftRecordedWriteTime(const fs::path &directory, const std::string &name, uint64_t delta)
{
    std::string record = readFile(directory / ".onefile-record");
    size_t at = 64;  // magic, digest, payload length, version order, identity
    at += 2 + 2 * readLittleEndian(record, at, 2);  // the folder and directory
    bool found = false;
    for (size_t units; !found && (units = readLittleEndian(record, at, 2)) != 0; at += 2 + 2 * units + 28) {
        std::string entry;
        for (size_t i = 0; i < units; i++)
            entry += (char)readLittleEndian(record, at + 2 + 2 * i, 2);
        if (entry != name)
            continue;
        found = true;
        size_t time = at + 2 + 2 * units + 20;
        uint64_t shifted = readLittleEndian(record, time, 8) + delta;
        for (int i = 0; i < 8; i++)
            record[time + i] = (char)(shifted >> (8 * i));
    }
    ASSERT_TRUE(found) << name;
    size_t body = record.size() - 4;
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)record.data(), (uInt)body);
    for (int i = 0; i < 4; i++)
        record[body + i] = (char)(crc >> (8 * i));
    writeFile(directory / ".onefile-record", record);
}

const std::set<std::string> wholeVersion = {".onefile-in-use", ".onefile-record", "sub",      "sub/.dot.txt",
                                            "sub/a.txt",       "sub/deep",        "sub/deep/b.txt", "tool.exe"};

}  // namespace

// A new version's start removes the old version's directory, with the
// quick check's record as with the full check's; the new one stays, and a
// start of the old version again does not take the newer one.
TEST(VersionRemoval, ANewVersionsStartRemovesTheOldVersionsDirectory)
{
    for (const char *check : {"full", "quick"}) {
        SCOPED_TRACE(check);
        Versions app(std::string("removal-new-") + check);
        fs::path v1 = app.build("1.0", {"--check", check}), v2 = app.build("2.0", {"--check", check});
        start(v1);
        EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), wholeVersion);
        start(v2);
        EXPECT_FALSE(fs::exists(Versions::unpacked(v1)));
        EXPECT_EQ(pathsBelow(Versions::unpacked(v2)), wholeVersion);
        EXPECT_EQ(Versions::unpacked(v1).parent_path(), Versions::unpacked(v2).parent_path());
        start(v1);
        EXPECT_EQ(pathsBelow(Versions::unpacked(v2)), wholeVersion);
        EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), wholeVersion);
    }
}

// While a launcher of the old version runs its child, its directory stays
// whole; the first new start after the child ended removes it.
TEST(VersionRemoval, AVersionInUseIsKeptWholeAndRemovedAtAStartAfterItEnded)
{
    Versions app("removal-in-use");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    fs::path report = app.dir / "running.report", go = app.dir / "go";
    std::thread running([&] {
        start(v1, {{"PROBE_REPORT", windowsPath(report)}, {"PROBE_WAIT_FOR", windowsPath(go)}});
    });
    for (int i = 0; i < 3000 && !fs::exists(report); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(report)) << "the old version's child did not start";
    start(v2);
    EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), wholeVersion);
    writeFile(go, "");
    running.join();
    start(v2);
    EXPECT_FALSE(fs::exists(Versions::unpacked(v1)));
}

// An application that ends within a few milliseconds, as a tool run from a
// build does, still has its old version removed: each start goes on with
// the removal a few milliseconds past its child's end, and a later start
// takes up where it left off, past the files gone already. With a few
// hundred files no one start reaches the end.
TEST(VersionRemoval, AShortLivedApplicationsStartsRemoveTheOldVersion)
{
    Versions app("removal-short-lived");
    for (int i = 0; i < 300; i++)
        writeFile(app.dir / "app" / "many" / ("file" + std::to_string(i) + ".txt"), std::to_string(i));
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    const std::vector<std::pair<std::string, std::string>> shortLived = {{"PROBE_SLEEP_MS", "20"}};
    start(v1, shortLived);
    ASSERT_TRUE(fs::exists(Versions::unpacked(v1) / "many" / "file299.txt"));
    int starts = 0;
    while (starts < 60 && fs::exists(Versions::unpacked(v1))) {
        start(v2, shortLived);
        starts++;
    }
    EXPECT_FALSE(fs::exists(Versions::unpacked(v1))) << "still there after " << starts << " starts";
    EXPECT_TRUE(fs::exists(Versions::unpacked(v2) / "many" / "file299.txt"));
}

// Where a removal left off is kept in the length of the old version's
// in-use file. A start of that version may have written the skipped files
// again since, and a planted length may skip any number of them: a removal
// taken up from such a mark keeps the record while more than its own files
// are left, and the next start goes through every entry and removes them.
TEST(VersionRemoval, AResumeMarkThatSkipsFilesStillThereKeepsTheRecordForALastRound)
{
    for (uintmax_t mark : {uintmax_t(2 * 3), uintmax_t(1) << 40}) {
        SCOPED_TRACE(mark);
        Versions app("removal-mark-" + std::to_string(mark));
        fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
        start(v1);
        fs::path old = Versions::unpacked(v1);
        // The place lies past the 32 bytes of the directory's claim.
        fs::resize_file(old / ".onefile-in-use", 32 + mark);
        start(v2);
        ASSERT_TRUE(fs::exists(old / ".onefile-record"));
        EXPECT_EQ(fs::file_size(old / ".onefile-in-use"), 32u + 1u);
        EXPECT_TRUE(fs::exists(old / "tool.exe"));  // the first entry, skipped
        start(v2);
        EXPECT_FALSE(fs::exists(old));
    }
}

// Another program holds the old version's in-use file without sharing: a
// new start leaves that version whole and is not held up, and a start of
// the old version waits for the file no longer than the unpack lock's
// notice time, says so and runs its application.
TEST(VersionRemoval, AnInUseFileAnotherProgramHoldsHoldsNoStartForGood)
{
    Versions app("removal-held-in-use");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    start(v1);
    fs::path inUse = Versions::unpacked(v1) / ".onefile-in-use", held = app.dir / "held", go = app.dir / "go";
    RunResult holder;
    std::thread holding([&] {
        holder = runLauncher(probeExe(), "",
                             {{"PROBE_HOLD", windowsPath(inUse)},
                              {"PROBE_REPORT", windowsPath(held)},
                              {"PROBE_WAIT_FOR", windowsPath(go)}});
    });
    for (int i = 0; i < 3000 && !fs::exists(held); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held)) << "the holder did not start";

    RunResult newer = runLauncher(v2, "", {childStays});
    EXPECT_EQ(newer.exitCode, 0u) << newer.err;
    EXPECT_EQ(newer.err, "");
    EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), wholeVersion);

    fs::path report = app.dir / "old-report";
    RunResult older = runLauncher(v1, "", {{"PROBE_REPORT", windowsPath(report)}});
    writeFile(go, "");
    holding.join();
    EXPECT_EQ(holder.exitCode, 0u);
    EXPECT_EQ(older.exitCode, 0u);
    EXPECT_TRUE(fs::exists(report)) << "the old version's application did not run";
    EXPECT_EQ(older.err, "Going on without holding '" + windowsCacheSpecDirectory(listedUnpackSpec(v1)) +
                             "\\.onefile-in-use', which another program keeps open.\r\n");
}

// Two new starts at once: one removes, neither fails.
TEST(VersionRemoval, TwoNewStartsAtOnceBothRunAndTheOldVersionGoes)
{
    Versions app("removal-two-at-once");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    start(v1);
    std::thread other([&] { start(v2); });
    start(v2);
    other.join();
    EXPECT_FALSE(fs::exists(Versions::unpacked(v1)));
    EXPECT_EQ(pathsBelow(Versions::unpacked(v2)), wholeVersion);
}

// What the old version's launcher did not write, or what changed since,
// stays with the directories that hold it; the rest goes.
TEST(VersionRemoval, AFileTheLauncherDidNotWriteOrThatChangedStaysWithItsDirectories)
{
    struct {
        const char *name, *label;
        void (*alter)(const fs::path &old);
        std::set<std::string> left;
    } cases[] = {
        {"a user's file", "user", [](const fs::path &old) { writeFile(old / "sub" / "deep" / "mine.txt", "mine"); },
         {"sub", "sub/deep", "sub/deep/mine.txt"}},
        {"a changed file", "changed", [](const fs::path &old) { writeFile(old / "sub" / "a.txt", "changed"); },
         {"sub", "sub/a.txt"}},
        {"another size, the times put back", "size",
         [](const fs::path &old) {
             fs::file_time_type time = fs::last_write_time(old / "sub" / "a.txt");
             writeFile(old / "sub" / "a.txt", "ab");
             fs::last_write_time(old / "sub" / "a.txt", time);
         },
         {"sub", "sub/a.txt"}},
        // Under Wine the creation time follows the last-write time, so the
        // record says the other time: the file's own is then the one fact
        // that differs.
        {"another last-write time alone", "write-time",
         [](const fs::path &old) { shiftRecordedWriteTime(old, "sub\\a.txt", 10000000); }, {"sub", "sub/a.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Versions app(std::string("removal-kept-") + c.label);
        fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
        start(v1);
        c.alter(Versions::unpacked(v1));
        start(v2);
        EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), c.left);
    }
}

// A copy of the old version's directory beside it (as xcopy /E /I /H /K
// or cp -a make one, every file showing what the record says), a backup
// copy, or the directory renamed: only the directory its own launcher
// unpacks into goes, never one under another name.
TEST(VersionRemoval, ACopiedRenamedOrBackedUpOldVersionStaysWhole)
{
    struct {
        const char *name, *label, *keptAs;
        bool renamed;
    } cases[] = {
        {"a copy beside it", "copy", "1.0 copy", false},
        {"a backup copy", "backup", "1.0-my-backup", false},
        {"the directory renamed", "renamed", "keep-old", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Versions app(std::string("removal-elsewhere-") + c.label);
        fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
        start(v1);
        fs::path old = Versions::unpacked(v1), kept = old.parent_path() / c.keptAs;
        if (c.renamed)
            fs::rename(old, kept);
        else
            copyKeepingTimes(old, kept);
        start(v2);
        EXPECT_FALSE(fs::exists(old));
        EXPECT_EQ(pathsBelow(kept), wholeVersion);
        EXPECT_EQ(pathsBelow(Versions::unpacked(v2)), wholeVersion);
    }
}

// The directory below {CACHE_DIR} that a child's module, as it reported
// it, lies in.
fs::path cachedDirectoryOf(const std::string &module)
{
    std::string prefix = windowsCacheDirectory() + "\\";
    EXPECT_EQ(module.rfind(prefix, 0), 0u) << module;
    std::string rest = module.substr(std::min(prefix.size(), module.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return (cacheDirectory() / rest).parent_path();
}

// Two applications whose keys agree: the product name was searched for
// until these two fixed arguments gave the same eight hex digits with it,
// this company and launcher name, so the default spec names one directory
// for both. Each runs from a directory of
// its own holding only its own files: started in turns, both at once,
// after a first start that was stopped before it wrote its record, and
// by the record alone where the in-use file names no application (as
// launchers of before the claim left it); and each one's next version
// removes only its own older one.
TEST(VersionRemoval, ApplicationsWhoseKeysAgreeNeverShareADirectory)
{
    const std::string company = "Onefile Tests", product = "Pair 1f15b704b";
    fs::path dir = scratchDirectory("removal-keys-agree");
    struct App {
        std::string argument, library;
        fs::path v1, v2;
    } apps[] = {{"--mode=42217", "a.dll", {}, {}}, {"--mode=81657", "b.dll", {}, {}}};
    for (App &app : apps) {
        fs::path content = dir / app.library / "app";
        fs::create_directories(content);
        fs::copy_file(probeExe(), content / "tool.exe");
        writeFile(content / app.library, "the library of " + app.argument);
        for (const char *version : {"1.0", "2.0"}) {
            fs::path exe = dir / app.library / version / "pair.exe";
            fs::create_directories(exe.parent_path());
            HostResult r = onefile({"build", content.string(), "--launch", "tool.exe", "-o", exe.string(),
                                    "--company", company, "--product", product, "--version", version, "--level",
                                    "1", "--arg=" + app.argument});
            ASSERT_EQ(r.status, 0) << r.output;
            (version[0] == '1' ? app.v1 : app.v2) = exe;
        }
    }
    ASSERT_EQ(listedUnpackSpec(apps[0].v1), listedUnpackSpec(apps[1].v1)) << "the keys no longer agree";
    fs::path folder = Versions::unpacked(apps[0].v1).parent_path();

    // Where each one's child ran from, and that it holds that one's files
    // and none of the other's.
    auto runFrom = [&](const App &app, const fs::path &exe, bool stays = false) {
        fs::path report = dir / (app.library + ".report");
        fs::remove(report);
        std::vector<std::pair<std::string, std::string>> env = {{"PROBE_REPORT", windowsPath(report)}};
        if (stays)
            env.push_back(childStays);
        start(exe, env);
        std::vector<std::string> modules = probeValues(readProbeReport(report), "module");
        if (modules.size() != 1) {
            ADD_FAILURE() << "no report from " << exe;
            return fs::path();
        }
        fs::path ran = cachedDirectoryOf(modules[0]);
        EXPECT_EQ(pathsBelow(ran), (std::set<std::string>{".onefile-in-use", ".onefile-record", app.library,
                                                          "tool.exe"}))
            << ran;
        return ran;
    };
    struct {
        const char *name;
        bool together;
        const char *emptied;  // a file of the first one's directory emptied after its start
    } cases[] = {{"in turns", false, nullptr},
                 {"at once", true, nullptr},
                 {"after a first start stopped before its record", false, ".onefile-record"},
                 {"beside a directory of before the claim", false, ".onefile-in-use"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cacheDirectory() / company / product);
        fs::path ranA, ranB;
        if (c.together) {
            std::thread other([&] { ranB = runFrom(apps[1], apps[1].v1); });
            ranA = runFrom(apps[0], apps[0].v1);
            other.join();
        } else {
            ranA = runFrom(apps[0], apps[0].v1);
            if (c.emptied != nullptr && std::string(c.emptied) == ".onefile-record")
                fs::remove(ranA / c.emptied);
            else if (c.emptied != nullptr)
                writeFile(ranA / c.emptied, "");
            ranB = runFrom(apps[1], apps[1].v1);
        }
        EXPECT_NE(ranA, ranB);
        EXPECT_EQ(runFrom(apps[0], apps[0].v1), ranA);
        EXPECT_EQ(runFrom(apps[1], apps[1].v1), ranB);
        EXPECT_EQ(ranA.parent_path(), folder);
        EXPECT_EQ(ranB.parent_path(), folder);
    }

    // The second's next version removes its own first version, wherever
    // that went, and leaves the other's alone.
    fs::path ranA = runFrom(apps[0], apps[0].v1), ranB = runFrom(apps[1], apps[1].v1);
    fs::path ranB2 = runFrom(apps[1], apps[1].v2, true);
    EXPECT_FALSE(fs::exists(ranB));
    EXPECT_TRUE(fs::exists(ranA / "a.dll"));
    EXPECT_NE(ranB2, ranA);
}

// Two launchers that keep older versions, whose keys agree (these two
// fixed arguments were searched for with this company, product and
// launcher name): each claims its directory too, so each runs from one of
// its own, holding only its own files.
TEST(VersionRemoval, ApplicationsThatKeepOlderVersionsAndWhoseKeysAgreeNeverShareADirectory)
{
    const std::string company = "Onefile Tests", product = "Keep Pair";
    fs::path dir = scratchDirectory("removal-kept-keys-agree");
    fs::remove_all(cacheDirectory() / company / product);
    struct App {
        std::string argument, library;
        fs::path exe;
    } apps[] = {{"--mode=19033", "a.dll", {}}, {"--mode=37365", "b.dll", {}}};
    for (App &app : apps) {
        fs::path content = dir / app.library / "app";
        fs::create_directories(content);
        fs::copy_file(probeExe(), content / "tool.exe");
        writeFile(content / app.library, "the library of " + app.argument);
        app.exe = dir / app.library / "pair.exe";
        HostResult r = onefile({"build", content.string(), "--launch", "tool.exe", "-o", app.exe.string(),
                                "--company", company, "--product", product, "--version", "1.0", "--level", "1",
                                "--keep-older-versions", "--arg=" + app.argument});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    ASSERT_EQ(listedUnpackSpec(apps[0].exe), listedUnpackSpec(apps[1].exe)) << "the keys no longer agree";
    std::vector<fs::path> ran;
    for (int round = 0; round < 2; round++) {
        for (const App &app : apps) {
            fs::path report = dir / (app.library + ".report");
            fs::remove(report);
            start(app.exe, {{"PROBE_REPORT", windowsPath(report)}});
            std::vector<std::string> modules = probeValues(readProbeReport(report), "module");
            ASSERT_EQ(modules.size(), 1u) << "no report from " << app.exe;
            fs::path from = cachedDirectoryOf(modules[0]);
            EXPECT_EQ(pathsBelow(from), (std::set<std::string>{".onefile-in-use", app.library, "tool.exe"})) << from;
            ran.push_back(from);
        }
    }
    EXPECT_NE(ran[0], ran[1]);
    EXPECT_EQ(ran[0], ran[2]);
    EXPECT_EQ(ran[1], ran[3]);
}

// Links planted in the old directory, in place of a recorded file and of a
// recorded directory, point outside the application's folder: the removal
// never follows them and never deletes what they point at.
TEST(VersionRemoval, APlantedLinkIsNeverFollowed)
{
    Versions app("removal-links");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    start(v1);
    fs::path old = Versions::unpacked(v1);
    // The recorded files themselves move out, so that what the links lead
    // to shows exactly what the record says.
    fs::path outside = app.dir / "outside";
    fs::rename(old / "sub", outside);
    fs::rename(old / "tool.exe", outside / "tool.exe");
    fs::create_symlink(outside / "tool.exe", old / "tool.exe");
    fs::create_directory_symlink(outside, old / "sub");
    fs::create_directory_symlink(outside, old / "elsewhere");
    start(v2);
    EXPECT_EQ(pathsBelow(outside), (std::set<std::string>{".dot.txt", "a.txt", "deep", "deep/b.txt", "tool.exe"}));
    EXPECT_TRUE(fs::is_symlink(old / "elsewhere"));
}

// A directory whose record is damaged, names another application or a
// newer version, or that a launcher built with --keep-older-versions made,
// stays whole; so does another application's folder.
TEST(VersionRemoval, OnlyTheSameApplicationsOlderVersionsWithASoundRecordGo)
{
    Versions app("removal-foreign");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0"), v3 = app.build("3.0");
    fs::path other = app.build("1.0", {}, "other.exe");
    fs::path kept = app.build("1.0", {"--keep-older-versions"}, "tool.exe", "kept");
    fs::path keptNew = app.build("2.0", {"--keep-older-versions"}, "tool.exe", "kept");
    for (const fs::path &exe : {v1, other, kept})
        start(exe);
    fs::path folder = Versions::unpacked(v1).parent_path();
    // A copy of another application's directory, and a damaged copy of
    // the old version's own, among the versions.
    fs::copy(Versions::unpacked(other), folder / "0.5", fs::copy_options::recursive);
    fs::copy(Versions::unpacked(v1), folder / "0.6", fs::copy_options::recursive);
    std::string record = readFile(folder / "0.6" / ".onefile-record");
    record[record.size() / 2] ^= 1;
    writeFile(folder / "0.6" / ".onefile-record", record);
    start(v3);
    start(v2);  // an older version's start removes no newer one
    start(keptNew);
    EXPECT_FALSE(fs::exists(Versions::unpacked(v1)));
    EXPECT_EQ(pathsBelow(Versions::unpacked(v3)), wholeVersion);
    for (const fs::path &stays : {folder / "0.5", folder / "0.6", Versions::unpacked(other)})
        EXPECT_EQ(pathsBelow(stays), wholeVersion) << stays;
    // A launcher that keeps older versions holds and claims its directory,
    // and records nothing for a removal.
    EXPECT_EQ(pathsBelow(Versions::unpacked(kept)),
              (std::set<std::string>{".onefile-in-use", "sub", "sub/.dot.txt", "sub/a.txt", "sub/deep",
                                     "sub/deep/b.txt", "tool.exe"}));
    EXPECT_NE(Versions::unpacked(kept).parent_path(), folder);
}

// Launchers whose configuration was edited to name no application (an
// identity of zeros, older versions still removed): verify refuses such a
// launcher, and a start of one takes no directory of another launcher of
// that kind for an older version of its own.
TEST(VersionRemoval, ALauncherThatNamesNoApplicationRemovesNothing)
{
    Versions app("removal-no-identity");
    fs::path v1 = app.build("1.0"), v2 = app.build("2.0");
    for (const fs::path &exe : {v1, v2}) {
        std::string image = readFile(exe);
        size_t block = image.find("onefile-config:8");
        ASSERT_NE(block, std::string::npos);
        image.replace(block + 72, 16, std::string(16, '\0'));
        writeFile(exe, image);
        HostResult verified = onefile({"verify", exe.string()});
        EXPECT_NE(verified.output.find("its configuration names no application"), std::string::npos)
            << verified.output;
    }
    start(v1);
    start(v2);
    // Such a launcher neither holds nor records its directory.
    const std::set<std::string> applicationFiles = {"sub",      "sub/.dot.txt",   "sub/a.txt",
                                                    "sub/deep", "sub/deep/b.txt", "tool.exe"};
    EXPECT_EQ(pathsBelow(Versions::unpacked(v1)), applicationFiles);
    EXPECT_EQ(pathsBelow(Versions::unpacked(v2)), applicationFiles);
}

// --keep-older-versions goes with the default spec only, and list shows
// which launchers remove older versions.
TEST(VersionRemoval, ListShowsTheRemovalAndASpecOfOnesOwnHasNone)
{
    Versions app("removal-options");
    HostResult listed = onefile({"list", app.build("1.0").string()});
    EXPECT_NE(listed.output.find(", older versions beside it removed\n"), std::string::npos) << listed.output;
    listed = onefile({"list", app.build("1.0", {"--keep-older-versions"}).string()});
    EXPECT_EQ(listed.output.find("older versions"), std::string::npos) << listed.output;
    listed = onefile({"list", app.build("1.0", {"--unpack-spec", "{CACHE_DIR}\\x\\{VERSION}"}).string()});
    EXPECT_EQ(listed.output.find("older versions"), std::string::npos) << listed.output;
    HostResult refused = onefile({"build", (app.dir / "app").string(), "--launch", "tool.exe", "-o",
                                  (app.dir / "x.exe").string(), "--unpack-spec", "{CACHE_DIR}\\x",
                                  "--keep-older-versions"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("--keep-older-versions goes with the default unpack directory only"),
              std::string::npos)
        << refused.output;
}
