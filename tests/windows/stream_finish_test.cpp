// The step after the end marker: the frame must really end there, with its
// content checksum verified when it carries one. Damage that still decodes
// (a changed literal, bytes the frame holds beyond the end marker, a frame
// cut just before its checksum) ends the process with the decode message.
#include "payload/stream_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "self_process.h"
#include "tests/noise_bytes.h"

namespace {

// Text with some repetition, so that the frame holds compressed blocks.
std::string text(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)('a' + (i * 7 + i / 13) % 23);
    return bytes;
}

std::string frameOf(const std::string &contents, bool checksum)
{
    ZSTD_CCtx *compressor = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string frame(ZSTD_compressBound(contents.size()) + 64, '\0');
    size_t size = ZSTD_compress2(compressor, &frame[0], frame.size(), contents.data(), contents.size());
    ZSTD_freeCCtx(compressor);
    if (ZSTD_isError(size))
        abort();
    frame.resize(size);
    return frame;
}

// The reader's input as the launcher has it: the frame, then the trailer.
std::string withTrailer(const std::string &frame)
{
    std::string input = frame + std::string(4, '\0');
    uint64_t length = 3 + frame.size() + 4;
    for (int i = 0; i < 8; i++)
        input += (char)(length >> (8 * i));
    return input;
}

std::string currentInput;

// Opens the stream over `input`, reads `read` bytes (the entry stream up to
// and including its end marker, as the extraction would), then finishes.
// Exit 0: accepted.
void readThenFinish(const std::string &input, size_t read)
{
    currentInput = input;
    openPayloadStream((const unsigned char *)currentInput.data(), currentInput.size());
    static char sink[65536];
    for (size_t done = 0; done < read;) {
        size_t piece = read - done < sizeof sink ? read - done : sizeof sink;
        readPayloadBytes(sink, piece);
        done += piece;
    }
    finishPayloadStream();
    closePayloadStream();
    exit(0);
}

struct FinishCase {
    const char *name;
    std::string (*input)();
    size_t read;    // bytes read before the finish step
    bool accepted;  // false: the decode message and status 2
};

// A raw block's byte flipped: the decoder hands out the changed byte
// without complaint; only the checksum tells.
std::string flippedRawByte()
{
    std::string frame = frameOf(noiseBytes(5000, 1), true);
    frame[frame.size() / 2] ^= 0x20;
    return withTrailer(frame);
}

// As above, the block's bytes filling the window exactly: the decoder may
// stop before it reaches the checksum, and only the finish step gets there.
std::string flippedRawByteAtAWindowEnd()
{
    std::string frame = frameOf(noiseBytes(outputWindowSize, 4), true);
    frame[frame.size() / 2] ^= 0x20;
    return withTrailer(frame);
}

std::string cutBeforeChecksumAtAWindowEnd()
{
    std::string frame = frameOf(noiseBytes(outputWindowSize, 5), true);
    return frame.substr(0, frame.size() - 4);
}

// The frame's content checksum itself changed.
std::string flippedChecksum()
{
    std::string frame = frameOf(text(300000), true);
    frame[frame.size() - 2] ^= 0x01;
    return withTrailer(frame);
}

// The frame without its four checksum bytes, and nothing after it.
std::string cutBeforeChecksum()
{
    std::string frame = frameOf(text(300000), true);
    return frame.substr(0, frame.size() - 4);
}

const FinishCase finishCases[] = {
    {"finishChecksummedFrame", [] { return withTrailer(frameOf(text(300000), true)); }, 300000, true},
    {"finishFrameWithoutChecksum", [] { return withTrailer(frameOf(text(300000), false)); }, 300000, true},
    {"finishFrameWithoutChecksumOrTrailer", [] { return frameOf(text(300000), false); }, 300000, true},
    // The end marker is the window's last byte and the frame's end comes in
    // a call of its own.
    {"finishAtAWindowEnd", [] { return withTrailer(frameOf(noiseBytes(outputWindowSize, 2), true)); },
     outputWindowSize, true},
    {"finishSmallFrame", [] { return withTrailer(frameOf(std::string(2, '\0'), true)); }, 2, true},
    {"finishFlippedRawByte", flippedRawByte, 5000, false},
    {"finishFlippedChecksum", flippedChecksum, 300000, false},
    {"finishFlippedRawByteAtAWindowEnd", flippedRawByteAtAWindowEnd, outputWindowSize, false},
    {"finishCutBeforeChecksumAtAWindowEnd", cutBeforeChecksumAtAWindowEnd, outputWindowSize, false},
    {"finishCutBeforeChecksum", cutBeforeChecksum, 300000, false},
    {"finishCutBeforeChecksumWithTrailer", [] { return withTrailer(cutBeforeChecksum()); }, 300000, false},
    // The frame goes on after what the extraction read as the end marker.
    {"finishBytesLeftInTheWindow", [] { return withTrailer(frameOf(text(300000), true)); }, 299999, false},
    {"finishBytesStillInTheDecoder", [] { return withTrailer(frameOf(text(300000), true)); },
     2 * outputWindowSize, false},
    {"finishOneByteMoreAtAWindowEnd", [] { return withTrailer(frameOf(noiseBytes(outputWindowSize + 1, 3), true)); },
     outputWindowSize, false},
};

const bool finishScenariosRegistered = [] {
    for (const FinishCase &c : finishCases)
        registerScenario(c.name, [&c] { readThenFinish(c.input(), c.read); });
    return true;
}();

}  // namespace

TEST(StreamFinish, TheFrameMustEndAtTheEndMarkerWithItsChecksumRight)
{
    ASSERT_TRUE(finishScenariosRegistered);
    for (const FinishCase &c : finishCases) {
        SCOPED_TRACE(c.name);
        ScenarioResult result = runScenario(c.name);
        if (c.accepted) {
            EXPECT_EQ(result.exitCode, 0u);
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.exitCode, 2u);
            EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
        }
        EXPECT_EQ(result.err, "");
    }
}
