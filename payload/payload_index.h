// The payload index: what each entry is and where each frame starts, so
// that a start can check files without decoding and decode frames apart.
// Compiled into the launcher and the packer alike (no platform calls); what
// an index may be is decided here alone.
//
// The frame region (the payload after its 3-byte header, before its
// 12-byte trailer) of a payload with an index:
//
//   offset   size  field
//   0        4     u32 0x184D2A5E: a zstd skippable frame, which every zstd
//                  decoder passes over
//   4        4     u32 C, the skippable frame's content size
//   8        16    "onefile-index:1" and a 0 byte
//   24       4     u32 CRC-32 (zlib's crc32 from 0) of the body
//   28       8     u64 B, the body's size
//   36       C-28  one zstd frame that decodes to the B-byte body and says
//                  so in its header (its content size)
//   8 + C    ...   the entry stream's frames, one after another: frame k
//                  decodes to exactly the entries the body gives it, the last
//                  one also to the end marker after them
//
// Body, little-endian:
//   u32 frame count F (>= 1), u32 entry count N (>= F)
//   F times: u64 the frame's compressed size, u32 its entry count (>= 1)
//   N times, in payload order: u16 name units n (1..1023), the n UTF-16LE
//            units, u64 size, u32 checksum, each as the entry stream has it
//
// The frames together are one valid zstd stream that decodes to the entry
// stream, so a reader that knows nothing of the index reads the payload as
// before. A region that does not start with a skippable frame has no index;
// one that starts with any other skippable frame, or this one without its
// tag, has a damaged one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "paths/entry_name.h"

enum {
    payloadIndexMagic = 0x184D2A5E,
    payloadIndexTagBytes = 16,
    payloadIndexHeaderBytes = 8 + payloadIndexTagBytes + 4 + 8,
    payloadIndexFrameRecordBytes = 12,
    // Every entry's name terminator, size and checksum in the entry stream.
    entryFixedBytes = 2 + 8 + 4,
    // The end marker after the last entry.
    endMarkerBytes = 2,
};

static const char payloadIndexTag[payloadIndexTagBytes] = "onefile-index:1";

// The largest body an index may have: far more than the longest names of
// any application need, and small enough that no reader is asked to hold
// an absurd amount.
static const uint64_t payloadIndexMaxBodyBytes = (uint64_t)1 << 27;

// One entry as the index gives it. `name` points into the body: `nameUnits`
// units, little-endian, not terminated.
struct IndexedEntry {
    const unsigned char *name;
    uint64_t size;
    uint64_t offsetInFrame;  // where its name starts in its frame's bytes
    uint32_t checksum;
    uint32_t frame;
    uint16_t nameUnits;
};

// One frame: where it lies in the frame region, what it decodes to.
struct IndexedFrame {
    uint64_t offset, compressedSize, decodedSize;
    uint32_t firstEntry, entryCount;
};

struct PayloadIndex {
    unsigned char *body;
    uint64_t bodySize;
    uint32_t frameCount, entryCount;
    IndexedFrame *frames;
    IndexedEntry *entries;
    // Where the first frame of the entry stream starts in the region.
    uint64_t framesOffset;
    // No two names fold alike and no name is a directory level of another:
    // each entry's file is apart from every other's, so the entries may be
    // checked and written in any order.
    bool namesApart;
};

enum PayloadIndexVerdict {
    payloadIndexAbsent,    // the region does not start with a skippable frame
    payloadIndexSound,
    payloadIndexDamaged,   // it starts with one that does not hold together
    payloadIndexNoMemory,  // a sound-looking index that could not be held
};

// The tables of allocations the reader makes; the launcher and the packer
// both use malloc and free, a test may make one fail.
struct PayloadIndexAllocation {
    void *(*allocate)(size_t bytes);
    void (*release)(void *memory);
};
extern PayloadIndexAllocation payloadIndexAllocation;

// Reads the index at the start of `region` (`regionLength` bytes: the
// payload after its header, without its trailer). Sound means: the tag, the
// body's size within payloadIndexMaxBodyBytes, its zstd frame decoding to
// exactly B bytes with the CRC-32 given, every count and size in bounds,
// the frames' compressed sizes filling the region after the index exactly,
// their entry counts adding up to N, every name one the launcher writes
// (paths/entry_name.h); then `index` holds the body, one record per frame
// and per entry, and namesApart. For any other verdict `index` holds
// nothing to release. Never reads outside `region`; the bytes of the frames
// themselves are not looked at.
PayloadIndexVerdict readPayloadIndex(const unsigned char *region, uint64_t regionLength, PayloadIndex *index);

// Writes the name of `entry` into `name` as units with a terminator; needs
// room for its nameUnits units and one more.
void indexedEntryName(const IndexedEntry *entry, EntryNameUnit *name);

// Frees what a sound readPayloadIndex gave `index`; harmless on an index
// that holds nothing.
void releasePayloadIndex(PayloadIndex *index);

// The bytes an entry of `nameUnits` units and `size` bytes of contents
// takes in the entry stream.
inline uint64_t entryStreamBytes(uint32_t nameUnits, uint64_t size)
{
    return 2 * (uint64_t)nameUnits + entryFixedBytes + size;
}
