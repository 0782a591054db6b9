// `onefile verify` and `onefile extract` from the outside: launchers made by
// `build`, hand-made and damaged ones through `link` and the link step, and
// files and links planted in the directory extract writes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/config_block.h"
#include "packer/image/pe_sections.h"
#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

// Returns each line without its newline. Text after the last newline is dropped, so "a\nb\n" and
// "a\nb\nrest" both give two lines, and empty output gives none.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The application every test here packs: a program, nested files, an
// empty file and a non-ASCII name.
fs::path makeApplication(const fs::path &directory)
{
    fs::path app = directory / "app";
    fs::create_directories(app / "data" / "deeper");
    // Overwriting lets a test make the application again in a directory that already holds one.
    fs::copy_file(probeExe(), app / "probe.exe", fs::copy_options::overwrite_existing);
    writeFile(app / "data" / "deeper" / "noise.bin", noiseBytes(200000, 7));
    writeFile(app / "data" / "empty", "");
    writeFile(app / "f\xC3\xBCr.txt", "non-ASCII name");
    return app;
}

// Packs a fresh application as `directory`/app.exe. The spec makes a started launcher unpack into
// `directory`/started, where a test can compare the result with the source files. Options in
// `extra` go after the fixed ones.
fs::path buildLauncher(const fs::path &directory, const std::vector<std::string> &extra = {})
{
    fs::path exe = directory / "app.exe";
    std::vector<std::string> args = {"build", makeApplication(directory).string(), "--launch", "probe.exe", "-o",
                                     exe.string(), "--level", "3", "--unpack-spec", "{PROGRAM_DIR}\\started"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult built = onefile(args);
    // A failed build is recorded without ending the function, since gtest's fatal assertions need
    // a function that returns void. The path is returned either way.
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

// Every regular file below `root`, by its path relative to it.
std::map<std::string, std::string> filesBelow(const fs::path &root)
{
    std::map<std::string, std::string> files;
    // is_regular_file follows links, so the is_symlink test is what keeps a link to a file out of
    // the map. The iterator does not descend into linked directories by default. Empty directories
    // leave no trace in the result.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return files;
}

// Both offsets count from the start of the file. payloadBytes is the length the configuration
// block records, which is what the tests use to count back from the payload's end.
struct Sections {
    size_t config = 0, payload = 0;
    uint64_t payloadBytes = 0;
};

// Finds both sections by name; value() throws when one is missing, which fails the test. The
// payload length is the 8-byte little-endian number at byte 24 of the configuration block, so the
// loop starts at its highest byte.
Sections sectionsOf(const std::string &image)
{
    Sections s;
    s.config = findPeSection(image, ".config").value().fileOffset;
    s.payload = findPeSection(image, ".payload").value().fileOffset;
    for (int i = 7; i >= 0; i--)
        s.payloadBytes = (s.payloadBytes << 8) | (unsigned char)image[s.config + 24 + i];
    return s;
}

TEST(Verify, ASoundLauncherPassesAndEachKindOfDamageIsOneLine)
{
    fs::path dir = scratchDirectory("verify");
    fs::path good = buildLauncher(dir);
    HostResult sound = onefile({"verify", good.string()});
    EXPECT_EQ(sound.status, 0) << sound.output;
    EXPECT_EQ(sound.output, good.string() + ": 1 frame with an index\n" + good.string() + ": sound\n");

    std::string image = readFile(good);
    Sections at = sectionsOf(image);
    auto variant = [&](const std::string &name, const std::string &bytes) {
        fs::path file = dir / name;
        writeFile(file, bytes);
        return file;
    };
    std::string badChecksum = image;
    badChecksum[at.payload + at.payloadBytes - 13] ^= 0x40;  // the frame's last byte: its content checksum
    std::string badTrailer = image;
    patch(badTrailer, at.payload + at.payloadBytes - 8, 12345, 8);
    std::string sharedRemoval = readFile(linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                                                      {"--unpack-spec", "{TEMP}\\shared"}, "shared.exe"));
    // Remove after exit, without the identity such a launcher records.
    patch(sharedRemoval, sectionsOf(sharedRemoval).config + 32, 1, 4);
    std::string climbedRemoval =
        readFile(linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                              {"--unpack-spec", "{TEMP}\\x-{PID}\\..\\shared"}, "climbed.exe"));
    patch(climbedRemoval, sectionsOf(climbedRemoval).config + 32, 1, 4);
    fs::path quick = buildLauncher(dir / "quick", {"--check", "quick"});
    HostResult quickSound = onefile({"verify", quick.string()});
    EXPECT_EQ(quickSound.status, 0) << quickSound.output;
    std::string otherDigest = readFile(quick);
    otherDigest[sectionsOf(otherDigest).config + 40] ^= 0x01;  // the quick check's payload digest
    const std::string program = readFile(probeExe());

    struct Case {
        std::string what;
        fs::path launcher;
        std::vector<std::string> pieces;  // one line each, in order
    } cases[] = {
        {"a damaged content checksum", variant("checksum.exe", badChecksum),
         {"the payload cannot be decoded", "the payload's digest is not the one", "the PE checksum is "}},
        {"a damaged trailer", variant("trailer.exe", badTrailer),
         {"trailer", "the payload's digest is not the one", "the PE checksum is "}},
        {"contents that do not match their CRC-32 and a refused name",
         linkUnreviewed(dir,
                              makePayload(entryBytes("app.exe", programHeaders(), 0x12345678) +
                                          entryBytes("..\\outside.txt", "x") + endMarker()),
                              "{PROGRAM_DIR}\\x", "two.exe"),
         {"entry 'app.exe': the contents' CRC-32 is", "entry '..\\outside.txt': the launcher refuses this name"}},
        {"two names that land on one file",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("a.txt", "1") +
                                               entryBytes("A.TXT", "2") + endMarker()),
                              "{PROGRAM_DIR}\\x", "fold.exe"),
         {"entry 'A.TXT': it lands on the same file as 'a.txt'"}},
        {"bytes after the end marker",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker() + "junk"), "{PROGRAM_DIR}\\x",
                        "junk.exe"),
         {"4 bytes follow the entry stream's end marker"}},
        {"no entry at all", linkUnreviewed(dir, makePayload(endMarker()), "{PROGRAM_DIR}\\x", "empty.exe"), {"no entry"}},
        {"a launch target that is no program",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", "text") + endMarker()), "{PROGRAM_DIR}\\x", "text.exe"),
         {"entry 'app.exe': cannot be the launch target: it is not a Windows program"}},
        {"removal after exit with a shared directory", variant("removal.exe", sharedRemoval),
         {"unique to one start", "leftover directories", "the PE checksum is "}},
        {"removal after exit with a directory that \"..\" makes shared", variant("climbed.exe", climbedRemoval),
         {"unique to one start", "leftover directories", "the PE checksum is "}},
        {"a quick check whose digest is another payload's", variant("digest.exe", otherDigest),
         {"the payload's digest is not the one its configuration holds", "the PE checksum is "}},
        {"a program not made by onefile", probeExe(), {"is not a launcher made by onefile"}},
        {"a stream cut inside an entry",
         linkUnreviewed(dir, makePayload((entryBytes("app.exe", program)).substr(0, 5000)), "{PROGRAM_DIR}\\x",
                        "cut.exe"),
         {"the payload ends before its end marker"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostResult r = onefile({"verify", c.launcher.string()});
        EXPECT_EQ(r.status, 1) << r.output;
        std::vector<std::string> got = lines(r.output);
        ASSERT_EQ(got.size(), c.pieces.size()) << r.output;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].rfind(c.launcher.string() + ": ", 0), 0u) << got[i];
            EXPECT_NE(got[i].find(c.pieces[i]), std::string::npos) << got[i];
        }
    }
}

// File offsets of the parts the damage cases aim at. Sections are keyed by name, so if two shared
// a name only the later one would be kept.
struct PeFacts {
    size_t optional = 0, sectionTable = 0;
    std::map<std::string, std::pair<size_t, size_t>> sections;  // name: raw offset, raw size
};

PeFacts peFacts(const std::string &image)
{
    // Reads a little-endian number of up to 8 bytes, starting from its highest byte. Offsets are
    // not checked against the image's size, so the image must have whole headers.
    auto number = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; i--)
            value = (value << 8) | (unsigned char)image[at + i];
        return (size_t)value;
    };
    PeFacts facts;
    size_t pe = number(0x3C, 4);
    facts.optional = pe + 24;
    // The section table follows the optional header, whose size is stored at pe + 20. The number
    // of sections is at pe + 6, and each section header takes 40 bytes.
    facts.sectionTable = facts.optional + number(pe + 20, 2);
    for (size_t i = 0; i < number(pe + 6, 2); i++) {
        size_t header = facts.sectionTable + 40 * i;
        std::string name = image.substr(header, 8);
        // Names shorter than 8 bytes are padded with zeros, so ".text" is cut to 5 characters.
        // ".payload" fills all 8 and has no zero to find, hence the other branch.
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        // Within a section header the raw offset is at 20 and the raw size at 16, so they are read
        // in the reverse of their file order to fit the pair.
        facts.sections[name] = {number(header + 20, 4), number(header + 16, 4)};
    }
    return facts;
}

// A certificate table as signing tools append it: after the last section,
// named by the fifth data directory, each entry's length counting its
// 8-byte header, then the checksum set again.
std::string signedImage(std::string image, bool setChecksum, size_t tableAt = 0)
{
    PeFacts facts = peFacts(image);
    // The entry's length field says 108, an 8-byte header and 100 bytes of content. Padding to a
    // multiple of 8 then makes the table 112 bytes, the size the directory gives and the one
    // verify is expected to print.
    std::string certificate(8 + 100, '\x5A');
    patch(certificate, 0, (uint32_t)certificate.size(), 4);
    patch(certificate, 4, 0x0200, 2);
    patch(certificate, 6, 0x0002, 2);
    certificate.resize(112, '\0');
    size_t at = tableAt != 0 ? tableAt : image.size();
    // In a 64-bit image the data directories start 112 bytes into the optional header and take 8
    // bytes each, so the fifth is at 112 + 32. Unlike the others it holds a file offset, not an
    // address in memory.
    patch(image, facts.optional + 112 + 8 * 4, (uint32_t)at, 4);
    patch(image, facts.optional + 112 + 8 * 4 + 4, (uint32_t)certificate.size(), 4);
    image += certificate;
    // Has to come last, because the checksum covers both the directory entry and the appended
    // table.
    if (setChecksum)
        setPeChecksum(image);
    return image;
}

// Every part outside the payload is compared with what the link step
// writes for the launcher's configuration and texts: a difference anywhere
// is a line naming the part, and a change made behind the checksum's back
// is found as well as one that leaves it wrong.
TEST(Verify, EveryPartOfTheImageIsWhatTheLinkStepWrites)
{
    fs::path dir = scratchDirectory("verify-image");
    fs::path good = buildLauncher(dir, {"--description", "Described", "--copyright", "(c) Nobody"});
    const std::string image = readFile(good);
    PeFacts facts = peFacts(image);
    auto changed = [&](size_t at, unsigned char flip, bool fixChecksum = true) {
        std::string bytes = image;
        bytes[at] ^= (char)flip;
        if (fixChecksum)
            setPeChecksum(bytes);
        return bytes;
    };
    size_t payloadHeader = 0;
    for (size_t i = 0; i < facts.sections.size(); i++)
        if (image.compare(facts.sectionTable + 40 * i, 8, std::string(".payload", 8)) == 0)
            payloadHeader = facts.sectionTable + 40 * i;
    ASSERT_NE(payloadHeader, 0u);
    size_t text = facts.sections.at(".text").first, resources = facts.sections.at(".rsrc").first;
    size_t config = facts.sections.at(".config").first;
    std::string manifest = image.substr(resources);
    size_t manifestAt = resources + manifest.find("asInvoker");
    ASSERT_NE(manifest.find("asInvoker"), std::string::npos);
    std::string program = makePayload(entryBytes("app.exe", programHeaders()) + endMarker());
    std::string relative = readFile(linkLauncher(dir, program, {"--unpack-spec", "..\\x"}, "relative.exe"));
    std::string unknown = readFile(linkLauncher(dir, program, {"--unpack-spec", "{PROGRAM_DIR}\\{NOPE}"}, "unknown.exe"));
    std::string longer = image + std::string(3, '\0');
    setPeChecksum(longer);
    // A table that starts where it should but does not reach the end, or
    // claims more than the file holds, each behind a checksum set again.
    std::string followed = signedImage(image, false) + std::string(8, '\0');
    setPeChecksum(followed);
    std::string cutTable = signedImage(image, false);
    cutTable.resize(cutTable.size() - 8);
    setPeChecksum(cutTable);

    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> pieces;  // one line each, in order; empty: sound
        int status;
    } cases[] = {
        {"a flip in the entry point", changed(facts.optional + 16, 0x01),
         {"in its optional header (first at byte "}, 1},
        {"a flip in the entry point, checksum left", changed(facts.optional + 16, 0x01, false),
         {"in its optional header", "the PE checksum is "}, 1},
        {"a flip in the .payload section's raw size", changed(payloadHeader + 17, 0x01),
         {"in its section table"}, 1},
        {"a flip in the import directory", changed(facts.optional + 112 + 8, 0x04), {"in its data directories"}, 1},
        {"a flip in the code", changed(text + 100, 0x80), {"in its section .text"}, 1},
        {"a flip in the manifest", changed(manifestAt, 0x20), {"in its resources"}, 1},
        {"a flip in the padding after the block", changed(config + 511, 0x01),
         {"in its padding after the configuration block"}, 1},
        {"a flip in the product name, not the version information's",
         changed(config + configTextsOffset + 2 * std::string("{PROGRAM_DIR}\\started").size() + 2 + 2, 0x01),
         {"in its resources"}, 1},
        {"a file cut just before the resources", image.substr(0, resources), {"the file is cut short: "}, 1},
        {"bytes after the last section", longer, {"3 bytes follow the launcher's last section"}, 1},
        {"a spec that build refuses", unknown, {"{NOPE} is no placeholder"}, 1},
        {"a spec that build warns about", relative, {"the unpack spec does not start with a drive", "1 frame, no index", "sound"}, 0},
        {"a signed launcher", signedImage(image, true), {"1 frame with an index", "sound"}, 0},
        {"a signed launcher whose checksum was not set", signedImage(image, false), {"the PE checksum is "}, 1},
        {"a certificate table that does not follow the last section", signedImage(image, true, resources),
         {"the certificate table (112 bytes at byte "}, 1},
        {"a certificate table with bytes after it", followed,
         {"the certificate table (112 bytes at byte "}, 1},
        {"a certificate table longer than what is left of the file", cutTable,
         {"the certificate table (112 bytes at byte "}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = dir / "changed.exe";
        writeFile(file, c.bytes);
        HostResult r = onefile({"verify", file.string()});
        EXPECT_EQ(r.status, c.status) << r.output;
        std::vector<std::string> got = lines(r.output);
        ASSERT_EQ(got.size(), c.pieces.size()) << r.output;
        for (size_t i = 0; i < got.size(); i++) {
            bool warning = got[i].rfind("onefile: warning: " + file.string() + ": ", 0) == 0;
            EXPECT_TRUE(warning || got[i].rfind(file.string() + ": ", 0) == 0) << got[i];
            EXPECT_NE(got[i].find(c.pieces[i]), std::string::npos) << got[i];
        }
    }
}

// Compares three trees by path and contents: the packed application, what extract writes, and what
// the launcher unpacks when it is run. The later runs then show that only files that differ are
// written.
TEST(Extract, UnpacksWhatAFirstStartUnpacksAndAgainWritesNothing)
{
    fs::path dir = scratchDirectory("extract");
    fs::path exe = buildLauncher(dir);
    fs::path out = dir / "extracted";
    HostResult first = onefile({"extract", exe.string(), out.string()});
    ASSERT_EQ(first.status, 0) << first.output;
    // The four files are those makeApplication creates; changing that function means changing the
    // counts in this test.
    EXPECT_NE(first.output.find(": 4 files written ("), std::string::npos) << first.output;
    EXPECT_EQ(filesBelow(out), filesBelow(dir / "app"));

    RunResult started = runLauncher(exe);
    ASSERT_EQ(started.exitCode, 0u) << started.out << started.err;
    EXPECT_EQ(filesBelow(dir / "started"), filesBelow(out)) << "the launcher's own first start";

    HostResult again = onefile({"extract", exe.string(), out.string()});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(": 0 files written (0 bytes), 4 already in place"), std::string::npos)
        << again.output;
    // The damaged file is the one that should be empty, so mending it counts as one file written
    // but 0 bytes.
    writeFile(out / "data" / "empty", "changed");
    HostResult mended = onefile({"extract", exe.string(), out.string()});
    EXPECT_NE(mended.output.find(": 1 file written (0 bytes), 3 already in place"), std::string::npos)
        << mended.output;
    EXPECT_EQ(readFile(out / "data" / "empty"), "");
}

// The links stand where the application has a file (the non-ASCII name) and a directory (data). A
// link in place of a file is replaced, while a link in place of a directory stops the extraction.
TEST(Extract, NeverWritesThroughALinkInItsDirectoryAndRefusesADamagedLauncher)
{
    fs::path dir = scratchDirectory("extract-links");
    fs::path exe = buildLauncher(dir);
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    writeFile(outside / "kept.txt", "outside, kept");

    fs::path withFileLink = dir / "file-link";
    fs::create_directories(withFileLink);
    fs::create_symlink(outside / "kept.txt", withFileLink / "f\xC3\xBCr.txt");
    HostResult replaced = onefile({"extract", exe.string(), withFileLink.string()});
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_FALSE(fs::is_symlink(withFileLink / "f\xC3\xBCr.txt"));
    EXPECT_EQ(readFile(withFileLink / "f\xC3\xBCr.txt"), "non-ASCII name");
    // If the file had been written through the link, the text would have landed here and the link
    // would still exist.
    EXPECT_EQ(readFile(outside / "kept.txt"), "outside, kept");

    fs::path withDirectoryLink = dir / "directory-link";
    fs::create_directories(withDirectoryLink);
    // The payload has files below data, so following this link would create them in `outside`. The
    // comparison further down shows that nothing was added there.
    fs::create_directory_symlink(outside, withDirectoryLink / "data");
    HostResult refused = onefile({"extract", exe.string(), withDirectoryLink.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("onefile: error: refusing to unpack through"), std::string::npos)
        << refused.output;
    EXPECT_EQ(filesBelow(outside), (std::map<std::string, std::string>{{"kept.txt", "outside, kept"}}));

    // The stored CRC-32 does not fit the contents. The extraction must fail before the target
    // directory is made, so the check has to come ahead of any writing.
    fs::path damaged = linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders(), 0x12345678) + endMarker()),
                                      "{PROGRAM_DIR}\\x", "damaged.exe");
    HostResult notExtracted = onefile({"extract", damaged.string(), (dir / "nothing").string()});
    EXPECT_EQ(notExtracted.status, 1);
    EXPECT_NE(notExtracted.output.find("nothing was extracted: 1 problem in"), std::string::npos)
        << notExtracted.output;
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

// What a first start would refuse midway, a link or a file where a
// directory goes or a directory where a file goes, is refused before the
// first file is written, whichever entry meets it.
TEST(Extract, WhatItWouldRefuseOnTheWayIsRefusedBeforeItWritesAnything)
{
    fs::path dir = scratchDirectory("extract-refused-first");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("data.txt", "d") +
                                                 entryBytes("sub\\deeper\\x.txt", "x") + endMarker()),
                                {"--unpack-spec", "{PROGRAM_DIR}\\x"});
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const struct {
        const char *what;
        std::string planted;  // below DIR
        void (*plant)(const fs::path &at, const fs::path &outside);
        std::string line;     // DIR stands for the directory
    } cases[] = {
        {"a directory that is a symbolic link", "sub",
         [](const fs::path &at, const fs::path &to) { fs::create_directory_symlink(to, at); },
         "refusing to unpack through DIR/sub, a link"},
        {"a link to nothing", "sub", [](const fs::path &at, const fs::path &to) { fs::create_symlink(to / "none", at); },
         "refusing to unpack through DIR/sub, a link"},
        {"a plain file where a directory goes", "sub", [](const fs::path &at, const fs::path &) { writeFile(at, "f"); },
         "refusing to unpack through DIR/sub, which is not a directory"},
        {"a file deeper down", "sub/deeper",
         [](const fs::path &at, const fs::path &) {
             fs::create_directories(at.parent_path());
             writeFile(at, "f");
         },
         "refusing to unpack through DIR/sub/deeper, which is not a directory"},
        {"a directory where a file goes", "data.txt",
         [](const fs::path &at, const fs::path &) { fs::create_directories(at); },
         "cannot write DIR/data.txt: a directory stands there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path into = dir / "into";
        fs::remove_all(into);
        fs::create_directories(into);
        c.plant(into / c.planted, outside);
        HostResult r = onefile({"extract", exe.string(), into.string()});
        EXPECT_EQ(r.status, 1);
        std::string line = c.line;
        line.replace(line.find("DIR"), 3, into.string());
        EXPECT_EQ(r.output, "onefile: error: " + line + "\n");
        EXPECT_FALSE(fs::exists(into / "app.exe")) << "written before the refusal";
        size_t left = 0;
        for (auto entry = fs::recursive_directory_iterator(into); entry != fs::recursive_directory_iterator(); ++entry)
            left++;
        EXPECT_EQ(left, c.planted == "sub/deeper" ? 2u : 1u) << "only what was planted";
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A file in DIR may have other names (a hard link) outside it: extract
// replaces it as a first start does, under its name, and the other names
// keep what they held.
TEST(Extract, AFileWithOtherNamesIsReplacedAndTheOtherNamesKeepTheirContents)
{
    fs::path dir = scratchDirectory("extract-hard-link");
    fs::path exe = buildLauncher(dir);
    fs::path out = dir / "x";
    fs::create_directories(out);
    writeFile(out / "probe.exe", "other");
    // Both names share one file, so writing into it in place would change `keep` too. A link count
    // of 1 at the end shows that probe.exe has become a separate file.
    fs::create_hard_link(out / "probe.exe", dir / "keep");
    HostResult extracted = onefile({"extract", exe.string(), out.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(readFile(dir / "keep"), "other");
    // Compared with EXPECT_TRUE so that a failure does not print two whole programs.
    EXPECT_TRUE(readFile(out / "probe.exe") == readFile(probeExe()));
    EXPECT_EQ(fs::hard_link_count(dir / "keep"), 1u);
}

// A full file system: the old file stays whole, what the extraction made
// for the entry goes, and the message gives the system's reason.
TEST(Extract, AWriteThatFailsLeavesTheOldFileAndRemovesWhatItMade)
{
    fs::path dir = scratchDirectory("extract-full");
    fs::path small = dir / "small";
    reliability::SmallFilesystem filesystem(small, 8 << 20);
    // Where the small file system cannot be mounted the test is skipped with the reason, not
    // failed.
    if (!filesystem.mounted())
        GTEST_SKIP() << filesystem.reason();
    // Each big file takes more than a third of the room: two fit, not three.
    size_t room = (size_t)fs::space(small).available, share = room * 2 / 5;
    std::string big = noiseBytes(share, 11), more = noiseBytes(share, 12);
    // Entries are written in stream order: app.exe and big.bin fit, and more.bin is the one that
    // fails. Its two new directory levels are there to show that they are removed again.
    std::string program = programHeaders("new");
    std::string stream = entryBytes("app.exe", program) + entryBytes("big.bin", big) +
                         entryBytes("new\\deeper\\more.bin", more) + endMarker();
    fs::path exe = linkLauncher(dir, makePayload(stream, 1), {"--unpack-spec", "{PROGRAM_DIR}\\x"});
    writeFile(small / "app.exe", programHeaders("old, good"));
    // The filler takes 2/5 of the room and big.bin another 2/5, so more.bin would bring the total
    // to 6/5.
    writeFile(small / "filler", noiseBytes(share, 13));
    HostResult full = onefile({"extract", exe.string(), small.string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.output, "onefile: error: cannot write " + (small / "new" / "deeper" / "more.bin").string() +
                               ": No space left on device\n");
    EXPECT_TRUE(readFile(small / "app.exe") == program) << "written whole before the disk was full";
    EXPECT_TRUE(readFile(small / "big.bin") == big);
    EXPECT_FALSE(fs::exists(small / "new")) << "the directories made for the failed file are gone";
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(small))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"app.exe", "big.bin", "filler"})) << "no temporary file is left";

    // The old file of the failing entry itself stays as it was.
    writeFile(small / "big.bin", "old, good");
    // With the filler now at 4/5 of the room, big.bin itself no longer fits. Its old text can
    // survive only if the new contents are not written over it directly.
    writeFile(small / "filler", noiseBytes(share * 2, 13));
    HostResult again = onefile({"extract", exe.string(), small.string()});
    EXPECT_EQ(again.output, "onefile: error: cannot write " + (small / "big.bin").string() +
                                ": No space left on device\n");
    EXPECT_EQ(readFile(small / "big.bin"), "old, good");
}

// Where DIR cannot be made, the message says why, as the system does.
TEST(Extract, ADirectoryThatCannotBeMadeIsRefusedWithTheSystemsReason)
{
    fs::path dir = scratchDirectory("extract-no-directory");
    fs::path exe = buildLauncher(dir);
    // This one file stands in the way in both cases: as DIR itself, and as the parent of DIR. The
    // system gives a different reason for each.
    writeFile(dir / "plain", "a file");
    struct {
        const char *what;
        fs::path directory;
        std::string line;
    } cases[] = {
        {"DIR is a file", dir / "plain", "cannot make the directory " + (dir / "plain").string() + ": File exists"},
        {"a level of DIR is a file", dir / "plain" / "below",
         "cannot make the directory " + (dir / "plain" / "below").string() + ": Not a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostResult r = onefile({"extract", exe.string(), c.directory.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "onefile: error: " + c.line + "\n");
        // Checked after each case, so that a failed attempt to make the directory cannot have
        // removed or replaced the file.
        EXPECT_EQ(readFile(dir / "plain"), "a file");
    }
}

}  // namespace
