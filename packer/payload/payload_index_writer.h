// The payload index as the packer writes it, in front of the entry stream's
// frames (payload/payload_index.h draws its bytes; readPayloadIndex there
// judges them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/app/app_walk.h"

// One of the entry stream's frames as written: its length in the payload,
// and how many entries, one after another, it holds.
struct WrittenFrame {
    uint64_t compressedSize = 0;
    uint32_t entryCount = 0;
};

// The skippable frame of the index of `files` (in payload order, crc set)
// cut into `frames`, whose entry counts add up to the number of files: its
// header and tag, the CRC-32 and size of the body, the body compressed as
// one zstd frame at `level`. Throws OnefileError when the compressor fails
// or the body would be larger than an index may be.
std::string payloadIndexFrame(const std::vector<AppFile> &files, const std::vector<WrittenFrame> &frames, int level);
