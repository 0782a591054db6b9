// The attached payload, as the packer writes and reads it and the launcher
// reads it.
//
//   offset      size  field
//   0           3     payload header "ZQY"
//   3           F     the frame region: zstd frames (window at most 2^27
//                     bytes) that decode, one after another, to the entry
//                     stream below; the packer puts a skippable frame with
//                     the payload index first (payload/payload_index.h)
//   3 + F       4     reserved, written as zero
//   7 + F       8     u64 length field: 7 + F
//
// Entry stream, repeated, then the end marker (one 0 unit, an empty name):
//
//   name      2 * (n + 1)  n UTF-16LE units (1 <= n <= 1023), then a 0 unit;
//                          a path relative to the unpack directory, '\' only
//   size      8            u64 number of content bytes
//   checksum  4            u32 CRC-32 (zlib's crc32 from 0) of the contents
//   contents  size         the file's bytes
//
// The first entry is the launch target. All integers are little-endian. The
// launcher reads the header and the frame region; nothing reads the trailer.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    payloadHeaderSize = 3,
    payloadTrailerSize = 12,
    entryNameCapacity = 1024,  // units, terminator included
    // The launcher's paths, in units with the terminator: the unpack
    // directory, and that directory with a backslash and an entry's name.
    unpackDirectoryCapacity = 4096,
    targetPathCapacity = 4096,
    // The largest window the decoder accepts with default parameters, as a
    // power of two.
    payloadMaxWindowLog = 27,
};

static const unsigned char payloadHeader[payloadHeaderSize] = {'Z', 'Q', 'Y'};

static const uint64_t payloadMaxWindow = (uint64_t)1 << payloadMaxWindowLog;
