// Launchers built with --check quick, started under Wine: a later start
// trusts the unpack directory's record while every file still shows what it
// records, and runs the full check (which heals) on any difference or on a
// record that is damaged or another payload's. What a quick start skips
// shows in a file changed in place with its size and times put back: the
// full check writes it again, a quick start leaves it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

const char recordName[] = ".onefile-record";

struct Built {
    fs::path exe;
    fs::path unpacked;
};

// The probe as the launch target and two data files; `flavour` changes one
// file's contents, so that two builds carry different payloads.
Built build(const fs::path &dir, const std::vector<std::string> &options, const std::string &flavour = "")
{
    fs::path app = dir / "app";
    writeFile(app / "app.exe", readFile(probeExe()));
    writeFile(app / "data" / "notes.txt", "notes of the application" + flavour);
    writeFile(app / "data" / "big.bin", std::string(200000, 'b'));
    fs::path exe = dir / "out" / "app.exe";
    fs::create_directories(exe.parent_path());
    std::vector<std::string> args = {"build", app.string(), "--launch", "app.exe", "-o", exe.string(),
                                     "--unpack-spec", "{PROGRAM_DIR}\\unpacked"};
    args.insert(args.end(), options.begin(), options.end());
    HostResult built = onefile(args);
    EXPECT_EQ(built.status, 0) << built.output;
    return {exe, dir / "out" / "unpacked"};
}

void startOk(const Built &app)
{
    RunResult result = runLauncher(app.exe);
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
}

// Changes notes.txt in place to bytes of the same length, and puts its
// write time back (under Wine the creation time follows it).
void changeInPlaceUnseen(const fs::path &file)
{
    fs::file_time_type time = fs::last_write_time(file);
    std::string bytes = readFile(file);
    bytes[0] ^= 0x20;
    writeFile(file, bytes);
    fs::last_write_time(file, time);
}

// `record` with the byte at `at` changed and its closing CRC-32 made right
// again, so that only that byte tells it apart.
std::string resealed(std::string record, size_t at)
{
    record.at(at) ^= 0x40;
    size_t body = record.size() - 4;
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)record.data(), (uInt)body);
    for (int i = 0; i < 4; i++)
        record[body + i] = (char)(crc >> (8 * i));
    return record;
}

bool isOriginal(const fs::path &file, const std::string &flavour = "")
{
    return readFile(file) == "notes of the application" + flavour;
}

}  // namespace

TEST(QuickCheckEndToEnd, ALaterStartTrustsTheRecordUntilAFileShowsAChange)
{
    fs::path dir = scratchDirectory("quick-e2e-trust");
    Built app = build(dir, {"--check", "quick"});
    fs::path notes = app.unpacked / "data" / "notes.txt";
    startOk(app);
    ASSERT_TRUE(fs::exists(app.unpacked / recordName));
    EXPECT_FALSE(fs::exists(app.unpacked / ".onefile-record.partial"));

    changeInPlaceUnseen(notes);
    startOk(app);
    EXPECT_FALSE(isOriginal(notes)) << "a quick start decoded and compared the file";

    // Another size, its time put back: seen, written again.
    fs::file_time_type time = fs::last_write_time(notes);
    writeFile(notes, "notes of the application, and more");
    fs::last_write_time(notes, time);
    startOk(app);
    EXPECT_TRUE(isOriginal(notes));

    // Another write time alone: seen too.
    changeInPlaceUnseen(notes);
    fs::last_write_time(notes, fs::last_write_time(notes) + std::chrono::seconds(5));
    startOk(app);
    EXPECT_TRUE(isOriginal(notes));

    fs::remove(app.unpacked / "data" / "big.bin");
    startOk(app);
    EXPECT_EQ(fs::file_size(app.unpacked / "data" / "big.bin"), 200000u);
}

// Enough files that the record check shares them out over threads: a
// change to any one of them, wherever its share, is still seen.
TEST(QuickCheckEndToEnd, AnApplicationOfManyFilesIsTrustedUntilAnyOneOfThemChanges)
{
    fs::path dir = scratchDirectory("quick-e2e-many");
    fs::path app = dir / "app";
    writeFile(app / "app.exe", readFile(probeExe()));
    const int count = 8200;
    auto moduleName = [](int index) {
        return fs::path("lib") / ("d" + std::to_string(index % 37)) / ("m" + std::to_string(index) + ".js");
    };
    for (int index = 1; index < count; index++)
        writeFile(app / moduleName(index), "module " + std::to_string(index));
    fs::path exe = dir / "out" / "app.exe";
    fs::create_directories(exe.parent_path());
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", exe.string(), "--unpack-spec",
                                "{PROGRAM_DIR}\\unpacked", "--check", "quick"});
    ASSERT_EQ(built.status, 0) << built.output;
    Built many = {exe, dir / "out" / "unpacked"};
    startOk(many);
    ASSERT_TRUE(fs::exists(many.unpacked / recordName));

    // Changed in place, times put back: unseen, so the record was trusted.
    fs::path middle = many.unpacked / moduleName(count / 2);
    fs::file_time_type time = fs::last_write_time(middle);
    writeFile(middle, "MODULE " + std::to_string(count / 2));
    fs::last_write_time(middle, time);
    startOk(many);
    EXPECT_EQ(readFile(middle), "MODULE " + std::to_string(count / 2));
    writeFile(middle, "module " + std::to_string(count / 2));
    fs::last_write_time(middle, time);

    // Gone from the second share, another size in the last: seen, and
    // healed.
    fs::remove(many.unpacked / moduleName(1));
    startOk(many);
    EXPECT_EQ(readFile(many.unpacked / moduleName(1)), "module 1");
    fs::path last = many.unpacked / moduleName(count - 1);
    time = fs::last_write_time(last);
    writeFile(last, "module " + std::to_string(count - 1) + "!");
    fs::last_write_time(last, time);
    startOk(many);
    EXPECT_EQ(readFile(last), "module " + std::to_string(count - 1));
}

TEST(QuickCheckEndToEnd, WithoutTheOptionNoStartReadsOrWritesARecord)
{
    fs::path dir = scratchDirectory("quick-e2e-default");
    Built app = build(dir, {});
    startOk(app);
    EXPECT_FALSE(fs::exists(app.unpacked / recordName));

    // A record left by a quick build of the same files is neither trusted
    // nor touched.
    fs::path other = scratchDirectory("quick-e2e-default-other");
    Built quick = build(other, {"--check", "quick"});
    startOk(quick);
    std::string planted = readFile(quick.unpacked / recordName);
    writeFile(app.unpacked / recordName, planted);
    changeInPlaceUnseen(app.unpacked / "data" / "notes.txt");
    startOk(app);
    EXPECT_TRUE(isOriginal(app.unpacked / "data" / "notes.txt"));
    EXPECT_TRUE(readFile(app.unpacked / recordName) == planted);
}

TEST(QuickCheckEndToEnd, ADamagedOrForeignRecordIsIgnoredAndWrittenAnew)
{
    fs::path dir = scratchDirectory("quick-e2e-foreign");
    Built app = build(dir, {"--check", "quick"});
    startOk(app);
    fs::path record = app.unpacked / recordName;
    std::string own = readFile(record);
    ASSERT_GT(own.size(), 40u);

    // Another payload's record, over files it would match: that build's
    // notes differ by one byte and are laid out the same.
    fs::path otherDir = scratchDirectory("quick-e2e-foreign-other");
    Built other = build(otherDir, {"--check", "quick"}, "!");
    startOk(other);
    std::string foreign = readFile(other.unpacked / recordName);
    ASSERT_FALSE(foreign == own);

    std::string damaged = own;
    damaged[damaged.size() - 3] ^= 0x01;
    struct Case {
        std::string what;
        std::string bytes;
    };
    std::vector<Case> cases = {{"another payload's", foreign}, {"damaged", damaged}, {"cut short", own.substr(0, 40)}};
    // One byte of the stored digest differs, wherever it lies, and the
    // record is otherwise whole: it is another payload's.
    for (size_t at = 0; at < 16; at++)
        cases.push_back({"digest byte " + std::to_string(at) + " differs", resealed(own, 16 + at)});
    // Each case starts from the files as the own record describes them, so
    // that nothing but the case's bytes can make a start distrust it.
    fs::path notes = app.unpacked / "data" / "notes.txt";
    const fs::file_time_type recordedTime = fs::last_write_time(notes);
    auto asRecorded = [&] {
        writeFile(notes, "notes of the application");
        fs::last_write_time(notes, recordedTime);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        asRecorded();
        writeFile(record, c.bytes);
        changeInPlaceUnseen(notes);
        startOk(app);
        EXPECT_TRUE(isOriginal(notes)) << "the record was trusted";
        // Written anew, as the files now are: the next start trusts it.
        changeInPlaceUnseen(notes);
        startOk(app);
        EXPECT_FALSE(isOriginal(notes));
    }
    // The own record over the same files is trusted.
    asRecorded();
    writeFile(record, own);
    changeInPlaceUnseen(notes);
    startOk(app);
    EXPECT_FALSE(isOriginal(notes));
}

TEST(QuickCheckEndToEnd, ALinkAtTheRecordsNamesIsNeitherWrittenThroughNorFollowedToItsTarget)
{
    fs::path dir = scratchDirectory("quick-e2e-link");
    Built app = build(dir, {"--check", "quick"});
    fs::create_directories(app.unpacked);
    writeFile(dir / "outside.txt", "outside");
    fs::create_symlink(dir / "outside.txt", app.unpacked / ".onefile-record.partial");
    startOk(app);
    startOk(app);
    EXPECT_TRUE(readFile(dir / "outside.txt") == "outside");
    EXPECT_FALSE(fs::exists(app.unpacked / recordName)) << "no record while a link holds the partial name";

    // At the final name, the rename replaces the link itself.
    fs::remove(app.unpacked / ".onefile-record.partial");
    fs::create_symlink(dir / "outside.txt", app.unpacked / recordName);
    startOk(app);
    EXPECT_TRUE(readFile(dir / "outside.txt") == "outside");
    EXPECT_FALSE(fs::is_symlink(app.unpacked / recordName));
    EXPECT_TRUE(fs::exists(app.unpacked / recordName));
}

TEST(QuickCheckEndToEnd, TwoLaunchersStartedTogetherLeaveOneWholeRecord)
{
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        fs::path dir = scratchDirectory("quick-e2e-together-" + std::to_string(round));
        Built app = build(dir, {"--check", "quick"});
        RunResult results[2];
        std::thread other([&] { results[1] = runLauncher(app.exe); });
        results[0] = runLauncher(app.exe);
        other.join();
        for (const RunResult &result : results)
            EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        EXPECT_TRUE(isOriginal(app.unpacked / "data" / "notes.txt"));
        EXPECT_FALSE(fs::exists(app.unpacked / ".onefile-record.partial"));
        // The record left is whole and true: the next start trusts it.
        changeInPlaceUnseen(app.unpacked / "data" / "notes.txt");
        startOk(app);
        EXPECT_FALSE(isOriginal(app.unpacked / "data" / "notes.txt"));
    }
}

TEST(QuickCheckEndToEnd, TheCheckModeIsListedAndTheRecordsNamesCannotBePacked)
{
    fs::path dir = scratchDirectory("quick-e2e-names");
    Built quick = build(dir / "quick", {"--check", "quick"});
    Built full = build(dir / "full", {"--check", "full"});
    EXPECT_NE(onefile({"list", quick.exe.string()}).output.find("check:        quick\n"), std::string::npos);
    EXPECT_NE(onefile({"list", full.exe.string()}).output.find("check:        full\n"), std::string::npos);
    EXPECT_NE(onefile({"list", quick.exe.string(), "--json"}).output.find("\"check\": \"quick\""),
              std::string::npos);
    HostResult unknown = onefile({"build", (dir / "quick" / "app").string(), "--launch", "app.exe", "-o",
                                  (dir / "x.exe").string(), "--check", "fast"});
    EXPECT_NE(unknown.status, 0);

    for (const std::string name : {".onefile-record", ".ONEFILE-Record.partial", ".onefile-IN-USE"}) {
        SCOPED_TRACE(name);
        fs::path app = scratchDirectory("quick-e2e-names-app");
        writeFile(app / "app.exe", readFile(probeExe()));
        writeFile(app / name, "mine");
        HostResult built =
            onefile({"build", app.string(), "--launch", "app.exe", "-o", (dir / "refused.exe").string()});
        EXPECT_NE(built.status, 0);
        EXPECT_NE(built.output.find("a file the launcher keeps for itself"), std::string::npos) << built.output;
        EXPECT_FALSE(fs::exists(dir / "refused.exe"));

        std::string payload =
            makePayload(entryBytes("app.exe", readFile(probeExe())) + entryBytes(name, "mine") + endMarker());
        writeFile(dir / "payload.bin", payload);
        HostResult linked = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linked.exe").string()});
        EXPECT_NE(linked.status, 0) << linked.output;

        // A launcher given such a payload anyway writes nothing of it.
        fs::path exe = linkUnreviewed(dir, payload, "{PROGRAM_DIR}\\smuggled");
        RunResult result = runLauncher(exe);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_FALSE(fs::exists(dir / "smuggled" / name));
    }
}

// A start that fails half-way (a directory stands where a file must go) has
// noted the files before it in a partial record that it will never finish:
// it leaves none behind, and the start after the obstacle is gone writes a
// whole record as usual.
TEST(QuickCheckEndToEnd, AStartThatFailsHalfWayLeavesNoPartialRecord)
{
    fs::path dir = scratchDirectory("quick-e2e-failed");
    Built app = build(dir, {"--check", "quick"});
    fs::create_directories(app.unpacked / "data" / "notes.txt" / "in-the-way");
    RunResult failed = runLauncher(app.exe);
    EXPECT_EQ(failed.exitCode, 2u) << failed.out << failed.err;
    EXPECT_TRUE(fs::exists(app.unpacked / "app.exe")) << "the start got past its first entry";
    EXPECT_FALSE(fs::exists(app.unpacked / ".onefile-record.partial"));
    EXPECT_FALSE(fs::exists(app.unpacked / recordName));

    fs::remove_all(app.unpacked / "data" / "notes.txt");
    startOk(app);
    EXPECT_TRUE(fs::exists(app.unpacked / recordName));
    EXPECT_FALSE(fs::exists(app.unpacked / ".onefile-record.partial"));
}
