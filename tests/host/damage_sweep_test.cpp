// Damaged launchers. Damaged payloads: single flipped bytes and cut lengths
// at many positions across the payload header, the zstd frame and the
// trailer of a launcher made by `onefile build`. Each kind of damage has its own outcome: a flip in
// the header gives the header message; damage to the frame, which carries
// zstd's content checksum, gives the decode message before the application
// starts; the trailer is never read, so a flip there or a cut into it runs
// the application on exactly its files. No run may crash, hang or write
// outside the unpack directory. The rest of the launcher: `verify` finds a
// flip of any byte outside the payload, and a cut anywhere, also once the
// flip's PE checksum has been set again, as a tool that rewrites a launcher
// would; there a flip may pass only where it changes a text the launcher
// merely hands on, and such launchers start as the undamaged one does.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/config_block.h"
#include "packer/image/pe_sections.h"
#include "packer/readback/verify_command.h"
#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

constexpr uint32_t targetExitCode = 0x37;

// A launch target of a few kilobytes, so that the payload stays small and
// the sweep reaches every part of it: it only ends with a known code.
fs::path tinyProgram(const fs::path &dir)
{
    fs::path source = dir / "tiny.c";
    writeFile(source, "#include <windows.h>\nvoid entry(void) { ExitProcess(0x37); }\n");
    fs::path exe = dir / "tiny.exe";
    HostResult built = runHost({"x86_64-w64-mingw32-gcc", "-Os", "-s", "-nostdlib", "-Wl,-e,entry",
                                "-Wl,--no-insert-timestamp", "-o",
                                exe.string(), source.string(), "-lkernel32"});
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

std::map<std::string, std::string> applicationFiles(const fs::path &tiny)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    // Larger than the reader's window once decoded, so that files are
    // written before the decoder reaches the frame's end and its checksum.
    std::string large;
    for (unsigned i = 0; large.size() < 400000; i++)
        large += "record " + std::to_string(i * 2654435761u % 100000) + ";";
    return {
        {"app.exe", readFile(tiny)},
        {"lib/large.txt", large},
        {"lib/notes.txt", text},
        {"lib/sub/noise.bin", noiseBytes(3000, 7)},
        {"lib/sub/small.txt", "small"},
        {"readme.txt", "read me"},
    };
}

struct Launcher {
    std::string image;     // the launcher's bytes
    size_t payloadAt = 0;  // where the payload starts in them
    size_t payloadLength = 0;
    size_t lengthAt = 0;   // where the linked length constant is
};

// The payload is linked in whole, and its length constant before it, after
// the configuration's tag: both are found in the image by their bytes.
Launcher findPayload(const fs::path &exe, const fs::path &payloadFile)
{
    Launcher launcher;
    launcher.image = readFile(exe);
    std::string payload = readFile(payloadFile);
    launcher.payloadAt = launcher.image.find(payload);
    EXPECT_NE(launcher.payloadAt, std::string::npos);
    EXPECT_EQ(launcher.image.find(payload, launcher.payloadAt + 1), std::string::npos);
    launcher.payloadLength = payload.size();
    std::string length;
    for (int i = 0; i < 8; i++)
        length += (char)((payload.size() >> (8 * i)) & 0xFF);
    size_t tag = launcher.image.find("onefile-config:");
    launcher.lengthAt = launcher.image.find(length, tag);
    EXPECT_TRUE(tag != std::string::npos && launcher.lengthAt < launcher.payloadAt);
    return launcher;
}

struct Damage {
    std::string what;
    size_t position;  // in the payload
    unsigned char flip;  // 0: a cut to `position` bytes
};

std::string damaged(const Launcher &launcher, const Damage &damage)
{
    std::string image = launcher.image;
    if (damage.flip != 0) {
        image[launcher.payloadAt + damage.position] ^= (char)damage.flip;
    } else {
        for (int i = 0; i < 8; i++)
            image[launcher.lengthAt + i] = (char)((damage.position >> (8 * i)) & 0xFF);
    }
    return image;
}

// Every byte of the header, the frame's first and last bytes (frame header,
// last block, checksum) and the trailer, then random positions; cuts at the
// same kinds of places.
std::vector<Damage> damagesFor(size_t payloadLength, unsigned randomCount)
{
    std::vector<Damage> damages;
    std::mt19937 random(20261220);
    auto flipAt = [&](size_t at, const char *where) {
        damages.push_back({std::string("flip in ") + where + " at " + std::to_string(at), at,
                           (unsigned char)(1u << (random() % 8))});
    };
    for (size_t at = 0; at < 3; at++)
        flipAt(at, "the header");
    for (size_t at = 3; at < 3 + 16; at++)
        flipAt(at, "the frame's start");
    // Every bit of the frame header's descriptor and window bytes: among
    // them the content checksum's flag and larger windows.
    for (size_t at = 3 + 4; at < 3 + 6; at++)
        for (int bit = 0; bit < 8; bit++)
            damages.push_back({"flip of bit " + std::to_string(bit) + " in the frame header at " + std::to_string(at),
                               at, (unsigned char)(1u << bit)});
    for (size_t at = payloadLength - 12 - 16; at < payloadLength - 12; at++)
        flipAt(at, "the frame's end");
    for (size_t at = payloadLength - 12; at < payloadLength; at++)
        flipAt(at, "the trailer");
    for (unsigned i = 0; i < randomCount; i++) {
        size_t at = 3 + random() % (payloadLength - 15);
        damages.push_back({"random flip at " + std::to_string(at), at, (unsigned char)(1 + random() % 255)});
    }
    std::vector<size_t> cuts = {0, 1, 2, 3, 4, 7, 9, 12, payloadLength / 2, payloadLength - 17, payloadLength - 16,
                                payloadLength - 13, payloadLength - 12, payloadLength - 8, payloadLength - 1};
    for (unsigned i = 0; i < randomCount / 4; i++)
        cuts.push_back(3 + random() % (payloadLength - 15));
    for (size_t cut : cuts)
        damages.push_back({"cut to " + std::to_string(cut) + " bytes", cut, 0});
    return damages;
}

enum class Outcome { ranOnExactFiles, decodeMessage, headerMessage, openMessage, writeMessage, abortOnLimit, wrong };

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ranOnExactFiles: return "ran on exact files";
    case Outcome::decodeMessage: return "decode message";
    case Outcome::headerMessage: return "header message";
    case Outcome::openMessage: return "open message";
    case Outcome::writeMessage: return "write message";
    case Outcome::abortOnLimit: return "abort on a limit";
    case Outcome::wrong: break;
    }
    return "none of the launcher's outcomes";
}

// What the host's own zstd makes of the damaged frame region: whether it is
// still one whole frame that decodes to the intended entry stream, and
// whether, before it fails, it hands out a name that is none of the
// intended ones (a flip that reached a name or a size).
struct HostReading {
    bool sameFrame = false;
    bool foreignName = false;
};

bool foreignNameIn(const std::string &stream, const std::set<std::u16string> &names)
{
    auto number = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; i--)
            value = (value << 8) | (unsigned char)stream[at + i];
        return value;
    };
    for (size_t at = 0;;) {
        std::u16string name;
        for (; at + 2 <= stream.size() && number(at, 2) != 0; at += 2)
            name += (char16_t)number(at, 2);
        if (at + 2 > stream.size())  // the decoder failed inside this name, however long
            return false;
        at += 2;
        if (name.empty())
            return false;
        if (names.count(name) == 0)
            return true;
        if (at + 12 > stream.size())
            return false;
        uint64_t size = number(at, 8);
        if (size > stream.size() - at - 12)
            return false;
        at += 12 + size;
    }
}

HostReading readOnHost(const std::string &frameRegion, const std::string &intendedStream,
                       const std::set<std::u16string> &names)
{
    HostReading reading;
    std::string stream;
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {frameRegion.data(), frameRegion.size(), 0};
    std::string window(ZSTD_DStreamOutSize(), '\0');
    for (;;) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        size_t left = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(left))
            break;
        stream.append(window.data(), output.pos);
        // Frames follow one another, the index's skippable one first, as
        // the launcher reads them.
        if (left == 0 && input.pos == input.size) {
            reading.sameFrame = stream == intendedStream;
            break;
        }
        if (output.pos == 0 && input.pos == input.size)
            break;
        if (stream.size() > intendedStream.size() + window.size())
            break;
    }
    ZSTD_freeDCtx(decoder);
    reading.foreignName = foreignNameIn(stream, names);
    return reading;
}

struct RunRecord {
    Outcome outcome = Outcome::wrong;
    bool damagedFilesCaught = false;  // status 2 although files with other contents were written
    std::string detail;
};

const char decodeText[] = "Error, couldn't decode attached data.\r\n";
const char headerText[] = "Error, couldn't find attached data header.\r\n";

Outcome classify(const RunResult &result, bool exactFiles)
{
    if (result.timedOut)
        return Outcome::wrong;
    if (result.exitCode == targetExitCode && result.out.empty() && result.err.empty())
        return exactFiles ? Outcome::ranOnExactFiles : Outcome::wrong;
    if (result.exitCode == abortStatus && result.out.empty() && result.err.empty())
        return Outcome::abortOnLimit;
    if (result.exitCode != 2)
        return Outcome::wrong;
    if (result.out == decodeText && result.err.empty())
        return Outcome::decodeMessage;
    if (result.out == headerText && result.err.empty())
        return Outcome::headerMessage;
    if (result.out.empty() && result.err.rfind("Error, failed to open '", 0) == 0)
        return Outcome::openMessage;
    if (result.out.empty() && result.err.rfind("Error, couldn't unpack file to target path.", 0) == 0)
        return Outcome::writeMessage;
    return Outcome::wrong;
}

// One damaged launcher in a directory of its own; afterwards the directory
// may hold the launcher and the unpack directory, nothing else. A run that
// has not ended after five minutes hangs: a start here takes well under a
// second, so no load comes near it.
RunRecord runDamaged(const fs::path &runDir, const std::string &image,
                     const std::map<std::string, std::string> &intended)
{
    fs::create_directories(runDir);
    writeFile(runDir / "app.exe", image);
    RunSpec spec;
    spec.program = windowsPath(runDir / "app.exe");
    spec.commandLine = "\"" + spec.program + "\"";
    spec.timeoutMs = 300000;
    RunResult result = runWindows(spec);
    std::map<std::string, std::string> found = filesBelow(runDir / "u");
    RunRecord record;
    record.outcome = classify(result, found == intended);
    if (record.outcome == Outcome::headerMessage && fs::exists(runDir / "u"))
        record.outcome = Outcome::wrong;  // the header is checked before anything is written
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(runDir, error))
        if (entry.path().filename() != "app.exe" && entry.path().filename() != "u") {
            record.outcome = Outcome::wrong;
            record.detail = "wrote outside its unpack directory: " + entry.path().string();
        }
    for (const auto &[name, contents] : found) {
        auto it = intended.find(name);
        if (it == intended.end() || it->second != contents)
            record.damagedFilesCaught = record.outcome != Outcome::wrong && record.outcome != Outcome::ranOnExactFiles;
    }
    if (record.detail.empty())
        record.detail = "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") +
                        ", out '" + result.out + "', err '" + result.err + "'";
    fs::remove_all(runDir);
    return record;
}

// The outcome each kind of damage must have. The frame's own header is the
// one place where a flip can leave a whole frame of the same contents (a
// larger declared window, or no content checksum): the host's zstd tells,
// and such a launcher must run. A flip that reaches a name before the frame's
// checksum does may stop at that name's file instead, inside the unpack
// directory.
struct Expectation {
    std::vector<Outcome> allowed;
    const char *kind;
};

Expectation expectationFor(const Damage &damage, const Launcher &launcher, const std::string &intendedStream,
                           const std::set<std::u16string> &names)
{
    size_t frameEnd = launcher.payloadLength - 12;
    size_t length = damage.flip != 0 ? launcher.payloadLength : damage.position;
    if (damage.flip != 0 && damage.position < 3)
        return {{Outcome::headerMessage}, "flip in the header"};
    if (damage.flip == 0 && length < 3)
        return {{Outcome::headerMessage}, "cut into the header"};
    if (damage.flip != 0 && damage.position >= frameEnd)
        return {{Outcome::ranOnExactFiles}, "flip in the trailer"};
    // The index places the frames before the trailer's bytes: a start may
    // take a cut one for damage.
    if (damage.flip == 0 && length >= frameEnd)
        return {{Outcome::ranOnExactFiles, Outcome::decodeMessage}, "cut into the trailer"};
    std::string payload = damaged(launcher, damage).substr(launcher.payloadAt, length);
    HostReading host = readOnHost(payload.substr(3, std::min(length, frameEnd) - 3), intendedStream, names);
    const char *kind = damage.flip != 0 ? "flip in the frame" : "cut into the frame";
    if (host.sameFrame)
        return {{Outcome::ranOnExactFiles}, "flip in the frame's header that keeps the frame whole"};
    if (host.foreignName)
        return {{Outcome::decodeMessage, Outcome::openMessage, Outcome::writeMessage}, kind};
    return {{Outcome::decodeMessage}, kind};
}

// The frame region's frames decoded one after another, the index's
// skippable one passed over.
std::string entryStreamOf(const std::string &payload)
{
    std::string stream(ZSTD_decompressBound(payload.data() + 3, payload.size() - 15), '\0');
    size_t size = ZSTD_decompress(stream.data(), stream.size(), payload.data() + 3, payload.size() - 15);
    EXPECT_FALSE(ZSTD_isError(size));
    stream.resize(ZSTD_isError(size) ? 0 : size);
    return stream;
}

std::set<std::u16string> payloadNames(const std::map<std::string, std::string> &intended)
{
    std::set<std::u16string> names;
    for (const auto &[name, contents] : intended) {
        std::u16string wide(name.begin(), name.end());  // ASCII names
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        names.insert(wide);
    }
    return names;
}

}  // namespace

TEST(DamagedPayload, EachKindOfDamageEndsTheWayItMust)
{
    fs::path dir = scratchDirectory("damage-sweep");
    fs::path app = dir / "app";
    std::map<std::string, std::string> intended = applicationFiles(tinyProgram(dir));
    for (const auto &[name, contents] : intended)
        writeFile(app / name, contents);
    fs::path exe = dir / "launcher.exe";
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", exe.string(), "--unpack-spec",
                                "{PROGRAM_DIR}\\u", "--keep-payload", (dir / "payload.bin").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    Launcher launcher = findPayload(exe, dir / "payload.bin");
    ASSERT_NE(launcher.payloadAt, std::string::npos);
    std::string intendedStream = entryStreamOf(readFile(dir / "payload.bin"));
    // Damage to the frame is caught by its content checksum, which the
    // packer writes.
    ZSTD_frameHeader frame = {};
    const char *frameStart = launcher.image.data() + launcher.payloadAt + 3;
    frameStart += ZSTD_findFrameCompressedSize(frameStart, launcher.payloadLength - 3);  // the index
    ASSERT_EQ(ZSTD_getFrameHeader(&frame, frameStart, launcher.payloadLength - 3), 0u);
    ASSERT_EQ(frame.frameType, ZSTD_frame);
    ASSERT_TRUE(frame.checksumFlag);
    std::set<std::u16string> names = payloadNames(intended);

    // The undamaged launcher runs the application: the sweep's baseline.
    RunRecord baseline = runDamaged(dir / "baseline", launcher.image, intended);
    ASSERT_EQ(baseline.outcome, Outcome::ranOnExactFiles) << baseline.detail;

    std::vector<Damage> damages = damagesFor(launcher.payloadLength, sweepSize("ONEFILE_DAMAGE_RUNS", 100));
    std::vector<Expectation> expected;
    for (const Damage &damage : damages)
        expected.push_back(expectationFor(damage, launcher, intendedStream, names));
    std::vector<RunRecord> records(damages.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < damages.size();)
                records[i] = runDamaged(dir / ("run-" + std::to_string(i)), damaged(launcher, damages[i]), intended);
        });
    for (std::thread &worker : workers)
        worker.join();

    std::map<Outcome, unsigned> counts;
    std::map<std::string, unsigned> kinds;
    unsigned caught = 0, unexpected = 0;
    for (size_t i = 0; i < damages.size(); i++) {
        const std::vector<Outcome> &allowed = expected[i].allowed;
        counts[records[i].outcome]++;
        kinds[expected[i].kind]++;
        caught += records[i].damagedFilesCaught ? 1 : 0;
        if (std::find(allowed.begin(), allowed.end(), records[i].outcome) == allowed.end()) {
            unexpected++;
            ADD_FAILURE() << damages[i].what << " (" << expected[i].kind << "): expected "
                          << outcomeName(allowed[0]) << ", got " << outcomeName(records[i].outcome) << ": "
                          << records[i].detail;
        }
    }
    std::string kindText;
    for (const auto &[kind, count] : kinds)
        kindText += (kindText.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    printf("[damage] payload of %zu bytes, %zu damaged launchers (%s): %u ran on exact files, %u decode message, "
           "%u header message, %u open message, %u write message, %u abort on a limit, %u none of these; "
           "%u stopped after a file was written partly or with other contents (the child never started on "
           "those); %u ended otherwise than their kind of damage must\n",
           launcher.payloadLength, damages.size(), kindText.c_str(), counts[Outcome::ranOnExactFiles],
           counts[Outcome::decodeMessage], counts[Outcome::headerMessage], counts[Outcome::openMessage],
           counts[Outcome::writeMessage], counts[Outcome::abortOnLimit], counts[Outcome::wrong], caught, unexpected);
    RecordProperty("runs", (int)damages.size());
    EXPECT_EQ(unexpected, 0u);
}

namespace {

uint64_t numberAt(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes[at + i];
    return value;
}

// The PE checksum written again for the bytes as they are, from the
// format: 16-bit words summed with their carries folded in, the field
// itself counting as zero, the file's length added. Nothing when the
// headers no longer lead to a field inside the file (a flip in e_lfanew).
void setChecksum(std::string &image)
{
    size_t field = numberAt(image, 0x3C, 4) + 24 + 64;
    if (field + 4 > image.size())
        return;
    for (int i = 0; i < 4; i++)
        image[field + i] = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        sum += (unsigned char)image[i] | (i + 1 < image.size() ? (unsigned)(unsigned char)image[i + 1] << 8 : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    uint32_t checksum = (uint32_t)((sum & 0xFFFF) + image.size());
    for (int i = 0; i < 4; i++)
        image[field + i] = (char)(checksum >> (8 * i));
}

struct Stretch {
    size_t start = 0, end = 0;
    const char *what;
};

// The UTF-16 text `text` in `image` at or after `from`, as a stretch.
Stretch wideText(const std::string &image, const std::string &text, size_t from, const char *what)
{
    std::string wide;
    for (char c : text)
        wide += std::string{c, '\0'};
    size_t at = image.find(wide, from);
    EXPECT_NE(at, std::string::npos) << what;
    return {at, at == std::string::npos ? 0 : at + wide.size(), what};
}

// A text's stretch with its 0 terminator: a flip there makes the text run
// on into the zeros after it.
Stretch withTerminator(Stretch text)
{
    text.end += 2;
    return text;
}

struct LauncherFlip {
    size_t position;
    unsigned char flip;
};

}  // namespace

TEST(DamagedLauncher, VerifyFindsEveryFlipOutsideThePayloadAndEveryCut)
{
    fs::path dir = scratchDirectory("damage-sweep-verify");
    fs::path app = dir / "app";
    std::map<std::string, std::string> intended = applicationFiles(tinyProgram(dir));
    for (const auto &[name, contents] : intended)
        writeFile(app / name, contents);
    fs::path exe = dir / "launcher.exe";
    const std::string spec = "{PROGRAM_DIR}\\u", argument = "a fixed argument";
    const std::string description = "Sweep description", copyright = "Sweep copyright";
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", exe.string(), "--unpack-spec",
                                spec, "--arg", argument, "--description", description, "--copyright", copyright,
                                "--gui", "--keep-payload", (dir / "payload.bin").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string image = readFile(exe);
    ASSERT_TRUE(verifyLauncherImage(image, exe).problems.empty());
    size_t payloadAt = image.find(readFile(dir / "payload.bin"));
    size_t payloadEnd = payloadAt + fs::file_size(dir / "payload.bin");
    size_t config = findPeSection(image, ".config").value().fileOffset;
    size_t resources = findPeSection(image, ".rsrc").value().fileOffset;

    // Texts the launcher only hands on: the child's fixed argument (and
    // their count: more of them are empty ones), the version information's
    // free texts; and what a start only shows or waits for: whether a GUI
    // start shows a progress window, how long a console event's grace is. The spec's
    // characters may give another spec build accepts: the one place a
    // rewritten checksum can hide a changed directory.
    const Stretch handedOn[] = {
        withTerminator(wideText(image, argument, config, "the fixed argument")),
        {config + configFixedArgumentCountOffset, config + configFixedArgumentCountOffset + 4,
         "the fixed arguments' count"},
        {config + configInterruptGraceOffset, config + configInterruptGraceOffset + 4, "the interrupt grace"},
        wideText(image, description, resources, "the description"),
        wideText(image, copyright, resources, "the copyright"),
        wideText(image, "launcher.exe", resources, "the original file name"),
    };
    const Stretch specText = wideText(image, spec, config, "the unpack spec");
    auto handedOnAt = [&](const LauncherFlip &f) -> const char * {
        for (const Stretch &s : handedOn)
            if (f.position >= s.start && f.position < s.end)
                return s.what;
        if (f.position == config + configFlagsOffset && f.flip == configProgressWindow)
            return "the progress window's flag";
        return nullptr;
    };

    // Every byte of the headers, the block and the resources; one byte in
    // `stride` of the prebuilt sections (every one with
    // ONEFILE_LAUNCHER_FLIP_STRIDE=1).
    unsigned stride = sweepSize("ONEFILE_LAUNCHER_FLIP_STRIDE", 16);
    size_t checksumField = numberAt(image, 0x3C, 4) + 24 + 64;
    std::mt19937 random(20261220);
    std::vector<LauncherFlip> flips;
    for (size_t at = 0; at < image.size(); at++) {
        bool whole = at < 0x1000 || (at >= config && at < payloadAt) || at >= payloadEnd;
        if ((at >= payloadAt && at < payloadEnd) || (!whole && at % stride != 0))
            continue;
        flips.push_back({at, (unsigned char)(1u << (random() % 8))});
    }
    flips.push_back({config + configFlagsOffset, configProgressWindow});
    std::vector<size_t> cuts = {0, 0x40, 0x200, config, config + 1, payloadAt, payloadEnd, resources,
                                resources + 1, image.size() - 1};
    for (int i = 0; i < 40; i++)
        cuts.push_back(random() % image.size());

    struct Finding {
        bool raw = false, rewritten = false;  // reported, with the checksum as it is and set again
        std::string rewrittenLines;
    };
    std::vector<Finding> findings(flips.size());
    std::vector<char> cutFound(cuts.size());  // one byte each: the workers write side by side
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < flips.size() + cuts.size();) {
                if (i >= flips.size()) {
                    size_t c = i - flips.size();
                    cutFound[c] = !verifyLauncherImage(image.substr(0, cuts[c]), exe).problems.empty();
                    continue;
                }
                std::string bytes = image;
                bytes[flips[i].position] ^= (char)flips[i].flip;
                findings[i].raw = !verifyLauncherImage(bytes, exe).problems.empty();
                setChecksum(bytes);
                LauncherVerdict verdict = verifyLauncherImage(bytes, exe);
                findings[i].rewritten = !verdict.problems.empty() || !verdict.warnings.empty();
                for (const std::string &line : verdict.problems)
                    findings[i].rewrittenLines += line + "; ";
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    unsigned missed = 0, specPassed = 0, specFlips = 0;
    std::vector<size_t> passedHandedOn;
    for (size_t i = 0; i < flips.size(); i++) {
        const LauncherFlip &f = flips[i];
        std::string where = "flip of bit mask " + std::to_string(f.flip) + " at byte " + std::to_string(f.position);
        if (!findings[i].raw && ++missed)
            ADD_FAILURE() << where << " is sound";
        // Setting the checksum again undoes a flip in the checksum itself. The
        // quick check's flag is the user's choice, which nothing else in the
        // block follows: a launcher with it is one `build --check quick`
        // writes (it keeps a record beside the files, so it is not run here).
        if ((f.position >= checksumField && f.position < checksumField + 4) ||
            (f.position == config + configFlagsOffset && f.flip == configQuickCheck))
            continue;
        bool inSpec = f.position >= specText.start && f.position < specText.end;
        specFlips += inSpec ? 1 : 0;
        if (findings[i].rewritten)
            continue;
        if (inSpec)
            specPassed++;
        else if (handedOnAt(f))
            passedHandedOn.push_back(i);
        else if (++missed)
            ADD_FAILURE() << where << " is sound once its checksum is set again";
    }
    for (size_t c = 0; c < cuts.size(); c++)
        if (!cutFound[c] && ++missed)
            ADD_FAILURE() << "a cut to " << cuts[c] << " bytes is sound";

    // What passed must start as the undamaged launcher does, with the same
    // files in the same place: a handful of them, each kind of text.
    std::map<std::string, unsigned> runKinds;
    unsigned ran = 0;
    for (size_t i : passedHandedOn) {
        if (runKinds[handedOnAt(flips[i])]++ >= 2)
            continue;
        std::string bytes = image;
        bytes[flips[i].position] ^= (char)flips[i].flip;
        setChecksum(bytes);
        RunRecord record = runDamaged(dir / ("run-" + std::to_string(i)), bytes, intended);
        ran++;
        EXPECT_EQ(record.outcome, Outcome::ranOnExactFiles)
            << "flip at " << flips[i].position << " in " << handedOnAt(flips[i]) << ": " << record.detail;
    }
    printf("[damage] launcher of %zu bytes, payload at %zu-%zu: %zu flips outside the payload (every %u. byte of "
           "the prebuilt sections), %zu cuts: %u missed; with the checksum set again, %zu flips in texts the "
           "launcher hands on and %u of %u in the unpack spec's text passed (%u of them run, "
           "each to start as the undamaged launcher does)\n",
           image.size(), payloadAt, payloadEnd, flips.size(), stride, cuts.size(), missed, passedHandedOn.size(),
           specPassed, specFlips, ran);
    EXPECT_EQ(missed, 0u);
}
