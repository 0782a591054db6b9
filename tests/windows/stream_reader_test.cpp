// The payload stream reader over frames made here with the full zstd
// library: exact bytes across window refills, and every way the input can
// end or break, which must end the process with the decode message.
#include "payload/stream_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/payload_format.h"
#include "self_process.h"
#include "tests/noise_bytes.h"
#include "tests/payload_bytes.h"

namespace {

// Bytes that compress well but not to nothing: runs of letters with a
// sprinkling of noise, the same for the same seed in every process.
std::string mixedBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (state >> 28) == 0 ? (char)(state >> 8) : (char)('a' + (i / 97) % 26);
    }
    return bytes;
}

std::string frameOf(const std::string &contents, int level)
{
    std::string frame(ZSTD_compressBound(contents.size()), '\0');
    size_t size = ZSTD_compress(&frame[0], frame.size(), contents.data(), contents.size(), level);
    if (ZSTD_isError(size))
        abort();
    frame.resize(size);
    return frame;
}

// A frame whose first block ends after `firstBlock` bytes, so that later
// blocks straddle the reader's window ends.
std::string frameWithFirstBlock(const std::string &contents, size_t firstBlock)
{
    ZSTD_CCtx *compressor = ZSTD_createCCtx();
    std::string frame(ZSTD_compressBound(contents.size()) + 1024, '\0');
    ZSTD_outBuffer output = {&frame[0], frame.size(), 0};
    ZSTD_inBuffer first = {contents.data(), firstBlock, 0};
    ZSTD_inBuffer rest = {contents.data() + firstBlock, contents.size() - firstBlock, 0};
    if (ZSTD_compressStream2(compressor, &output, &first, ZSTD_e_flush) != 0 ||
        ZSTD_compressStream2(compressor, &output, &rest, ZSTD_e_end) != 0)
        abort();
    ZSTD_freeCCtx(compressor);
    frame.resize(output.pos);
    return frame;
}

void appendLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// The reader's input as the launcher sees it: the frame, then the trailer
// (four reserved bytes and the u64 count of the bytes before it, header
// included).
std::string withTrailer(const std::string &frame, uint32_t reserved = 0, uint64_t length = UINT64_MAX)
{
    std::string input = frame;
    appendLittleEndian(input, reserved, 4);
    appendLittleEndian(input, length == UINT64_MAX ? 3 + frame.size() + 4 : length, 8);
    return input;
}

// A frame written by hand: header descriptor 0x00 (no content size, no
// checksum, not single-segment), the given window descriptor byte, then one
// last raw block holding `contents` (at most one block, 128 KiB).
std::string handMadeFrame(unsigned char windowDescriptor, const std::string &contents)
{
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\0';
    frame += (char)windowDescriptor;
    appendLittleEndian(frame, ((uint32_t)contents.size() << 3) | 1, 3);
    return frame + contents;
}

// The input stays alive as long as the stream reads from it.
std::string currentInput;

void openOver(const std::string &input)
{
    currentInput = input;
    openPayloadStream((const unsigned char *)currentInput.data(), currentInput.size());
}

// Reads `pieces` in turn (the last one repeated until `total` bytes are read).
std::string readInPieces(size_t total, const std::vector<size_t> &pieces)
{
    std::string out(total, '\0');
    size_t done = 0;
    for (size_t i = 0; done < total; i++) {
        size_t piece = pieces[i < pieces.size() ? i : pieces.size() - 1];
        if (piece > total - done)
            piece = total - done;
        readPayloadBytes(&out[done], piece);
        done += piece;
    }
    return out;
}

// Inside a scenario: stop with a status the tests tell from the decode
// message's when bytes before the damage come out wrong.
void readExpecting(const std::string &expected)
{
    std::string got(expected.size(), '\0');
    readPayloadBytes(&got[0], got.size());
    if (got != expected)
        exit(9);
}

const char decodeMessage[] = "Error, couldn't decode attached data.\r\n";
const char memoryMessage[] = "Error, couldn't allocate memory.\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// Reads that succeed.

struct PieceCase {
    const char *what;
    std::vector<size_t> pieces;
};

static const PieceCase pieceCases[] = {
    {"one read of everything", {SIZE_MAX}},
    {"one byte, then reads that each span a window end", {1, 131072}},
    {"a read one byte short of the window, then two bytes across its end", {131071, 2, 131072}},
    {"whole windows exactly", {131072}},
    {"the extraction's pieces after the fields", {2, 2, 2, 8, 4, 32768}},
    {"odd small reads", {7, 3, 1, 13}},
};

TEST(StreamReader, ReadsReturnTheStreamInOrderWhateverTheirSizes)
{
    const std::string contents[] = {mixedBytes(460000, 1), noiseBytes(300000, 2)};
    for (const std::string &expected : contents) {
        for (int level : {1, 19}) {
            std::string input = withTrailer(frameOf(expected, level));
            for (const PieceCase &c : pieceCases) {
                SCOPED_TRACE(testing::Message() << c.what << ", level " << level << ", " << expected.size());
                openOver(input);
                std::string got = readInPieces(expected.size(), c.pieces);
                closePayloadStream();
                EXPECT_TRUE(got == expected);
            }
        }
    }
}

TEST(StreamReader, OpeningDecodesNothingAndAReadOfExactlyTheRestOfTheWindowCallsNoDecoder)
{
    std::string expected = noiseBytes(600000, 3);
    openOver(withTrailer(frameOf(expected, 3)));
    EXPECT_EQ(payloadStream.input.pos, 0u);
    EXPECT_EQ(payloadStream.output.size, 0u);

    std::string got(expected.size(), '\0');
    readPayloadBytes(&got[0], 1);
    size_t consumed = payloadStream.input.pos;
    ASSERT_EQ(payloadStream.output.size, (size_t)outputWindowSize);
    readPayloadBytes(&got[1], outputWindowSize - 1);
    EXPECT_EQ(payloadStream.input.pos, consumed);
    EXPECT_EQ(payloadStream.output.pos, payloadStream.output.size);

    readPayloadBytes(&got[outputWindowSize], expected.size() - outputWindowSize);
    EXPECT_GT(payloadStream.input.pos, consumed);
    EXPECT_TRUE(got == expected);
    closePayloadStream();
}

TEST(StreamReader, DecoderCallsThatProduceNothingAreFollowedByMoreWhileInputRemains)
{
    // A skippable frame and an empty frame each give a call with no output.
    std::string skippable = "\x50\x2A\x4D\x18";
    appendLittleEndian(skippable, 5, 4);
    skippable += "12345";
    std::string expected = mixedBytes(200000, 4);
    openOver(withTrailer(skippable + frameOf("", 3) + frameOf(expected, 3)));
    EXPECT_TRUE(readInPieces(expected.size(), {SIZE_MAX}) == expected);
    closePayloadStream();
}

TEST(StreamReader, ADecoderHoldingBytesAfterTheLastInputIsCalledAgain)
{
    // Well compressed and with no trailer: the decoder takes the whole frame
    // long before it has handed out the last window.
    for (size_t size : {(size_t)outputWindowSize + 1, (size_t)3 * outputWindowSize, (size_t)1000000}) {
        SCOPED_TRACE(size);
        std::string expected = mixedBytes(size, 5);
        for (const PieceCase &c : pieceCases) {
            SCOPED_TRACE(c.what);
            openOver(frameOf(expected, 19));
            EXPECT_TRUE(readInPieces(expected.size(), c.pieces) == expected);
            closePayloadStream();
        }
    }
}

TEST(StreamReader, BytesTheDecoderStillHoldsAfterTheLastInputReachTheNextRead)
{
    // The last block straddles the window's end: its rest comes out at the
    // following read, whether or not a trailer follows the frame.
    std::string expected = mixedBytes(outputWindowSize + 28, 12);
    for (bool trailer : {false, true}) {
        SCOPED_TRACE(trailer ? "trailer" : "frame only");
        std::string frame = frameWithFirstBlock(expected, 100);
        openOver(trailer ? withTrailer(frame) : frame);
        EXPECT_TRUE(readInPieces(expected.size(), {outputWindowSize, 28}) == expected);
        closePayloadStream();
    }
}

TEST(StreamReader, TheTrailerHoldsNothingTheReaderLooksAt)
{
    std::string expected = mixedBytes(150000, 6);
    std::string frame = frameOf(expected, 3);
    struct {
        uint32_t reserved;
        uint64_t length;
    } trailers[] = {{0, UINT64_MAX}, {0xFFFFFFFFu, 0}, {0xFD2FB528u, 12345}, {0x184D2A50u, UINT64_MAX - 1}};
    for (auto trailer : trailers) {
        SCOPED_TRACE(trailer.reserved);
        openOver(withTrailer(frame, trailer.reserved, trailer.length));
        EXPECT_TRUE(readInPieces(expected.size(), {4096}) == expected);
        closePayloadStream();
    }
}

TEST(StreamReader, AFrameDeclaringTheLargestAcceptedWindowIsRead)
{
    std::string expected = noiseBytes(1000, 7);
    openOver(withTrailer(handMadeFrame(0x88, expected)));  // 2^27
    EXPECT_TRUE(readInPieces(expected.size(), {SIZE_MAX}) == expected);
    closePayloadStream();
}

TEST(StreamReader, AnEntryStreamOfOnlyTheEndMarkerReadsAsOneZeroUnit)
{
    openOver(withTrailer(frameOf(std::string(2, '\0'), 3)));
    uint16_t unit = 0xFFFF;
    readPayloadBytes(&unit, 2);
    EXPECT_EQ(unit, 0);
    closePayloadStream();
}

// ---------------------------------------------------------------------------
// Ends of the process. Each case runs in a process of its own: it opens the
// stream over `input`, reads `good` (which must come out right), then asks
// for more than the input holds.

struct DamageCase {
    const char *name;
    std::string (*input)();
    std::string (*good)();  // the bytes before the damage
    size_t askBeyond;       // how many bytes the last read asks for
};

static std::string longContents() { return mixedBytes(700000, 8); }
static std::string firstWindow() { return longContents().substr(0, outputWindowSize); }
static std::string nothing() { return ""; }

static const DamageCase damageCases[] = {
    {"readPastTheEndBeforeTheTrailer", [] { return withTrailer(frameOf(longContents(), 3)); }, longContents, 1},
    {"readPastTheEndWithNoTrailer", [] { return frameOf(longContents(), 3); }, longContents, 1},
    {"readPastTheEndInOneLongRead", [] { return withTrailer(frameOf(longContents(), 3)); }, nothing, 700001},
    {"readPastTheEndMarkerOnly", [] { return withTrailer(frameOf(std::string(2, '\0'), 3)); },
     [] { return std::string(2, '\0'); }, 2},
    {"cutFrameWithNoTrailer",
     [] { std::string frame = frameOf(noiseBytes(700000, 9), 3); return frame.substr(0, frame.size() / 2); },
     [] { return noiseBytes(700000, 9).substr(0, outputWindowSize); }, 700000 - outputWindowSize},
    {"cutFrameFollowedByTheTrailer",
     [] { std::string frame = frameOf(noiseBytes(700000, 9), 3); return withTrailer(frame.substr(0, frame.size() / 2)); },
     [] { return noiseBytes(700000, 9).substr(0, outputWindowSize); }, 700000 - outputWindowSize},
    {"cutInsideTheFrameHeader", [] { return frameOf(longContents(), 3).substr(0, 3); }, nothing, 1},
    {"noInputAtAll", [] { return std::string(); }, nothing, 1},
    // The first block fills the window, so its bytes leave the decoder in a
    // call of their own, before the damage is reached.
    {"reservedBlockTypeAfterTheFirstBlock",
     [] {
         std::string frame = handMadeFrame(0x88, noiseBytes(outputWindowSize, 10));
         frame[6] &= ~1;  // the first block is no longer the last
         frame += "\x07\x00\x00";  // a block of the reserved type
         return withTrailer(frame);
     },
     [] { return noiseBytes(outputWindowSize, 10); }, 1},
    {"corruptedCompressedBlock",
     [] {
         std::string frame = frameOf(longContents(), 19);
         for (size_t i = frame.size() / 2; i < frame.size() / 2 + 64; i++)
             frame[i] = (char)~frame[i];
         return withTrailer(frame);
     },
     firstWindow, 700000 - outputWindowSize},
    {"notAFrame", [] { return withTrailer("\x28\xB5\x2F\xFE\x00\x88\x01\x00\x00"); }, nothing, 1},
    {"windowOfTwoToTheTwentyEight", [] { return withTrailer(handMadeFrame(0x90, noiseBytes(1000, 11))); }, nothing, 1},
};

static const bool damageScenariosRegistered = [] {
    for (const DamageCase &c : damageCases) {
        registerScenario(c.name, [&c] {
            openOver(c.input());
            std::string good = c.good();
            if (!good.empty())
                readExpecting(good);
            std::string more(c.askBeyond, '\0');
            readPayloadBytes(&more[0], more.size());
            exit(8);  // the read returned
        });
    }
    return true;
}();

TEST(StreamReader, InputThatEndsOrBreaksEndsTheProcessWithTheDecodeMessageAfterTheGoodBytes)
{
    ASSERT_TRUE(damageScenariosRegistered);
    for (const DamageCase &c : damageCases) {
        SCOPED_TRACE(c.name);
        ScenarioResult result = runScenario(c.name);
        EXPECT_EQ(result.exitCode, 2u);  // 9: wrong bytes before the damage, 8: no failure
        EXPECT_EQ(result.out, decodeMessage);
        EXPECT_EQ(result.err, "");
    }
}

// ---------------------------------------------------------------------------
// Allocation failures.

static void *noMemory(size_t) { return nullptr; }
static ZSTD_DCtx *noDecoder() { return nullptr; }
// The window comes first: a failed window allocation must end the process
// before any decoder exists.
static ZSTD_DCtx *reportedDecoder()
{
    fputs("decoder created\n", stderr);
    return ZSTD_createDCtx();
}

SCENARIO(windowAllocationFails)
{
    streamReaderAllocation = {noMemory, reportedDecoder};
    openOver(withTrailer(frameOf("x", 3)));
    exit(8);
}

SCENARIO(decoderCreationFails)
{
    streamReaderAllocation.createDecoder = noDecoder;
    openOver(withTrailer(frameOf("x", 3)));
    exit(8);
}

TEST(StreamReader, EitherAllocationFailingEndsTheProcessWithTheMemoryMessage)
{
    for (const char *scenario : {"windowAllocationFails", "decoderCreationFails"}) {
        SCOPED_TRACE(scenario);
        ScenarioResult result = runScenario(scenario);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, memoryMessage);
        EXPECT_EQ(result.err, "");
    }
}

// ---------------------------------------------------------------------------
// The reader over a payload file from elsewhere (the host tests give it
// payloads from `onefile build` and from other encoders): the payload's
// entries as the reader delivers them, one line each, "end" at the end
// marker. A damaged payload stops with the decode message after the lines of
// the entries that came out whole.

static std::string utf8Of(const wchar_t *name)
{
    char text[4 * entryNameCapacity];
    int length = WideCharToMultiByte(CP_UTF8, 0, name, -1, text, sizeof text, nullptr, nullptr);
    return length > 0 ? std::string(text) : std::string("?");
}

static std::string payloadFileBytes()
{
    std::string bytes;
    FILE *file = _wfopen(_wgetenv(L"ONEFILE_PAYLOAD_FILE"), L"rb");
    if (file == nullptr)
        exit(7);
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    fclose(file);
    return bytes;
}

static bool listEntry()
{
    wchar_t name[entryNameCapacity];
    size_t units = 0;
    do {
        if (units == entryNameCapacity)
            exit(6);
        uint16_t unit;
        readPayloadBytes(&unit, 2);
        name[units] = (wchar_t)unit;
    } while (name[units++] != 0);
    if (units == 1)
        return false;
    uint64_t size;
    uint32_t stored;
    readPayloadBytes(&size, 8);
    readPayloadBytes(&stored, 4);
    static unsigned char piece[32768];
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t left = size; left > 0;) {
        size_t n = left < sizeof piece ? (size_t)left : sizeof piece;
        readPayloadBytes(piece, n);
        crc = crc32(crc, piece, (uInt)n);
        left -= n;
    }
    printf("%s %llu %08x %08lx\n", utf8Of(name).c_str(), (unsigned long long)size, stored, crc);
    fflush(stdout);
    return true;
}

SCENARIO(listPayloadFile)
{
    std::string payload = payloadFileBytes();
    if (payload.compare(0, 3, payload_bytes::header()) != 0)
        exit(5);
    openOver(payload.substr(3));
    while (listEntry()) {
    }
    finishPayloadStream();
    closePayloadStream();
    puts("end");
}
