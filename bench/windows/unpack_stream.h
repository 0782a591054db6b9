// The payload file decoded and its entries parsed as the launcher's stream
// reader does it: the same decoder library, a 131,072-byte output window,
// contents taken through a 32 KiB buffer.
#pragma once

#include "unpack_files.h"

#include <zstd.h>

namespace unpack {

struct Stream {
    ZSTD_DCtx *decoder;
    ZSTD_inBuffer input;
    unsigned char *window;
    size_t available;
    size_t cursor;
};
inline Stream stream;

inline void refill()
{
    ZSTD_outBuffer output = {stream.window, windowSize, 0};
    size_t result = ZSTD_decompressStream(stream.decoder, &output, &stream.input);
    if (ZSTD_isError(result))
        fail("cannot decode the payload");
    if (output.pos == 0 && stream.input.pos == stream.input.size)
        fail("the payload ends early");
    stream.available = output.pos;
    stream.cursor = 0;
}

// Copies the next count bytes of the entry stream to destination, or passes
// over them where they lie in the window when destination is null.
inline void take(void *destination, uint64_t count)
{
    unsigned char *target = (unsigned char *)destination;
    while (count > 0) {
        if (stream.cursor == stream.available) {
            refill();
            continue;
        }
        size_t n = stream.available - stream.cursor;
        if (n > count)
            n = (size_t)count;
        if (target) {
            memcpy(target, stream.window + stream.cursor, n);
            target += n;
        }
        stream.cursor += n;
        count -= n;
    }
}

// Maps a payload file as the bench leaves it ("ZQY", one frame, a 12-byte
// trailer) and makes the decoder ready; fails when it cannot.
inline void openPayload(const wchar_t *payloadPath)
{
    HANDLE file = CreateFileW(payloadPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open the payload file", payloadPath);
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length) || length.QuadPart < 3 + 12)
        fail("the payload file is too short");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const unsigned char *view =
        mapping ? (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view || memcmp(view, "ZQY", 3) != 0)
        fail("cannot map the payload file");
    stream.decoder = ZSTD_createDCtx();
    stream.window = (unsigned char *)malloc(windowSize);
    if (!stream.decoder || !stream.window)
        fail("out of memory");
    stream.input = {view + 3, (size_t)length.QuadPart - 3 - 12, 0};
}

// The next entry's name and size from the decoded stream, its checksum passed
// over; false at the end marker.
inline bool readEntry(Entry &entry)
{
    entry.units = 0;
    for (;;) {
        uint16_t unit = 0;
        take(&unit, 2);
        if (unit == 0)
            break;
        if (entry.units == nameCapacity - 1)
            fail("an entry name is too long");
        entry.name[entry.units++] = (wchar_t)unit;
    }
    entry.name[entry.units] = 0;
    if (entry.units == 0)
        return false;
    uint32_t checksum = 0;
    take(&entry.size, 8);
    take(&checksum, 4);
    return true;
}

// Decoding alone: every entry parsed and its contents copied through the
// copy buffer, nothing written. Returns the number of entries.
inline unsigned long long decodeAll(unsigned long long &contentBytes)
{
    static Entry entry;
    static unsigned char buffer[copyPiece];
    unsigned long long entries = 0;
    while (readEntry(entry)) {
        entries++;
        contentBytes += entry.size;
        for (uint64_t left = entry.size; left > 0;) {
            size_t piece = left < copyPiece ? (size_t)left : copyPiece;
            take(buffer, piece);
            left -= piece;
        }
    }
    return entries;
}

}  // namespace unpack
