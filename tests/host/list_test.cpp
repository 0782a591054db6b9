// `onefile list` as scripts and users read it: one row per file in payload
// order with the size and CRC-32 of its contents, the same facts as JSON,
// and one error line for anything that is not a whole launcher.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

// One expected row of the listing. The tests fill these in payload order and use the same rows
// twice, as text through rowsText and as JSON entries, so both forms are held to the same facts.
struct Row {
    std::string name;  // with backslashes, as the launcher joins it
    uint64_t size;
    std::string crc;   // eight lower-case hex digits, the contents' own CRC-32
};

// Zero padding keeps the width at eight digits, so 0x1a becomes "0000001a". Eight digits and the
// terminator fit the 16 bytes.
std::string hex8(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Computed here with zlib from the contents, not taken from the tool, so the listing is checked
// against an independent value. Empty contents give CRC 0 and so "00000000", the case that the
// empty file in the first test brings up. The length passes through zlib's uInt, so contents must
// stay below 4 GiB.
std::string crcText(const std::string &contents)
{
    // The packer stores 1 for a CRC of 0; list shows the real one.
    return hex8((uint32_t)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size()));
}

// Builds the table exactly as list must print it, heading included. SIZE ends in column 14 to
// match the %14llu below, and "CRC-32" with its four spaces is as wide as eight digits and the two
// spaces before the name. A change to the column layout has to be made in the heading and in the
// row format together.
std::string rowsText(const std::vector<Row> &rows)
{
    std::string text = "          SIZE  CRC-32    NAME\n";
    for (const Row &row : rows) {
        // The width of 14 is a minimum: a larger number takes more room, and the 20 digits of the
        // largest 64-bit value still fit the buffer.
        char size[32];
        snprintf(size, sizeof size, "%14llu", (unsigned long long)row.size);
        text += std::string(size) + "  " + row.crc + "  " + row.name + "\n";
    }
    return text;
}

struct FrameFacts {
    uint64_t windowBytes = 0;
    bool checksum = false;
    size_t at = 0, size = 0;  // in the payload
    uint64_t decodedSize = 0;
};

// The payload's first frame of the entry stream, after its index when it
// has one (a skippable frame).
FrameFacts frameOf(const std::string &payload)
{
    size_t at = 3;
    ZSTD_frameHeader header = {};
    EXPECT_EQ(ZSTD_getFrameHeader(&header, payload.data() + at, payload.size() - at), 0u);
    if (header.frameType == ZSTD_skippableFrame) {
        at += ZSTD_findFrameCompressedSize(payload.data() + at, payload.size() - at);
        EXPECT_EQ(ZSTD_getFrameHeader(&header, payload.data() + at, payload.size() - at), 0u);
    }
    return {header.windowSize, header.checksumFlag != 0, at,
            ZSTD_findFrameCompressedSize(payload.data() + at, payload.size() - at), header.frameContentSize};
}

// The shape each refusal must have: a failing status, the tool's prefix at the very start, and a
// single newline, so that neither a listing nor a second message comes with it. rfind with
// position 0 can match only at the start of the output, which makes it a starts-with test.
void expectOneErrorLine(const HostResult &r, const std::string &piece)
{
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.output.rfind("onefile: error: ", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(piece), std::string::npos) << r.output;
}

// The same for a run with --json, which ends with its object: the error
// line on standard error (harness::onefile gives it first), then the
// object on standard output with that error and nothing else.
void expectOneErrorLineAndItsObject(const HostResult &r, const std::string &piece)
{
    size_t object = r.output.find("\n{");
    ASSERT_NE(object, std::string::npos) << r.output;
    expectOneErrorLine({r.status, r.output.substr(0, object + 1)}, piece);
    nlohmann::json result = nlohmann::json::parse(r.output.substr(object + 1));
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["errors"], nlohmann::json::array({r.output.substr(16, object - 16)})) << r.output;
    EXPECT_FALSE(result.contains("entries")) << r.output;
}

}  // namespace

// A built application: the rows follow the payload, launch target first,
// and the text and the JSON say the same about the configuration.
TEST(List, ABuiltLauncherShowsItsConfigurationAndEveryFileInPayloadOrder)
{
    fs::path dir = scratchDirectory("list-built");
    const std::pair<std::string, std::string> files[] = {
        {"bin/main.exe", readFile(probeExe())},
        {"a.txt", "hello\n"},
        {"data/empty", ""},
        {"data/noise.bin", noiseBytes(150000, 4)},
        {"\xC3\xBCnicode/f\xC3\xBCr.txt", "non-ASCII name"},
    };
    uint64_t total = 0;
    for (const auto &[name, contents] : files) {
        writeFile(dir / "app" / name, contents);
        total += contents.size();
    }
    fs::path exe = dir / "app.exe";
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "bin/main.exe", "-o", exe.string(),
                                "--company", "Example Corp", "--product", "Lister", "--version", "3.1.4.1",
                                "--unpack-spec", "{CACHE_DIR}\\Example\\{PRODUCT}", "--console", "--level", "3",
                                "--description", "Lists \xE2\x80\xAEtxt.exe", "--copyright", "(c) Example",
                                "--progress-window",
                                "--keep-payload", (dir / "payload.bin").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    std::string payload = readFile(dir / "payload.bin");
    FrameFacts frame = frameOf(payload);
    ASSERT_TRUE(frame.checksum);

    // The launch target first; the packer orders the rest by their UTF-16
    // names: "a.txt" < "data\..." < U+00FC.
    std::vector<Row> rows;
    for (const auto &[name, contents] : files) {
        std::string wide = name;
        std::replace(wide.begin(), wide.end(), '/', '\\');
        rows.push_back({wide, contents.size(), crcText(contents)});
    }

    HostResult text = onefile({"list", exe.string()});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_EQ(text.output, "subsystem:    console\n"
                           "unpack spec:  {CACHE_DIR}\\Example\\{PRODUCT}\n"
                           "unpacks to:   {CACHE_DIR}\\Example\\Lister\n"
                           "company:      Example Corp\n"
                           "product:      Lister\n"
                           "version:      3.1.4.1\n"
                           "description:  Lists \\u202Etxt.exe\n"
                           "copyright:    (c) Example\n"
                           "check:        full\n"
                           "interrupt:    grace 5 s after a console event, then the application is ended\n"
                           "progress:     no window (asked for, but a console launcher shows none)\n"
                           "payload:      " + std::to_string(payload.size()) + " bytes, window " +
                               std::to_string(frame.windowBytes) + " bytes, content checksum\n"
                           "frames:       1 frame with an index\n"
                           "arguments:    (none)\n"
                           "entries:      5 files, " + std::to_string(total) + " bytes\n"
                           "launches:     bin\\main.exe\n"
                           "\n" + rowsText(rows));

    HostResult json = onefile({"list", exe.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.output;
    nlohmann::json listing = nlohmann::json::parse(json.output);
    nlohmann::json entries = nlohmann::json::array();
    for (const Row &row : rows)
        entries.push_back({{"name", row.name}, {"size", row.size}, {"crc32", row.crc}});
    entries[0]["launched"] = true;
    nlohmann::json expected = {
        {"subsystem", "console"},
        {"unpackSpec", "{CACHE_DIR}\\Example\\{PRODUCT}"},
        {"company", "Example Corp"},
        {"product", "Lister"},
        {"version", "3.1.4.1"},
        {"description", "Lists \xE2\x80\xAEtxt.exe"},
        {"copyright", "(c) Example"},
        {"unpacksTo", "{CACHE_DIR}\\Example\\Lister"},
        {"arguments", nlohmann::json::array()},
        {"removeAfterExit", false},
        {"removeOlderVersions", false},
        {"progressWindow", true},
        {"check", "full"},
        {"interruptGraceSeconds", 5},
        {"payloadBytes", payload.size()},
        {"windowBytes", frame.windowBytes},
        {"contentChecksum", true},
        {"index", true},
        {"frames", {{frame.at, frame.size, frame.decodedSize, 5}}},
        {"totalBytes", total},
        {"entries", entries},
        {"command", "list"},
        {"ok", true},
        {"warnings", nlohmann::json::array()},
        {"errors", nlohmann::json::array()},
    };
    EXPECT_EQ(listing, expected) << json.output;
}

// A payload made by hand: the rows keep its order, whatever it is, and the
// defaults of a plain link show.
TEST(List, AHandMadePayloadIsListedInItsOwnOrder)
{
    fs::path dir = scratchDirectory("list-hand-made");
    const std::pair<std::string, std::string> entries[] = {
        {"z\\last-name-first.exe", programHeaders()},
        {"b.txt", std::string(70000, 'b')},
        {"a\\deeper\\a.txt", "a"},
        {"\xF0\x9F\x98\x80.txt", "outside the BMP"},
    };
    std::string stream;
    std::vector<Row> rows;
    for (const auto &[name, contents] : entries) {
        stream += entryBytes(name, contents);
        rows.push_back({name, contents.size(), crcText(contents)});
    }
    std::string payload = makePayload(stream + endMarker());
    fs::path exe = linkLauncher(dir, payload);
    HostResult text = onefile({"list", exe.string()});
    ASSERT_EQ(text.status, 0) << text.output;
    // Without options, link names the product after the launch target.
    std::string head = "subsystem:    gui\n"
                       "unpack spec:  {CACHE_DIR}\\last-name-first\\app-";
    EXPECT_EQ(text.output.rfind(head, 0), 0u) << text.output;
    // makePayload's frame carries no content checksum.
    EXPECT_NE(text.output.find("payload:      " + std::to_string(payload.size()) + " bytes, window " +
                               std::to_string(frameOf(payload).windowBytes) + " bytes\n"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("entries:      4 files, 70344 bytes\nlaunches:     z\\last-name-first.exe\n\n" +
                               rowsText(rows)),
              std::string::npos)
        << text.output;

    nlohmann::json listing = nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output);
    EXPECT_EQ(listing["contentChecksum"], false);
    EXPECT_EQ(listing["index"], false);
    EXPECT_EQ(listing["frames"], nlohmann::json::parse("[[3, " + std::to_string(payload.size() - 15) + ", " +
                                                       std::to_string(stream.size() + 2) + ", 4]]"));
    ASSERT_EQ(listing["entries"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(listing["entries"][i]["name"], rows[i].name);

    std::string onlyTheEnd = makePayload(endMarker());
    HostResult empty =
        onefile({"list", linkUnreviewed(dir, onlyTheEnd, "{PROGRAM_DIR}\\x", "empty.exe").string(), "--json"});
    ASSERT_EQ(empty.status, 0) << empty.output;
    EXPECT_EQ(nlohmann::json::parse(empty.output)["entries"], nlohmann::json::array());
    EXPECT_EQ(nlohmann::json::parse(empty.output)["problems"],
              nlohmann::json::array({"the payload holds no entry, so no program to launch"}));
}

// Whatever is not a whole launcher is one error line, with --json as well,
// and nothing else: no half listing.
TEST(List, WhatIsNotAWholeLauncherIsOneErrorLine)
{
    fs::path dir = scratchDirectory("list-errors");
    std::string good = makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("data.txt", std::string(5000, 'd')) +
                                   endMarker());
    fs::path goodExe = linkLauncher(dir, good, {}, "good.exe");
    std::string image = readFile(goodExe);
    size_t payloadAt = image.find(good);
    ASSERT_NE(payloadAt, std::string::npos);
    auto variant = [&](const std::string &name, std::string bytes) {
        writeFile(dir / name, bytes);
        return (dir / name).string();
    };
    std::string noHeader = image;
    noHeader[payloadAt] = 'X';
    std::string badFrame = image;
    badFrame[payloadAt + 3] ^= 0x40;  // the frame's magic number
    struct {
        const char *what;
        std::string launcher;
        const char *piece;
    } cases[] = {
        {"a missing file", (dir / "absent.exe").string(), "cannot read"},
        {"a Windows program not made by onefile", probeExe().string(), "is not a launcher made by onefile"},
        {"a text file", variant("notes.txt", "just text\n"), "not a Windows executable"},
        {"a launcher cut in half", variant("half.exe", image.substr(0, payloadAt + good.size() / 2)),
         "the launcher's payload is missing or does not lie inside the file"},
        {"a payload without its header", variant("no-header.exe", noHeader),
         "the payload does not start with its header"},
        {"a frame that is not zstd", variant("bad-frame.exe", badFrame), "the payload holds no zstd frame"},
        {"an entry stream without its end marker",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders())), "{PROGRAM_DIR}\\x", "no-end.exe").string(),
         "the payload ends before its end marker"},
        {"an entry cut short",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders()).substr(0, 20)), "{PROGRAM_DIR}\\x", "cut.exe")
             .string(),
         "the payload ends before its end marker"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectOneErrorLine(onefile({"list", c.launcher}), c.piece);
        expectOneErrorLineAndItsObject(onefile({"list", c.launcher, "--json"}), c.piece);
    }
    expectOneErrorLine(onefile({"list"}), "LAUNCHER is required");
    expectOneErrorLineAndItsObject(onefile({"list", "--json"}), "LAUNCHER is required");
    EXPECT_EQ(onefile({"list", goodExe.string()}).status, 0);
}

// The interrupt grace as build and link take it and list shows it: whole
// or decimal seconds, or none; anything else is refused before a launcher
// is written.
TEST(List, TheInterruptGraceIsTakenAsWrittenAndShown)
{
    fs::path dir = scratchDirectory("list-interrupt-grace");
    std::string payload = makePayload(entryBytes("app.exe", programHeaders()) + endMarker());
    writeFile(dir / "payload.bin", payload);
    struct {
        const char *given;
        const char *shown;      // in the text listing
        const char *json;       // interruptGraceSeconds as JSON
    } accepted[] = {
        {"5", "grace 5 s after a console event, then the application is ended", "5"},
        {"0", "grace 0 s after a console event, then the application is ended", "0"},
        {"0.25", "grace 0.25 s after a console event", "0.25"},
        {"30.5", "grace 30.5 s after", "30.5"},
        {"4294967", "grace 4294967 s after", "4294967"},
        {"none", "grace none: after a console event the launcher waits for the application", "null"},
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.given);
        fs::path exe = dir / "accepted.exe";
        HostResult linked = onefile({"link", (dir / "payload.bin").string(), "-o", exe.string(),
                                     "--interrupt-grace", c.given});
        ASSERT_EQ(linked.status, 0) << linked.output;
        HostResult text = onefile({"list", exe.string()});
        EXPECT_NE(text.output.find(std::string("\ninterrupt:    ") + c.shown), std::string::npos) << text.output;
        nlohmann::json listing = nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output);
        EXPECT_EQ(listing["interruptGraceSeconds"], nlohmann::json::parse(c.json));
        EXPECT_EQ(onefile({"verify", exe.string()}).status, 0);
    }
    for (const char *given : {"", "-1", "five", "1.2345", "5.", ".5", "4294967.295", "1e3", "None", " 5"}) {
        SCOPED_TRACE(given);
        fs::path exe = dir / "refused.exe";
        HostResult linked = onefile({"link", (dir / "payload.bin").string(), "-o", exe.string(),
                                     "--interrupt-grace", given});
        EXPECT_EQ(linked.status, 64) << linked.output;
        EXPECT_EQ(linked.output, "onefile: error: --interrupt-grace: the seconds an application may take to end "
                                 "after Ctrl+C or another console event (0 to 4294967, at most three decimals, e.g. "
                                 "5 or 0.5) or none (wait for it), not '" + std::string(given) + "'\n");
        EXPECT_FALSE(fs::exists(exe));
    }
    // build takes it the same way.
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "probe.exe", fs::copy_options::overwrite_existing);
    fs::path built = dir / "built.exe";
    HostResult r = onefile({"build", (dir / "app").string(), "--launch", "probe.exe", "-o", built.string(),
                            "--level", "1", "--interrupt-grace", "none"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(onefile({"list", built.string()}).output.find("interrupt:    grace none:"), std::string::npos);
    HostResult bad = onefile({"build", (dir / "app").string(), "--launch", "probe.exe", "-o",
                              (dir / "bad.exe").string(), "--interrupt-grace", "-3"});
    EXPECT_EQ(bad.status, 64) << bad.output;
    EXPECT_FALSE(fs::exists(dir / "bad.exe"));
}

// A directory where a file belongs, through every door that reads one: one
// error line that says it is a directory.
TEST(List, ADirectoryGivenForAFileIsNamedAsOneAtEveryDoor)
{
    fs::path dir = scratchDirectory("list-directory");
    fs::path folder = dir / "folder";
    fs::create_directories(folder);
    fs::path payload = dir / "payload.bin";
    writeFile(payload, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "probe.exe");
    const std::string shown = folder.string();
    const struct {
        const char *door;
        std::vector<std::string> args;
        std::string piece;
    } cases[] = {
        {"list", {"list", shown}, shown + " is a directory, not a launcher"},
        {"verify", {"verify", shown}, shown + " is a directory, not a launcher"},
        {"extract", {"extract", shown, (dir / "out").string()}, shown + " is a directory, not a launcher"},
        {"link", {"link", shown, "-o", (dir / "linked.exe").string()}, "the payload file " + shown + " is a directory"},
        {"link --icon", {"link", payload.string(), "-o", (dir / "linked.exe").string(), "--icon", shown},
         "the icon file " + shown + " is a directory"},
        {"build --icon",
         {"build", (dir / "app").string(), "--launch", "probe.exe", "-o", (dir / "built.exe").string(), "--icon", shown},
         "the icon file " + shown + " is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.door);
        expectOneErrorLine(onefile(c.args), c.piece);
        std::vector<std::string> asJson = c.args;
        asJson.push_back("--json");
        expectOneErrorLineAndItsObject(onefile(asJson), c.piece);
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "linked.exe"));
    EXPECT_FALSE(fs::exists(dir / "built.exe"));
}
