// An indexed payload's frame region and trailer made by hand: the entries
// cut into frames of `entriesPerFrame`, each compressed on its own, after
// the skippable frame with their index.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "tests/payload_bytes.h"

namespace indexed_payload {

struct Entry {
    std::wstring name;
    std::string contents;
    uint32_t checksum;
};

inline std::string compressed(const std::string &bytes)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    size_t length = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(context);
    out.resize(length);
    return out;
}

// The body and frames of the entries, before the index frame is made of
// them; a test may change either before it is put together.
struct Parts {
    std::string body;
    std::vector<std::string> frames;
};

// `indexed`, where given, is what the index says of the entries instead
// (as many of them), for an index that disagrees with its frames.
inline Parts partsOf(const std::vector<Entry> &entries, size_t entriesPerFrame,
                     const std::vector<Entry> *indexed = nullptr)
{
    using payload_bytes::putLittleEndian;
    Parts parts;
    std::string frameRecords, entryRecords;
    for (size_t first = 0; first < entries.size(); first += entriesPerFrame) {
        size_t end = first + entriesPerFrame < entries.size() ? first + entriesPerFrame : entries.size();
        std::string stream;
        for (size_t index = first; index < end; index++) {
            stream += payload_bytes::entry(entries[index].name, entries[index].contents, entries[index].checksum);
            const Entry &entry = indexed != nullptr ? (*indexed)[index] : entries[index];
            putLittleEndian(entryRecords, entry.name.size(), 2);
            for (wchar_t unit : entry.name)
                putLittleEndian(entryRecords, (uint16_t)unit, 2);
            putLittleEndian(entryRecords, entry.contents.size(), 8);
            putLittleEndian(entryRecords, entry.checksum, 4);
        }
        if (end == entries.size())
            stream += payload_bytes::endMarker();
        parts.frames.push_back(compressed(stream));
        putLittleEndian(frameRecords, parts.frames.back().size(), 8);
        putLittleEndian(frameRecords, end - first, 4);
    }
    putLittleEndian(parts.body, parts.frames.size(), 4);
    putLittleEndian(parts.body, entries.size(), 4);
    parts.body += frameRecords + entryRecords;
    return parts;
}

// The frame region and trailer of `parts`.
inline std::string regionOf(const Parts &parts)
{
    using payload_bytes::putLittleEndian;
    std::string body = compressed(parts.body);
    std::string region;
    putLittleEndian(region, 0x184D2A5E, 4);
    putLittleEndian(region, 16 + 4 + 8 + body.size(), 4);
    region += std::string("onefile-index:1", 15) + '\0';
    putLittleEndian(region, (uint32_t)crc32(0, (const Bytef *)parts.body.data(), (uInt)parts.body.size()), 4);
    putLittleEndian(region, parts.body.size(), 8);
    region += body;
    for (const std::string &frame : parts.frames)
        region += frame;
    return region + payload_bytes::trailer(region.size());
}

inline std::string frameRegion(const std::vector<Entry> &entries, size_t entriesPerFrame = 1)
{
    return regionOf(partsOf(entries, entriesPerFrame));
}

}  // namespace indexed_payload
