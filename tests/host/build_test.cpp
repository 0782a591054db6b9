// `onefile build`: what goes into the payload, read back by the launcher's
// own stream reader under Wine and by the host's zstd; frames from another
// encoder; damage; and the names the packer must refuse.
#define ZSTD_STATIC_LINKING_ONLY  // frame headers
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>

#include "packer/payload/entry_stream.h"
#include "packer/payload/payload_writer.h"
#include "packer/host/utf16.h"
#include "tests/host/harness.h"
#include "tests/noise_bytes.h"
#include "tests/payload_bytes.h"

using namespace harness;

namespace {

// The CRC-32 as zlib counts it, over the whole string in one call; an empty string gives 0. zlib
// takes the length as a 32-bit uInt, so the string must stay below 4 GiB.
uint32_t crcOf(const std::string &bytes)
{
    return (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

// Four bytes that make `prefix` followed by them have a CRC-32 of 0: the
// register is run backwards from its final value through four steps.
std::string withZeroCrc(const std::string &prefix)
{
    // The usual byte table of the reflected CRC-32: entry n is what a register holding n becomes
    // after eight one-bit shifts. It is needed here because zlib only runs the register forwards,
    // and the search below has to look entries up by their top byte.
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // A CRC-32 is the complement of the final register, so a CRC of 0 needs a register of all
    // ones. The loop starts from that value and finds the register that reaches it by way of four
    // zero bytes.
    uint32_t c = 0xFFFFFFFFu;
    for (int step = 0; step < 4; step++) {
        // A forward step is table[low byte of c ^ input] ^ (c >> 8). The shifted part has a zero
        // top byte, so the result's top byte comes from the table entry alone. The 256 top bytes
        // are all different, so exactly one j fits and the search ends within the table.
        uint32_t j = 0;
        while ((table[j] >> 24) != (c >> 24))
            j++;
        // Undoes the step: taking the entry out leaves the old register's upper three bytes,
        // shifted down, and j is its low byte when the input byte was zero.
        c = ((c ^ table[j]) << 8) | j;
    }
    // ~crcOf(prefix) is the register after the prefix. Input bytes are xored into the register, so
    // four bytes equal to the difference between that register and the wanted one have the same
    // effect as starting from the wanted one and feeding zeros.
    uint32_t patch = c ^ ~crcOf(prefix);
    std::string bytes = prefix;
    // Low byte first, because the reflected CRC takes the first input byte into the register's
    // lowest eight bits. In another order the result would not be 0.
    for (int i = 0; i < 4; i++)
        bytes += (char)((patch >> (8 * i)) & 0xFF);
    return bytes;
}

// The Windows test program lies in the directory `windows` beside the tools directory.
// ONEFILE_TOOLS_DIR must not end in a slash, since parent_path() would then drop just that slash
// and stay in the tools directory.
fs::path windowsTestsExe() { return fs::path(ONEFILE_TOOLS_DIR).parent_path() / "windows" / "windows_tests.exe"; }

// What one run of the launcher's reader gave. On damage the decode message arrives as the last of
// `lines`, in place of "end", and `exitCode` is 2; `err` is there for the failure messages of the
// tests.
struct Listing {
    uint32_t exitCode = 0;
    std::vector<std::string> lines;  // "name size stored-checksum crc-of-contents", then "end"
    std::string err;
};

// The payload file's entries as the launcher's reader delivers them.
Listing readWithLauncherReader(const fs::path &payloadFile)
{
    // The Windows test program runs one scenario instead of its tests when ONEFILE_SCENARIO names
    // it. The payload's path goes through the environment as a Windows path, and the program's own
    // path is quoted in the command line so that a space in it does not split it.
    RunSpec spec;
    spec.program = windowsPath(windowsTestsExe());
    spec.commandLine = "\"" + spec.program + "\"";
    spec.env = {{"ONEFILE_SCENARIO", "listPayloadFile"}, {"ONEFILE_PAYLOAD_FILE", windowsPath(payloadFile)}};
    RunResult run = runWindows(spec);
    Listing listing;
    listing.exitCode = run.exitCode;
    listing.err = run.err;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // The program may end its lines with CR LF, while getline cuts at the LF alone. Without
        // dropping the CR no line would equal one made by listingLine().
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        listing.lines.push_back(line);
    }
    return listing;
}

std::string hex8(uint32_t value)
{
    // Eight digits and the terminator fit with room to spare. The leading zeros matter: listing
    // lines are compared as text, so a checksum of 1 has to read 00000001.
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string listingLine(const std::string &name, const std::string &contents, uint32_t stored)
{
    // The size and the last field are worked out from the contents, while `stored` is what the
    // entry is expected to carry. The two checksums can differ: for an empty file they are
    // 00000001 and 00000000.
    return name + " " + std::to_string(contents.size()) + " " + hex8(stored) + " " + hex8(crcOf(contents));
}

std::string listingLine(const std::string &name, const std::string &contents)
{
    // For entries made by the packer, whose stored checksum follows from the contents through
    // storedChecksum(). Streams put together by hand name theirs with the other overload.
    return listingLine(name, contents, storedChecksum(crcOf(contents)));
}

const char decodeMessage[] = "Error, couldn't decode attached data.";

// One entry as decodePayload() reads it from the stream. `size` and `checksum` are the stored
// fields, not values worked out from `contents`, so that a test can compare them with the real
// ones.
struct Entry {
    std::u16string name;
    uint64_t size = 0;
    uint32_t checksum = 0;
    std::string contents;
};

// One of the entry stream's frames: where it starts in the payload, its
// length and its header.
struct StreamFrame {
    size_t at = 0, size = 0;
    ZSTD_frameHeader header = {};
};

// `frames` describes how the compressed side is divided, `entries` what the joined decompressed
// stream says. `streamSize` counts all decompressed bytes, end marker included, and so can be held
// against the sizes that the frames declare.
struct DecodedPayload {
    std::vector<Entry> entries;
    std::vector<StreamFrame> frames;
    uint64_t streamSize = 0;
};

uint64_t littleEndian(const std::string &bytes, size_t at, int count)
{
    // Goes from the highest byte down, so that each step shifts what is there up by eight bits:
    // the bytes 34 12 give 0x12, then 0x1234. `count` may be at most 8. at() throws when the field
    // runs past the end, so a stream cut short fails the test instead of reading outside the
    // string.
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes.at(at + i);
    return value;
}

// The frames between the payload's header and its trailer, one after
// another: the index's skippable frame first, then the entry stream's.
std::vector<StreamFrame> streamFrames(const std::string &payload)
{
    std::vector<StreamFrame> frames;
    // The last 12 bytes are the trailer: four zero bytes and an eight-byte number. They are no
    // frame and must stay outside the walk, which also starts behind the three header bytes. A
    // payload shorter than the trailer would make this unsigned subtraction wrap.
    size_t end = payload.size() - 12;
    for (size_t at = 3; at < end;) {
        StreamFrame frame;
        frame.at = at;
        // zstd finds the end of a frame from its block headers without decompressing it, and
        // handles skippable frames as well. An error leaves no length to step over, so the walk
        // stops there and returns the frames found so far.
        frame.size = ZSTD_findFrameCompressedSize(payload.data() + at, end - at);
        if (ZSTD_isError(frame.size)) {
            ADD_FAILURE() << "no whole frame at " << at;
            break;
        }
        // Zero means that the header was read whole; a positive result would be the number of
        // bytes zstd still wants. The frame type that decides the next step is valid only then.
        EXPECT_EQ(ZSTD_getFrameHeader(&frame.header, payload.data() + at, frame.size), 0u);
        if (frame.header.frameType == ZSTD_frame)
            frames.push_back(frame);
        else
            EXPECT_EQ(at, 3u) << "a skippable frame other than the index";
        at += frame.size;
    }
    return frames;
}

// Takes the payload apart with the host's zstd and default decoder limits,
// checking its outer layout on the way.
DecodedPayload decodePayload(const std::string &payload)
{
    DecodedPayload decoded;
    EXPECT_EQ(payload.substr(0, 3), "ZQY");
    // 15 is the three header bytes and the twelve trailer bytes. With 100 bytes of frames the
    // zeros stand at 103 to 106 and the number at 107; its value is its own offset, 107, and the
    // payload is 115 bytes long.
    size_t frameSize = payload.size() - 15;
    decoded.frames = streamFrames(payload);
    EXPECT_EQ(payload.substr(3 + frameSize, 4), std::string(4, '\0'));
    EXPECT_EQ(littleEndian(payload, 7 + frameSize, 8), 7 + frameSize);

    std::string stream;
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {payload.data() + 3, frameSize, 0};
    std::string window(ZSTD_DStreamOutSize(), '\0');
    // Starts at 1 so that a payload without any frame bytes, for which the loop does not run,
    // fails the check for 0 below.
    size_t left = 1;
    while (input.pos < input.size) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        // One decoder runs through all the frames: it skips the index's frame and goes on with the
        // next one after each end. The result is 0 once a frame is fully decoded and handed out,
        // so the last result tells whether the final frame was whole.
        left = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(left)) {
            ADD_FAILURE() << ZSTD_getErrorName(left);
            break;
        }
        stream.append(window.data(), output.pos);
    }
    ZSTD_freeDCtx(decoder);
    EXPECT_EQ(left, 0u);
    decoded.streamSize = stream.size();

    size_t at = 0;
    for (;;) {
        Entry entry;
        // A name is UTF-16 units up to a zero unit. The loop leaves `at` on that zero, and the
        // step after it passes it. A name without units is the end marker, which has no size,
        // checksum or contents behind it.
        for (uint16_t unit; (unit = (uint16_t)littleEndian(stream, at, 2)) != 0; at += 2)
            entry.name += (char16_t)unit;
        at += 2;
        if (entry.name.empty())
            break;
        entry.size = littleEndian(stream, at, 8);
        entry.checksum = (uint32_t)littleEndian(stream, at + 8, 4);
        // The contents follow the eight-byte size and the four-byte checksum. substr() gives fewer
        // bytes when the stream ends early; the next read through at() then throws, so a short
        // last entry does not pass unnoticed.
        entry.contents = stream.substr(at + 12, entry.size);
        at += 12 + entry.size;
        decoded.entries.push_back(entry);
    }
    EXPECT_EQ(at, stream.size()) << "bytes after the end marker";
    return decoded;
}

struct Built {
    HostResult result;
    fs::path exe;
    fs::path payloadFile;
};

// Runs `onefile build` with the output and the kept payload under fixed names in `out`, so a later
// build into the same directory replaces both. The status is handed back unchecked because the
// refusal tests expect a failure; other callers must check it before they read the files.
Built buildApp(const fs::path &app, const fs::path &out, const std::string &launch,
               const std::vector<std::string> &extra = {})
{
    Built built;
    built.exe = out / "app.exe";
    built.payloadFile = out / "payload.bin";
    std::vector<std::string> args = {"build", app.string(), "--launch", launch, "-o", built.exe.string(),
                                     "--keep-payload", built.payloadFile.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    built.result = onefile(args);
    return built;
}

// An application with what a packer gets wrong: nesting, a file larger than
// the reader's window, an empty file, contents whose CRC-32 is 0, names
// outside ASCII and outside the BMP, links, and things that are not files.
struct SampleApp {
    fs::path dir;
    std::vector<std::pair<std::string, std::string>> files;  // in payload order
};

SampleApp makeSampleApp(const fs::path &dir)
{
    SampleApp app;
    app.dir = dir;
    // Noise hardly compresses, so the blocks keep about the size of their contents. The 300000
    // bytes of noise in `big`, followed by 200000 equal bytes, spread the stream over several zstd
    // blocks, which the damage test needs, and give it both kinds of data.
    std::string exe = programHeaders(noiseBytes(5000, 1));
    std::string big = noiseBytes(300000, 2) + std::string(200000, 'x');
    std::string zeroCrc = withZeroCrc("contents whose CRC-32 is zero");
    // Launch target first, then by UTF-16 units: 'B' < 'a' < 'l' < 'z' <
    // U+00FC < the surrogates of U+1F600.
    app.files = {
        {"bin\\app.exe", exe},
        {"Bundle.dat", big},
        {"a.txt", "hello\n"},
        {"bin\\app.exe.link", exe},
        {"empty", ""},
        {"lib\\deep\\er\\data.bin", noiseBytes(1000, 3)},
        {"zero-crc", zeroCrc},
        {"\xC3\xBCnicode\\f\xC3\xBCr.txt", "non-ASCII name"},
        {"\xF0\x9F\x98\x80.txt", "outside the BMP"},
    };
    for (const auto &[name, contents] : app.files) {
        // Names in `files` are entry names with backslashes. On the host a backslash would be part
        // of a file's name, so they are turned into directories here.
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // The link is made below instead of being written as a file. Its expected contents in
        // `files` are those of app.exe, so a packer that skipped links or stored them as links
        // would fail the listing.
        if (relative != "bin/app.exe.link")
            writeFile(dir / relative, contents);
    }
    fs::create_symlink("app.exe", dir / "bin" / "app.exe.link");
    fs::create_directory(dir / "empty-dir");                          // no entry
    return app;
}

std::vector<std::string> expectedListing(const SampleApp &app)
{
    // The lines that the launcher's reader prints when nothing is wrong: one per entry in payload
    // order, then "end". Comparing the whole list therefore also checks the order and that nothing
    // was added.
    std::vector<std::string> lines;
    for (const auto &[name, contents] : app.files)
        lines.push_back(listingLine(name, contents));
    lines.push_back("end");
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(Build, TheLauncherReaderGetsEveryFileBackLaunchTargetFirst)
{
    fs::path dir = scratchDirectory("build-round-trip");
    SampleApp app = makeSampleApp(dir / "app");
    // Makes sure that withZeroCrc() did its work. Index 6 is "zero-crc" in the list of
    // makeSampleApp(); with another CRC there the special case would go untested while the listing
    // still matched.
    ASSERT_EQ(crcOf(app.files[6].second), 0u);
    for (const char *level : {"1", "", "22"}) {
        SCOPED_TRACE(std::string("level ") + (*level ? level : "default"));
        std::vector<std::string> extra;
        if (*level)
            extra = {"--level", level};
        // The launch target is given with a leading "./" and a doubled slash on purpose. The
        // listing expects it as bin\app.exe in first place, so the packer has to reduce the
        // spelling before it compares it with the files it found.
        Built built = buildApp(app.dir, dir, "./bin//app.exe", extra);
        ASSERT_EQ(built.result.status, 0) << built.result.output;

        Listing listing = readWithLauncherReader(built.payloadFile);
        EXPECT_EQ(listing.exitCode, 0u) << listing.err;
        EXPECT_EQ(listing.lines, expectedListing(app));

        std::string payload = readFile(built.payloadFile);
        // The kept payload must occur in the launcher byte for byte. That makes the reader's
        // listing, which was taken from the payload file, count for the launcher too.
        EXPECT_NE(readFile(built.exe).find(payload), std::string::npos) << "the payload is not linked unchanged";
    }
}

TEST(Build, ThePayloadHoldsExactNamesSizesChecksumsAndContents)
{
    fs::path dir = scratchDirectory("build-layout");
    SampleApp app = makeSampleApp(dir / "app");
    Built built = buildApp(app.dir, dir, "bin/app.exe");
    ASSERT_EQ(built.result.status, 0) << built.result.output;
    DecodedPayload decoded = decodePayload(readFile(built.payloadFile));
    ASSERT_EQ(decoded.entries.size(), app.files.size());
    for (size_t i = 0; i < app.files.size(); i++) {
        // Goes by index, not by name: the entries have to stand in the order of `app.files`, so a
        // wrong order shows up as wrong names and contents here.
        const auto &[name, contents] = app.files[i];
        SCOPED_TRACE(name);
        EXPECT_TRUE(decoded.entries[i].name == utf8ToUtf16(name).value());
        EXPECT_EQ(decoded.entries[i].size, contents.size());
        EXPECT_TRUE(decoded.entries[i].contents == contents);
        // A CRC of 0 is stored as 1, so that the file is written when it is
        // missing: the launcher's checksum of a missing or empty file is 0.
        uint32_t crc = crcOf(contents);
        EXPECT_EQ(decoded.entries[i].checksum, crc == 0 ? 1u : crc);
    }
    // U+1F600 is the last entry because the order goes by UTF-16 units. It takes two of them, D83D
    // and DE00; a conversion that cut the code point to 16 bits would give the single unit F600.
    const Entry &beyondTheBmp = decoded.entries.back();
    EXPECT_EQ(beyondTheBmp.name.substr(0, 2), std::u16string({(char16_t)0xD83D, (char16_t)0xDE00}));
    EXPECT_EQ(decoded.entries[4].checksum, 1u);  // empty
    // Adding the declared sizes also shows that each frame declares one: zstd reports an unknown
    // size as a value close to 2^64, which would make the sum miss the length of the stream.
    uint64_t contentSizes = 0;
    for (const StreamFrame &frame : decoded.frames) {
        EXPECT_TRUE(frame.header.checksumFlag) << "the launcher checks each frame's checksum at its end";
        contentSizes += frame.header.frameContentSize;
    }
    EXPECT_EQ(contentSizes, decoded.streamSize);
}

TEST(Build, TheSameApplicationGivesTheSameBytes)
{
    fs::path dir = scratchDirectory("build-repeat");
    SampleApp app = makeSampleApp(dir / "app");
    // The two builds differ in their output directory alone, so a payload that held a path, a time
    // or anything else of the single run would differ between them. `buildApp` keeps the payloads
    // under the same name, hence the separate directories.
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    Built first = buildApp(app.dir, dir / "first", "bin/app.exe");
    Built second = buildApp(app.dir, dir / "second", "bin/app.exe");
    ASSERT_EQ(first.result.status, 0) << first.result.output;
    ASSERT_EQ(second.result.status, 0) << second.result.output;
    EXPECT_TRUE(readFile(first.payloadFile) == readFile(second.payloadFile));
}

TEST(Build, TheWindowIsTheSmallestPowerOfTwoHoldingTheStreamUpToTheChosenLargest)
{
    // The pairs sit on both sides of each power of two: 1024 bytes fit a window of 2^10, while
    // 1025 need 2^11. The smallest log is 10 even for an empty stream, and past `maxLog` the limit
    // wins, as for 2^22 + 1 bytes, which would need 23 but get 22.
    struct {
        uint64_t streamSize;
        int maxLog;
        int log;
    } cases[] = {{0, 22, 10},
                 {2, 22, 10},
                 {1024, 22, 10},
                 {1025, 22, 11},
                 {1 << 20, 22, 20},
                 {(1 << 20) + 1, 22, 21},
                 {(uint64_t)1 << 22, 22, 22},
                 {((uint64_t)1 << 22) + 1, 22, 22},
                 {(uint64_t)1 << 40, 22, 22},
                 {(uint64_t)1 << 27, 27, 27},
                 {((uint64_t)1 << 27) + 1, 27, 27},
                 {(uint64_t)1 << 40, 27, 27},
                 {5000, 10, 10}};
    for (auto c : cases)
        EXPECT_EQ(payloadWindowLog(c.streamSize, c.maxLog), c.log) << c.streamSize << " up to 2^" << c.maxLog;
    // 5 MiB would need a log of 23, so the result is the default limit itself when no limit is
    // passed.
    EXPECT_EQ(payloadWindowLog(5 << 20), defaultMaxWindowLog);

    fs::path dir = scratchDirectory("build-window-option");
    writeFile(dir / "app" / "app.exe", programHeaders());
    // The first values outside the range on either side, 9 and 28. The error has to come before
    // the output is created, which the last check of the loop looks at.
    for (const char *bad : {"9", "28"}) {
        HostResult r = onefile({"build", (dir / "app").string(), "--launch", "app.exe", "-o",
                                (dir / "out.exe").string(), "--window-log", bad});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find("--window-log must be between 10 and 27"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

TEST(Build, TheFrameDeclaresNoMoreWindowThanTheStreamNeedsAndNeverAboveTheDecoderLimit)
{
    fs::path dir = scratchDirectory("build-window");
    struct {
        const char *what;
        size_t fileSize;
        int maxLog;
    } cases[] = {{"tiny", 400, 22},
                 {"a few windows", 700000, 22},
                 {"above the default largest window", (5 << 20) + 12345, 22},
                 {"above the decoder's limit", ((size_t)1 << 27) + (5 << 20), 27}};
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        fs::path app = dir / c.what;
        // Repeating one 64 KiB piece of noise makes a file of the wanted size that still
        // compresses well at level 1, which matters for the case of 133 MiB. The program headers
        // go in last, over the first bytes, because the launch target has to be a Windows program;
        // the size does not change.
        std::string contents = noiseBytes(1 << 16, 4);
        std::string file;
        while (file.size() < c.fileSize)
            file += contents;
        file.resize(c.fileSize);
        file.replace(0, programHeaders().size(), programHeaders());
        writeFile(app / "app.exe", file);
        file.clear();
        Built built = buildApp(app, dir, "app.exe", {"--level", "1", "--window-log", std::to_string(c.maxLog)});
        ASSERT_EQ(built.result.status, 0) << built.result.output;
        std::string payload = readFile(built.payloadFile);
        std::vector<StreamFrame> frames = streamFrames(payload);
        ASSERT_EQ(frames.size(), 1u) << "one entry, one frame";
        const ZSTD_frameHeader &header = frames[0].header;
        // "app.exe" is seven units and its zero, 16 bytes; size and checksum take 12 and the end
        // marker 2. The tiny case therefore has a stream of 400 + 30 = 430 bytes.
        uint64_t streamSize = 2 * 8 + 12 + c.fileSize + 2;  // "app.exe", its fields, the end marker
        EXPECT_EQ(header.frameContentSize, streamSize);
        // The lower bound lets the decoder look back over the whole stream, or over the largest
        // window allowed; the upper one keeps its memory small. For 700000 bytes the stream is
        // 700030 bytes, so a window between that and 2^20 = 1048576 passes. Above the limit both
        // bounds meet and the window must be exactly 2^22 or 2^27.
        EXPECT_GE(header.windowSize, std::min<uint64_t>(streamSize, (uint64_t)1 << c.maxLog));
        EXPECT_LE(header.windowSize, (uint64_t)1 << payloadWindowLog(streamSize, c.maxLog));
        EXPECT_LE(header.windowSize, (uint64_t)1 << c.maxLog);
        // The frame has to reach up to the trailer, with no padding or further bytes between them.
        EXPECT_EQ(frames[0].at + frames[0].size, payload.size() - 12);
        fs::remove_all(app);
        fs::remove(built.payloadFile);
        fs::remove(built.exe);
    }
}

// ---------------------------------------------------------------------------
// Frames from another encoder, and damage, through the launcher's reader.

namespace {

// Put together by hand, so that the frames around it can come from any encoder and be cut at known
// places. sampleListing() repeats the same names, sizes and noise seeds; change both together.
std::string sampleStream()
{
    return entryBytes("app.exe", programHeaders(noiseBytes(200000, 5))) + entryBytes("data\\b.bin", noiseBytes(150000, 6)) +
           entryBytes("empty", "", 1) + endMarker();
}

std::vector<std::string> sampleListing()
{
    // The empty entry carries 1 as its stored checksum and has a CRC of 0, so its line needs the
    // overload that takes the stored value.
    return {listingLine("app.exe", programHeaders(noiseBytes(200000, 5))), listingLine("data\\b.bin", noiseBytes(150000, 6)),
            listingLine("empty", "", 1), "end"};
}

std::string payloadAround(const std::string &frame) { return payload_bytes::attached(frame); }

// The zstd command line; from a pipe, so that it does not know the size and
// keeps the window it is asked for.
std::string cliFrame(const fs::path &dir, const std::string &stream, const std::string &options)
{
    // The stream and the frame go through the files `stream` and `frame` in `dir`, replaced by
    // each call. The path is put into the shell command in single quotes and so must not hold one
    // itself. --no-check leaves out the frame checksum, so the reader has to accept frames without
    // it.
    writeFile(dir / "stream", stream);
    std::string command = "zstd -q -c --no-check " + options + " < '" + (dir / "stream").string() + "' > '" +
                          (dir / "frame").string() + "'";
    HostResult result = runHost({"sh", "-c", command});
    EXPECT_EQ(result.status, 0) << result.output;
    return readFile(dir / "frame");
}

uint64_t declaredWindow(const std::string &frame)
{
    // Reads the header alone, without decoding, so it also works for frames whose window is larger
    // than a decoder would accept.
    ZSTD_frameHeader header;
    EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    return header.windowSize;
}

}  // namespace

TEST(Build, FramesFromTheZstdCommandLineReadLikeOursUpToTheWindowLimit)
{
    // A window of 0 in the table means that the declared window is not checked for that row. The
    // stream has only about 350 KB, so a refusal rests on the window the frame declares, not on
    // how far back its matches reach: 2^27 passes and 2^28 does not.
    fs::path dir = scratchDirectory("build-cli-frames");
    std::string stream = sampleStream();
    struct {
        const char *options;
        uint64_t window;  // declared by the frame
        bool accepted;
    } cases[] = {
        {"-1", 0, true},
        {"-3", 0, true},
        {"-19", 0, true},
        {"--ultra -22", 0, true},
        {"--long=27", (uint64_t)1 << 27, true},
        {"--long=28", (uint64_t)1 << 28, false},
        {"-3 --zstd=wlog=29", (uint64_t)1 << 29, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.options);
        std::string frame = cliFrame(dir, stream, c.options);
        if (c.window != 0) {
            ASSERT_EQ(declaredWindow(frame), c.window);
        }
        writeFile(dir / "payload.bin", payloadAround(frame));
        Listing listing = readWithLauncherReader(dir / "payload.bin");
        if (c.accepted) {
            EXPECT_EQ(listing.exitCode, 0u) << listing.err;
            EXPECT_EQ(listing.lines, sampleListing());
        } else {
            // A frame over the limit is turned down at its header, so no entry comes out before
            // the message, unlike with the damage in the tests below.
            EXPECT_EQ(listing.exitCode, 2u);
            EXPECT_EQ(listing.lines, std::vector<std::string>{decodeMessage});
        }
    }
}

// Repeats from more than 16 MiB back, in a frame whose window holds them:
// zstd would decode such blocks with its prefetching decoder, which the
// launcher's build leaves out, so the plain one must read them exactly.
TEST(Build, RepeatsFromMoreThan16MiBBackReadExactly)
{
    fs::path dir = scratchDirectory("build-far-repeats");
    std::string program = programHeaders(noiseBytes(1000, 11));
    std::string repeated = noiseBytes(1 << 20, 12);
    // The second copy starts 1 + 20 = 21 MiB after the first, beyond the 16 MiB in question and
    // inside the window of 2^27 that --long=27 gives.
    std::string far = repeated + noiseBytes(20 << 20, 13) + repeated;
    std::string stream = entryBytes("app.exe", program) + entryBytes("far.bin", far) + endMarker();
    std::string frame = cliFrame(dir, stream, "--long=27");
    // Noise does not compress, so saving at least 900 KiB is possible only when the second copy, 1
    // MiB long, was coded as matches to the first. Without this check an encoder that missed the
    // repeat would leave nothing to test.
    EXPECT_LT(frame.size() + (900 << 10), stream.size()) << "the repeat, 21 MiB back, is a match";
    writeFile(dir / "payload.bin", payloadAround(frame));
    Listing listing = readWithLauncherReader(dir / "payload.bin");
    EXPECT_EQ(listing.exitCode, 0u) << listing.err;
    EXPECT_EQ(listing.lines, (std::vector<std::string>{listingLine("app.exe", program), listingLine("far.bin", far), "end"}));
    fs::remove_all(dir);
}

TEST(Build, DamageStopsTheReaderWithTheDecodeMessageAfterTheEntriesBeforeIt)
{
    fs::path dir = scratchDirectory("build-damage");
    std::string stream = sampleStream();
    std::vector<std::string> all = sampleListing();
    // An entry is listed once its contents have been read whole. Damage inside the second one
    // therefore leaves the first line and the message, while a stream that lacks just its end
    // marker gives all three entries and then the message instead of "end".
    std::vector<std::string> firstOnly = {all[0], decodeMessage};
    std::vector<std::string> allButEnd = {all[0], all[1], all[2], decodeMessage};
    std::string frame = cliFrame(dir, stream, "-3");
    // Compresses a stream that was itself cut short into a frame that is whole. The decoder then
    // has nothing to complain about, and the reader has to notice the early end from the entry
    // stream alone.
    auto frameOf = [](const std::string &entries) {
        std::string out(ZSTD_compressBound(entries.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), entries.data(), entries.size(), 3));
        return out;
    };
    // The length of the first entry is the offset of the second. Adding 3 ends the stream in the
    // middle of the name's second UTF-16 unit; adding 5000 ends it in the contents, which begin 34
    // bytes in: 22 for "data\b.bin" and its zero, 12 for size and checksum. The frame cut by 60000
    // bytes also ends in the second entry, whose 150000 bytes of noise fill the end of the frame.
    size_t secondEntry = entryBytes("app.exe", programHeaders(noiseBytes(200000, 5))).size();
    struct {
        const char *what;
        std::string payload;
        std::vector<std::string> lines;
    } cases[] = {
        {"frame cut inside the second entry", payload_bytes::header() + frame.substr(0, frame.size() - 60000),
         firstOnly},
        {"cut frame, then the trailer", payloadAround(frame.substr(0, frame.size() - 60000)), firstOnly},
        {"entry stream cut inside the second entry", payloadAround(frameOf(stream.substr(0, secondEntry + 5000))),
         firstOnly},
        {"entry stream cut inside a name", payloadAround(frameOf(stream.substr(0, secondEntry + 3))), firstOnly},
        {"no end marker", payloadAround(frameOf(stream.substr(0, stream.size() - 2))), allButEnd},
        {"no end marker, no trailer", payload_bytes::header() + frameOf(stream.substr(0, stream.size() - 2)),
         allButEnd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "payload.bin", c.payload);
        Listing listing = readWithLauncherReader(dir / "payload.bin");
        EXPECT_EQ(listing.exitCode, 2u) << listing.err;
        EXPECT_EQ(listing.lines, c.lines);
    }
}

namespace {

// The offsets of the frame's block headers (the frame starts at `at`).
std::vector<size_t> blockHeaders(const std::string &payload, size_t at)
{
    std::vector<size_t> headers;
    // The frame header's length varies with the fields it holds, so zstd is asked for it. The
    // first block header follows directly.
    at += ZSTD_frameHeaderSize(payload.data() + at, payload.size() - at);
    for (bool last = false; !last;) {
        // A block header is three bytes, low byte first: bit 0 marks the last block, bits 1 and 2
        // give the type, the rest is the size. The value 804 is not the last, has type 2 and size
        // 100, so the next header lies 103 bytes on.
        uint32_t header = (uint32_t)littleEndian(payload, at, 3);
        last = header & 1;
        uint32_t type = (header >> 1) & 3;
        headers.push_back(at);
        // In a block of type 1 one stored byte is repeated, and the size field counts the repeated
        // output, not the bytes in the frame. Stepping by it would land far beyond the next
        // header. The frame must be undamaged, as the walk trusts each size.
        at += 3 + (type == 1 ? 1 : header >> 3);
    }
    return headers;
}

}  // namespace

TEST(Build, DamageTheDecoderReportsStopsTheReaderAfterTheEntriesBeforeIt)
{
    fs::path dir = scratchDirectory("build-corrupt");
    SampleApp app = makeSampleApp(dir / "app");
    // Level 19 still gives one frame for the sample, and the checks below demand at least three
    // blocks in it, so that the middle block is not the first: with three blocks, 3 / 2 picks
    // index 1.
    Built built = buildApp(app.dir, dir, "bin/app.exe", {"--level", "19"});
    ASSERT_EQ(built.result.status, 0) << built.result.output;
    std::string payload = readFile(built.payloadFile);
    std::vector<StreamFrame> frames = streamFrames(payload);
    ASSERT_EQ(frames.size(), 1u);
    size_t start = frames[0].at;
    std::vector<size_t> blocks = blockHeaders(payload, start);
    ASSERT_GE(blocks.size(), 3u);
    std::vector<std::string> expected = expectedListing(app);
    // The bits are or-ed in, so they take effect only where they were clear. On the first byte of
    // a block header, 0x06 sets both type bits and turns any valid type into the reserved type 3,
    // leaving the last-block flag and the size alone. The launch target's few thousand bytes lie
    // in the first block, which is why damage further on must still let one entry out.
    struct {
        const char *what;
        size_t at;
        unsigned char bits;  // or-ed into the byte
        size_t atLeast;      // entries that must come out before the message
    } cases[] = {
        {"magic number", start, 0x01, 0},
        {"reserved bit of the frame header", start + 1, 0x08, 0},
        {"first block of the reserved type", blocks.front(), 0x06, 0},
        {"middle block of the reserved type", blocks[blocks.size() / 2], 0x06, 1},
        {"last block of the reserved type", blocks.back(), 0x06, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = payload;
        damaged[c.at] = (char)(damaged[c.at] | c.bits);
        writeFile(dir / "damaged.bin", damaged);
        Listing listing = readWithLauncherReader(dir / "damaged.bin");
        EXPECT_EQ(listing.exitCode, 2u);
        ASSERT_FALSE(listing.lines.empty());
        EXPECT_EQ(listing.lines.back(), decodeMessage);
        // The number of entries that come out depends on where the encoder ended its blocks, so
        // only a lower bound is checked; the 1 added is the message itself.
        EXPECT_GE(listing.lines.size(), c.atLeast + 1);
        // Every line before the message must be the right line for its place: entries that come
        // out ahead of the damage have to be whole and correct, not just present.
        for (size_t i = 0; i + 1 < listing.lines.size(); i++)
            EXPECT_EQ(listing.lines[i], expected.at(i));
    }
}

// ---------------------------------------------------------------------------
// Refusals: one line per problem, a non-zero status, no launcher, no payload.

namespace {

// One application the packer must refuse. `files` are created below APP-DIR, `launch` is passed as
// it stands, and `extra` holds further options. `lines` may stand in any order, but they have to
// be the complete output.
struct RefusalCase {
    const char *what;
    std::vector<std::string> files;  // relative, '/' separated; "dir/" makes a directory
    std::string launch;
    std::vector<std::string> lines;  // each expected as a whole line of output
    std::vector<std::string> extra = {};
};

const std::string longComponent(250, 'n');
// Four components of 250 and four separators are 1004 units, so the last component decides: 20
// more make 1024, one too many, and 19 make 1023, the longest name allowed. No component exceeds
// 255 bytes, so the host can create the files.
const std::string tooLong = longComponent + "/" + longComponent + "/" + longComponent + "/" + longComponent +
                            "/" + std::string(20, 'n');  // 1024 units with its backslashes
const std::string longest = longComponent + "/" + longComponent + "/" + longComponent + "/" + longComponent +
                            "/" + std::string(19, 'n');  // 1023 units

// The packer quotes this path as the entry name, with backslashes, in the message about long
// paths. It must stay below `longest` and above `refusalCases`: objects of one file are
// initialized in the order of their definitions, and each of these uses the one before.
std::string longestAsEntry = [] {
    std::string name = longest;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}();

const std::string batch = "Windows starts a batch file through cmd.exe with the launcher's own command line, which "
                          "starts the launcher again and again; launch a Windows program (.exe) instead: a script "
                          "runs through an interpreter packed with it, given the script as a fixed argument "
                          "(--launch node.exe --arg \"{UNPACK_DIR}\\app.js\")";

std::string versionLine(const std::string &version)
{
    return "onefile: error: the version text '" + version + "' is not one to four numbers of at most 65535 "
           "separated by dots (such as 2.1.0.0), the form the version information holds";
}

// A program's headers, or a DLL's.
std::string imageHeaders(bool dll)
{
    // Taking the PE signature to start at 0x40, four bytes of signature and 18 of the file header
    // come before the Characteristics field, and offset 23 is its high byte. 0x20 there is the
    // flag 0x2000, which marks a DLL; for a program the whole high byte is cleared.
    std::string image = programHeaders();
    image[0x40 + 23] = dll ? 0x20 : 0x00;
    return image;
}

// What a fixture file holds: a program's or a DLL's headers by its name, a
// byte of text otherwise.
std::string fixtureContents(const std::string &file)
{
    // Compares the last four characters exactly, so upper-case extensions get the byte of text.
    // "lib/core.dll" gets a DLL's headers, while "run.cmd" and "notes.txt" hold "x" and are no
    // programs.
    auto endsWith = [&](const char *end) { return file.size() >= 4 && file.compare(file.size() - 4, 4, end) == 0; };
    return endsWith(".exe") ? imageHeaders(false) : endsWith(".dll") ? imageHeaders(true) : "x";
}

std::string deviceLine(const std::string &file)
{
    return "onefile: error: cannot pack '" + file + "': a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, "
           "COM or LPT with 0-9, \xC2\xB9, \xC2\xB2 or \xC2\xB3; with or without an extension)";
}

// The length cases sit just over their limits. "{PROGRAM_DIR}\" with 4099 letters is at least 4100
// units, since the directory is not known at build time and only the backslash and the letters
// count. "C:\" with 3069 letters is 3072 units; one separator and the entry of 1023 make 4096,
// against a limit of 4095. When a row is added, its lines must match the messages in full.
const RefusalCase refusalCases[] = {
    // A terminal's escape sequence or a line break in a name is shown,
    // never sent: each line stays one line and clears no screen.
    {"control characters", {"app.exe", "ctl\x01\x1b[2J.txt", "nl\nname.txt"}, "app.exe",
     {"onefile: error: cannot pack 'ctl\\x01\\x1B[2J.txt': a character Windows does not allow in names (< > \" / | ? "
      "* or a control character)",
      "onefile: error: cannot pack 'nl\\x0Aname.txt': a character Windows does not allow in names (< > \" / | ? * "
      "or a control character)"}},
    {"a colon", {"app.exe", "a:b"}, "app.exe",
     {"onefile: error: cannot pack 'a:b': a colon (drives and streams cannot be packed)"}},
    {"a backslash in a file name", {"app.exe", "dir/a\\b"}, "app.exe",
     {"onefile: error: cannot pack 'dir/a\\b': a backslash inside a file name"}},
    {"characters Windows refuses", {"app.exe", "what?", "x<y", "pipe|d/f", "q\"", "star*", "tab\t"}, "app.exe",
     {"onefile: error: cannot pack 'pipe|d/f': " + std::string("a character Windows does not allow in names "
                                                                "(< > \" / | ? * or a control character)"),
      "onefile: error: cannot pack 'q\"': a character Windows does not allow in names (< > \" / | ? * or a "
      "control character)",
      "onefile: error: cannot pack 'star*': a character Windows does not allow in names (< > \" / | ? * or a "
      "control character)",
      "onefile: error: cannot pack 'tab\\x09': a character Windows does not allow in names (< > \" / | ? * or a "
      "control character)",
      "onefile: error: cannot pack 'what?': a character Windows does not allow in names (< > \" / | ? * or a "
      "control character)",
      "onefile: error: cannot pack 'x<y': a character Windows does not allow in names (< > \" / | ? * or a "
      "control character)"}},
    {"trailing dot and space", {"app.exe", "dot.", "dir /x"}, "app.exe",
     {"onefile: error: cannot pack 'dir /x': a component ending in a dot or a space, which Windows drops",
      "onefile: error: cannot pack 'dot.': a component ending in a dot or a space, which Windows drops"}},
    {"device names", {"app.exe", "con", "sub/NUL.txt", "lpt1.log", "COM9", "COM0", "LPT0.txt", "NUL .txt",
                      "CONIN$", "conout$.log", "COM\xC2\xB9", "lpt\xC2\xB2.txt", "LPT\xC2\xB3"}, "app.exe",
     {deviceLine("COM0"), deviceLine("COM9"), deviceLine("COM\xC2\xB9"), deviceLine("CONIN$"), deviceLine("LPT0.txt"),
      deviceLine("LPT\xC2\xB3"), deviceLine("NUL .txt"), deviceLine("con"), deviceLine("conout$.log"),
      deviceLine("lpt1.log"), deviceLine("lpt\xC2\xB2.txt"), deviceLine("sub/NUL.txt")}},
    {"a name longer than the launcher holds", {"app.exe", tooLong}, "app.exe",
     {"onefile: error: cannot pack '" + tooLong + "': a name of 1024 UTF-16 units, more than 1023"}},
    {"a name that is not UTF-8", {"app.exe", "bad\xFF"}, "app.exe",
     {"onefile: error: cannot pack 'bad\\xFF': a name that is not valid UTF-8"}},
    {"names that differ only in case", {"app.exe", "Readme.txt", "README.TXT", "lib", "LIB/x.dll"}, "app.exe",
     {"onefile: error: cannot pack 'Readme.txt': its name differs from 'README.TXT' only in case",
      "onefile: error: cannot pack 'lib': its name differs only in case from a directory holding 'LIB/x.dll'"}},
    // Folded as the Windows file system folds them: each unit's upper case.
    {"names that differ only in case beyond ASCII",
     {"app.exe", "\xC3\xA4.txt", "\xC3\x84.txt", "\xCF\x83", "\xCE\xA3", "\xCF\x82", "\xC3\x9C/x", "\xC3\xBC",
      "\xC3\x9F", "SS"},
     "app.exe",
     {"onefile: error: cannot pack '\xC3\xA4.txt': its name differs from '\xC3\x84.txt' only in case",
      "onefile: error: cannot pack '\xCF\x82': its name differs from '\xCE\xA3' only in case",
      "onefile: error: cannot pack '\xCF\x83': its name differs from '\xCE\xA3' only in case",
      "onefile: error: cannot pack '\xC3\xBC': its name differs only in case from a directory holding "
      "'\xC3\x9C/x'"}},
    {"a launch target that is missing", {"app.exe"}, "other.exe",
     {"onefile: error: cannot launch 'other.exe': it is not a regular file in APP-DIR"}},
    {"a launch target that is a directory", {"app.exe", "bin/"}, "bin",
     {"onefile: error: cannot launch 'bin': it is not a regular file in APP-DIR"}},
    {"a launch target outside", {"app.exe"}, "../app/app.exe",
     {"onefile: error: cannot launch '../app/app.exe': it leaves APP-DIR"}},
    {"an absolute launch target", {"app.exe"}, "/bin/sh",
     {"onefile: error: cannot launch '/bin/sh': it must be a path relative to APP-DIR"}},
    {"a launch target on a drive", {"app.exe"}, "C:\\app.exe",
     {"onefile: error: cannot launch 'C:\\app.exe': it must be a path relative to APP-DIR"}},
    {"an empty launch target", {"app.exe"}, "",
     {"onefile: error: cannot launch '': it must be a path relative to APP-DIR"}},
    {"a launch target that cannot be packed", {"app.exe", "run?.exe"}, "run?.exe",
     {"onefile: error: cannot pack 'run?.exe': a character Windows does not allow in names (< > \" / | ? * or "
      "a control character)",
      "onefile: error: cannot launch 'run?.exe': its name holds a character Windows does not allow in names "
      "(< > \" / | ? * or a control character)"}},
    {"a launch target that is no program", {"app.exe", "notes.txt"}, "notes.txt",
     {"onefile: error: cannot launch 'notes.txt': it is not a Windows program (an .exe)"}},
    // Windows would start it as "cmd /c" with the launcher's own command
    // line, which starts the launcher again and again.
    {"a batch file launch target", {"app.exe", "run.cmd"}, "run.cmd", {"onefile: error: cannot launch 'run.cmd': " + batch}},
    {"a batch file in any case", {"app.exe", "bin/Start.BAT"}, "bin/Start.BAT",
     {"onefile: error: cannot launch 'bin/Start.BAT': " + batch}},
    {"a .cmd launch target beside a program", {"app.exe", "tool.cmd"}, "tool.cmd",
     {"onefile: error: cannot launch 'tool.cmd': " + batch}},
    {"a launch target that is a DLL", {"app.exe", "lib/core.dll"}, "lib/core.dll",
     {"onefile: error: cannot launch 'lib/core.dll': it is a DLL, which cannot be started"}},
    {"a level zstd does not have", {"app.exe"}, "app.exe",
     {"onefile: error: --level must be between 1 and 22, not 23"}, {"--level", "23"}},
    {"level 0", {"app.exe"}, "app.exe", {"onefile: error: --level must be between 1 and 22, not 0"},
     {"--level", "0"}},
    {"window log 0", {"app.exe"}, "app.exe", {"onefile: error: --window-log must be between 10 and 27, not 0"},
     {"--window-log", "0"}},
    {"a version with a letter", {"app.exe"}, "app.exe", {versionLine("v2.0")}, {"--version", "v2.0"}},
    {"a version number above 65535", {"app.exe"}, "app.exe", {versionLine("70000.1.1.1")},
     {"--version", "70000.1.1.1"}},
    {"a version of five numbers", {"app.exe"}, "app.exe", {versionLine("2.1.0.0.5")}, {"--version", "2.1.0.0.5"}},
    {"an empty spec", {"app.exe"}, "app.exe",
     {"onefile: error: the unpack spec expands to nothing: the launcher has no directory to unpack into"},
     {"--unpack-spec", ""}},
    {"a full path inside the spec", {"app.exe"}, "app.exe",
     {"onefile: error: the unpack spec's {PROGRAM_BASE} gives a full path, which can only stand at the start of "
      "the spec"},
     {"--unpack-spec", "{PROGRAM_DIR}\\{PROGRAM_BASE}-files"}},
    {"an empty company in the spec", {"app.exe"}, "app.exe",
     {"onefile: error: the unpack spec uses {COMPANY}, and the company name is empty: that part of the path would "
      "be missing"},
     {"--unpack-spec", "{CACHE_DIR}\\{COMPANY}\\x", "--company", ""}},
    {"a product a path cannot hold", {"app.exe"}, "app.exe",
     {"onefile: error: the unpack spec uses {PRODUCT}, and the product name 'A|B' holds '|', which a path cannot"},
     {"--unpack-spec", "{CACHE_DIR}\\{PRODUCT}", "--product", "A|B"}},
    {"a spec longer than the launcher's directory", {"app.exe"}, "app.exe",
     {"onefile: error: the unpack spec expands to at least 4100 UTF-16 units, more than the launcher's 4095"},
     {"--unpack-spec", "{PROGRAM_DIR}\\" + std::string(4099, 'd')}},
    {"a file path longer than the launcher's", {"app.exe", longest}, "app.exe",
     {"onefile: error: the unpack directory is at least 3072 UTF-16 units, and with '" + longestAsEntry +
      "' (1023 units) a file's path is longer than the launcher's 4095"},
     {"--unpack-spec", "C:\\" + std::string(3069, 'd')}},
    // The output is app.exe too: the launcher would have to overwrite itself.
    {"beside the launcher with its name", {"app.exe", "data.txt"}, "app.exe",
     {"onefile: error: the unpack spec {PROGRAM_DIR} unpacks beside the launcher, and the entry 'app.exe' has the "
      "launcher's own name: every start would overwrite the running launcher"},
     {"--unpack-spec", "{PROGRAM_DIR}"}},
};

std::vector<std::string> outputLines(const std::string &output)
{
    // A last line without a line break counts too, and so does an empty line. The callers compare
    // the number of lines, so stray output of any kind makes them fail.
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Build, NamesTheLauncherCannotWriteAreRefusedOneLineEachBeforeAnythingIsWritten)
{
    for (const RefusalCase &c : refusalCases) {
        SCOPED_TRACE(c.what);
        fs::path dir = scratchDirectory("build-refusal");
        for (const std::string &file : c.files) {
            // A trailing slash asks for an empty directory, such as the launch target "bin"; the
            // parents of other files are left to writeFile().
            if (file.back() == '/')
                fs::create_directories(dir / "app" / file);
            else
                writeFile(dir / "app" / file, fixtureContents(file));
        }
        fs::create_directories(dir / "out");
        Built built = buildApp(dir / "app", dir / "out", c.launch, c.extra);
        EXPECT_NE(built.result.status, 0);
        std::vector<std::string> lines = outputLines(built.result.output);
        // Each expected line has to be there as a whole, and the count below rules out others.
        // Together they fix the output without fixing the order of the messages.
        for (const std::string &line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin\n"
                                                                                 << built.result.output;
        // The problems, one line each, and nothing more.
        EXPECT_EQ(lines.size(), c.lines.size()) << built.result.output;
        // The directory was empty before the build, so this also catches temporary files, besides
        // the launcher and the kept payload.
        EXPECT_TRUE(fs::is_empty(dir / "out")) << "something was written";
    }
}

// A program needs no ".exe" in its name.
TEST(Build, ALaunchTargetIsAProgram)
{
    fs::path dir = scratchDirectory("build-launch-kinds");
    struct {
        const char *launch;
        std::string contents;
    } cases[] = {{"app.exe", imageHeaders(false)}, {"tool", imageHeaders(false)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.launch);
        // The prefix keeps the application's directory apart from the output: buildApp() writes
        // dir/app.exe, which would otherwise be the very path of the first case's directory.
        fs::path app = dir / (std::string("app-") + c.launch);
        writeFile(app / c.launch, c.contents);
        Built built = buildApp(app, dir, c.launch, {"--level", "1"});
        EXPECT_EQ(built.result.status, 0) << built.result.output;
    }
}

// An output in APP-DIR replaces one of the application's files, or is packed
// by the next build; an output on an input destroys it. No spelling gets
// around the check: "..", a link to APP-DIR, APP-DIR given through a link.
TEST(Build, AnOutputInAppDirOrOnAnInputIsRefusedAndNothingIsTouched)
{
    fs::path dir = scratchDirectory("build-output-place");
    fs::path app = dir / "app";
    writeFile(app / "main.exe", imageHeaders(false));
    writeFile(app / "data.txt", "the application's data");
    writeFile(dir / "icon.ico", "an icon");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink("app", dir / "app-link");
    // The message repeats the output path as it was typed, not the resolved one, so the path is
    // passed in the spelling used on the command line. Joining with "/" keeps ".." and "." in an
    // fs::path, which is what lets these cases test odd spellings.
    auto inApp = [&](const std::string &option, const std::string &path) {
        return "onefile: error: " + option + " '" + path + "' lies in APP-DIR '" + app.string() +
               "': it would replace the application's files and be packed by the next build; write it elsewhere";
    };
    std::string out = (dir / "out" / "b.exe").string();
    std::string icon = (dir / "icon.ico").string();
    struct {
        const char *what;
        std::vector<std::string> options;  // after "build APP --launch main.exe"
        std::string line;
    } cases[] = {
        {"-o on the application's exe", {"-o", (app / "main.exe").string()}, inApp("-o", (app / "main.exe").string())},
        {"-o on a new name in APP-DIR", {"-o", (app / "sub" / "x.exe").string()},
         inApp("-o", (app / "sub" / "x.exe").string())},
        {"-o through ..", {"-o", (dir / "out" / ".." / "app" / "x.exe").string()},
         inApp("-o", (dir / "out" / ".." / "app" / "x.exe").string())},
        {"-o through a link to APP-DIR", {"-o", (dir / "app-link" / "x.exe").string()},
         inApp("-o", (dir / "app-link" / "x.exe").string())},
        {"-o naming APP-DIR", {"-o", app.string()}, inApp("-o", app.string())},
        {"--keep-payload on an input", {"-o", out, "--keep-payload", (app / "data.txt").string()},
         inApp("--keep-payload", (app / "data.txt").string())},
        {"-o on the icon", {"-o", icon, "--icon", icon},
         "onefile: error: -o '" + icon + "' is the same file as --icon '" + icon + "', which it would replace"},
        {"--keep-payload on the output", {"-o", out, "--keep-payload", (dir / "out" / "." / "b.exe").string()},
         "onefile: error: --keep-payload '" + (dir / "out" / "." / "b.exe").string() + "' is the same file as -o '" +
             out + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"build", app.string(), "--launch", "main.exe"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        EXPECT_NE(r.status, 0);
        // One line for the one problem: nothing more.
        EXPECT_EQ(outputLines(r.output), std::vector<std::string>({c.line}));
        EXPECT_TRUE(readFile(app / "main.exe") == imageHeaders(false));
        EXPECT_EQ(readFile(app / "data.txt"), "the application's data");
        EXPECT_EQ(readFile(dir / "icon.ico"), "an icon");
        // main.exe and data.txt are the two. A third name would be an output, a temporary file, or
        // the directory `sub` made for the output before the refusal.
        EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 2);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    // APP-DIR given through a link: its files are still where the output
    // would go.
    HostResult r = onefile({"build", (dir / "app-link").string(), "--launch", "main.exe", "-o",
                            (app / "x.exe").string()});
    // Only part of the message is compared here, because APP-DIR was given as the link and inApp()
    // spells it as the real directory.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("lies in APP-DIR"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(app / "x.exe"));
}

// Beside the launcher is a place like any other while no entry has its name.
TEST(Build, ALauncherThatUnpacksBesideItselfRuns)
{
    fs::path dir = scratchDirectory("build-beside");
    writeFile(dir / "app" / "main.exe", readFile(probeExe()));
    writeFile(dir / "app" / "data" / "a.txt", "data");
    fs::create_directories(dir / "out");
    // The launcher is called app.exe and the entry main.exe, so they can share the directory; the
    // refusal table holds the case in which the names are the same.
    Built built = buildApp(dir / "app", dir / "out", "main.exe", {"--unpack-spec", "{PROGRAM_DIR}", "--console"});
    ASSERT_EQ(built.result.status, 0) << built.result.output;
    // The probe's report goes outside `out`, so that the directory holds just the launcher, the
    // kept payload and what was unpacked.
    RunResult run = runLauncher(built.exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_TRUE(readFile(dir / "out" / "main.exe") == readFile(probeExe()));
    EXPECT_EQ(readFile(dir / "out" / "data" / "a.txt"), "data");
}

TEST(Build, TheLongestNameTheLauncherHoldsIsPacked)
{
    fs::path dir = scratchDirectory("build-longest-name");
    writeFile(dir / "app" / "app.exe", programHeaders());
    writeFile(dir / "app" / longest, "deep");
    Built built = buildApp(dir / "app", dir, "app.exe");
    ASSERT_EQ(built.result.status, 0) << built.result.output;
    DecodedPayload decoded = decodePayload(readFile(built.payloadFile));
    ASSERT_EQ(decoded.entries.size(), 2u);
    // The launch target is entry 0, so the long name is entry 1. Its 1023 units are counted
    // without the zero that ends a name in the stream, and are exactly one fewer than in the
    // refused case.
    EXPECT_EQ(decoded.entries[1].name.size(), 1023u);
}

// ---------------------------------------------------------------------------
// The stored checksums as the launcher uses them: a file whose CRC-32 is 0,
// an empty one among them, exists after every start.

TEST(Build, AnEmptyFileAndOneWhoseCrcIsZeroExistAfterEveryStart)
{
    fs::path dir = scratchDirectory("build-zero-crc-e2e");
    const std::pair<std::string, std::string> files[] = {
        {"bin/app.exe", readFile(probeExe())},
        {"empty", ""},
        {"zero-crc", withZeroCrc("contents whose CRC-32 is zero")},
        {"\xC3\xBCnicode/f\xC3\xBCr.txt", "non-ASCII name"},
        {"\xF0\x9F\x98\x80.txt", "outside the BMP"},
    };
    for (const auto &[name, contents] : files)
        writeFile(dir / "app" / name, contents);
    fs::create_directories(dir / "out");
    Built built = buildApp(dir / "app", dir / "out", "bin/app.exe", {"--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
    ASSERT_EQ(built.result.status, 0) << built.result.output;
    fs::path unpacked = dir / "out" / "unpacked";

    // The same check serves all three starts. A failed ASSERT in a lambda leaves the lambda, not
    // the test, so the later starts still run and report.
    auto startAndCheck = [&](const char *when) {
        SCOPED_TRACE(when);
        RunResult run = runLauncher(built.exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        for (const auto &[name, contents] : files) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::is_regular_file(unpacked / name));
            EXPECT_TRUE(readFile(unpacked / name) == contents);
        }
    };
    startAndCheck("first start");
    // The contents would be equal after a needless rewrite, so the time of the last write is what
    // shows it. The file's own CRC is 0 while 1 is stored for it; the second start must
    // nevertheless take it as unchanged.
    fs::file_time_type zeroCrcWritten = fs::last_write_time(unpacked / "zero-crc");
    startAndCheck("second start");
    EXPECT_EQ(fs::last_write_time(unpacked / "zero-crc"), zeroCrcWritten) << "an unchanged file was written";
    // Both files have a CRC of 0. With 0 stored for them, a deleted file would look the same as an
    // intact one and would not come back.
    fs::remove(unpacked / "empty");
    fs::remove(unpacked / "zero-crc");
    startAndCheck("after both were deleted");
}

// ---------------------------------------------------------------------------
// An interrupted build: SIGINT, SIGTERM and SIGHUP once its output has
// begun. The build is stopped (SIGSTOP) the moment it is seen writing, so
// that the signal always finds it at work, whatever the machine's speed: the
// signal stays pending until it is continued, and is handled first then.

extern char **environ;

namespace {

// Starts `onefile` with output to /dev/null and the three signals at their
// default action (a test runner may have them ignored), but `ignored` (when
// not 0) ignored, as nohup starts a program.
pid_t startOnefile(const std::vector<std::string> &args, int ignored = 0)
{
    // `argp` and `envp` hold pointers into these strings, so `argv` must not change or go away
    // before posix_spawn() has returned. The first string has to be a path, since posix_spawn()
    // does not search PATH.
    std::vector<std::string> argv = {onefileTool().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argp, envp;
    for (std::string &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (char **e = environ; *e; e++)
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    // A signal that the test process ignores would stay ignored in the child, and the build could
    // not be interrupted by it. Resetting it gives the child the default action; the one in
    // `ignored` is left out so that it can be passed on.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (signal != ignored)
            sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child also inherits the mask of blocked signals. An empty one is set, since a blocked
    // signal would stay pending and the wait for the child's end would go wrong.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // An ignored signal is passed on as ignored.
    struct sigaction ignore = {}, previous = {};
    // Across exec an ignored signal stays ignored, while a handler is reset to the default. The
    // test process therefore ignores the signal itself for the length of the spawn and restores
    // the former action directly afterwards, before anything can return.
    ignore.sa_handler = SIG_IGN;
    if (ignored != 0)
        sigaction(ignored, &ignore, &previous);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    if (ignored != 0)
        sigaction(ignored, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // Callers must check for a positive pid: kill() with -1 would signal every process that the
    // test may signal.
    return spawned == 0 ? pid : -1;
}

bool anyFileHoldsBytes(const fs::path &directory)
{
    // The error code keeps a directory that cannot be opened from throwing; the range is then
    // empty and the answer is false. Files of zero bytes do not count, because the build has to be
    // caught while it is writing, not just after creating a file.
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(directory, error))
        if (entry.is_regular_file(error) && entry.file_size(error) > 0)
            return true;
    return false;
}

// Waits until `ready` holds, or the build ended before it (false).
template <typename Ready>
bool waitWhileRunning(pid_t pid, Ready ready)
{
    while (!ready()) {
        int status;
        // WNOHANG only looks, but when the child has ended it also collects it. After false the
        // pid is no longer the test's to wait for or to signal.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> namesIn(const fs::path &directory)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Build, AnInterruptedBuildLeavesNothingBehindAndEndsByItsSignal)
{
    fs::path dir = scratchDirectory("build-interrupted");
    // 24 MiB of noise at level 19 keeps the build busy long after its first output, so that
    // polling every 5 ms finds it still at work.
    writeFile(dir / "app" / "app.exe", imageHeaders(false) + noiseBytes(24 << 20, 9));
    fs::create_directories(dir / "out");
    const struct {
        const char *name;
        int signal;
    } signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (bool keep : {false, true}) {
        for (const auto &sig : signals) {
            SCOPED_TRACE(std::string(sig.name) + (keep ? " with --keep-payload" : ""));
            std::vector<std::string> args = {"build", (dir / "app").string(), "--launch", "app.exe", "-o",
                                             (dir / "out" / "b.exe").string(), "--level", "19"};
            if (keep)
                args.insert(args.end(), {"--keep-payload", (dir / "out" / "payload.bin").string()});
            pid_t pid = startOnefile(args);
            ASSERT_GT(pid, 0);
            // Watches for any file with contents, not for b.exe, because the output may first grow
            // under a temporary name. The directory has to be empty at the start of each round,
            // which the last check of the round before makes sure of; a leftover file would end
            // this wait at once.
            ASSERT_TRUE(waitWhileRunning(pid, [&] { return anyFileHoldsBytes(dir / "out"); }))
                << "the build ended before its output began";
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            ASSERT_EQ(kill(pid, sig.signal), 0);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // The build must die by the signal itself, not exit with a status of its own, so that
            // a shell or script that started it sees an interruption.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig.signal) << "status " << status;
            // Checked for the launcher, the kept payload and temporary files alike. With
            // --keep-payload a second output is under way, which is why all three signals are
            // tried again with it.
            EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>()) << "left in the output directory";
        }
    }
    // Under nohup the build goes on to its end.
    pid_t pid = startOnefile({"build", (dir / "app").string(), "--launch", "app.exe", "-o",
                              (dir / "out" / "b.exe").string(), "--level", "19"},
                             SIGHUP);
    ASSERT_GT(pid, 0);
    // The same stop, signal and continue as above, but this child ignores SIGHUP, so the signal is
    // dropped and the build has to finish with status 0 and leave just the launcher.
    ASSERT_TRUE(waitWhileRunning(pid, [&] { return anyFileHoldsBytes(dir / "out"); }));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>({"b.exe"}));
}

// What a new user runs into: a file given as APP-DIR, an image that is not
// an .ico, the launch target in other letters, and empty directories, which
// the payload cannot hold.
TEST(Build, ItSaysWhatItCannotUseAndFindsTheLaunchTargetAsWindowsWould)
{
    fs::path dir = scratchDirectory("build-rough-edges");
    // `empty` holds nothing but `deeper`, so only the inner directory counts as empty. The two
    // warnings expected below are for 'also-empty' and 'empty/deeper', and none may name 'empty'
    // itself.
    fs::create_directories(dir / "app" / "empty" / "deeper");
    fs::create_directories(dir / "app" / "also-empty");
    fs::copy_file(probeExe(), dir / "app" / "Tool.exe");
    writeFile(dir / "app" / "data.txt", "data");
    writeFile(dir / "picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p'));
    fs::path out = dir / "out.exe";
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string line;
    } refusals[] = {
        {"a file as APP-DIR", {(dir / "app" / "data.txt").string(), "--launch", "Tool.exe"},
         "onefile: error: " + (dir / "app" / "data.txt").string() +
             " is a file, not a directory: APP-DIR is the directory that holds the application"},
        {"a PNG as the icon", {(dir / "app").string(), "--launch", "Tool.exe", "--icon", (dir / "picture.png").string()},
         "onefile: error: " + (dir / "picture.png").string() + " is not an icon file (.ico)"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"build"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", out.string(), "--level", "1"});
        HostResult r = onefile(args);
        EXPECT_NE(r.status, 0);
        // One error line (the empty directories' warnings may come first).
        EXPECT_NE(r.output.find(c.line + "\n"), std::string::npos) << r.output;
        size_t errors = 0;
        // Counts the word anywhere in the output, paths included, so no path used here may contain
        // it. This catches a second error even when it stands on a line with other wording.
        for (size_t at = r.output.find("error"); at != std::string::npos; at = r.output.find("error", at + 1))
            errors++;
        EXPECT_EQ(errors, 1u) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // The launch target is written in capitals while the file is Tool.exe. The host's file system
    // tells the two apart, so the packer has to find it by comparing without case.
    HostResult r = onefile({"build", (dir / "app").string(), "--launch", "TOOL.EXE", "-o", out.string(), "--level",
                            "1", "--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("onefile: warning: the empty directory 'also-empty' is not packed: the launcher unpacks "
                            "files only\n"),
              std::string::npos)
        << r.output;
    // The opening quote makes this match the full relative path with forward slashes, not just the
    // last component.
    EXPECT_NE(r.output.find("onefile: warning: the empty directory 'empty/deeper' is not packed"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("'empty' is not packed"), std::string::npos) << r.output;
    // The entry keeps the file's own name, and the launcher runs it.
    RunResult run = runLauncher(out, "", {{"PROBE_EXIT", "7"}});
    EXPECT_EQ(run.exitCode, 7u) << run.err;
    // The host's file system keeps letter case, so this shows that the entry took its name from
    // the file and not from the spelling given to --launch.
    EXPECT_TRUE(fs::exists(dir / "unpacked" / "Tool.exe"));
    EXPECT_EQ(readFile(dir / "unpacked" / "data.txt"), "data");
}
