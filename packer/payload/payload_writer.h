// The attached payload of base/payload_format.h: its header, the payload
// index (payload/payload_index.h), the zstd frames holding the entry stream,
// four zero bytes and the u64 count of the bytes before that count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/payload_format.h"
#include "packer/app/app_walk.h"

// The level used when none is asked for. Decoding speed barely depends on the
// level, so a high one costs the launcher nothing at each start and saves
// size; the build pays the compression time once.
constexpr int defaultCompressionLevel = 19;

// The largest window a payload declares unless asked for more, as a power
// of two. The launcher's decoder allocates the whole declared window at every
// start; 4 MiB costs little size against 2^27 on real applications while it
// cuts the memory of a start by the rest, and decodes faster (bench/README.md).
constexpr int defaultMaxWindowLog = 22;

// Where the entry stream is cut into frames: a frame ends with the first
// entry that brings what it decodes to this many bytes. A frame is the part
// of the payload a start can decode apart from the others, so smaller ones
// let it decode more at once; but each frame starts its compression afresh,
// without the files before it to find repeats in, and a large application
// of many similar programs pays for that in size. This is the smallest
// target that keeps the cost small there.
constexpr uint64_t defaultFrameTarget = 20 << 20;

// The largest window the launcher's decoder accepts with default parameters.
constexpr int decoderMaxWindowLog = payloadMaxWindowLog;

// The window log of a frame of `entryStreamSize` bytes: the smallest
// power of two that holds them all, at least 2^10 and at most 2^maxWindowLog
// (10 <= maxWindowLog <= decoderMaxWindowLog). A small application thus never
// declares a large window.
int payloadWindowLog(uint64_t entryStreamSize, int maxWindowLog = defaultMaxWindowLog);

// What a payload holds, for the launcher's progress window: the entries and
// their sizes added up.
struct PayloadTotals {
    uint64_t contentBytes = 0;
    uint64_t entries = 0;
};

// The totals of the payload writePayloadFile makes of `files`.
PayloadTotals payloadTotalsOf(const std::vector<AppFile> &files);

// Writes the payload of `files` (at least one, launch target first, crc set)
// to `payloadFile` at zstd `level`: the entry stream cut into frames at
// entry boundaries by `frameTarget`, each frame compressed on its own (its
// content size, its content checksum, its own window by payloadWindowLog)
// on one of several threads, the index of them in front. The bytes do not
// depend on the number of cores. Streaming: neither the entry stream nor a
// large frame is held whole. Throws OnefileError when the file cannot be
// written, a source changed, or the compressor fails.
// `progress`, when given, hears from the calling thread, at the start, as
// the frames come out and at the end, how many entry-stream bytes were
// read, how many of them are compressed, and how many payload bytes came
// out so far; what it throws stops the writing and comes out of here.
using PackProgress = std::function<void(uint64_t bytesRead, uint64_t bytesCompressed, uint64_t bytesOut)>;
void writePayloadFile(const std::vector<AppFile> &files, const std::filesystem::path &payloadFile, int level,
                      const PackProgress &progress = {}, int maxWindowLog = defaultMaxWindowLog,
                      uint64_t frameTarget = defaultFrameTarget);
