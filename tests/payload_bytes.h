// Attached payloads made by hand, for the host and Windows tests and the
// fuzz targets: the format of base/payload_format.h and of the payload index
// (payload/payload_index.h) spelled once on the test side, apart from the
// packer's writer, so that a change to either one shows. The callers choose
// the names' units, the checksums (right or wrong on purpose) and how a
// one-frame payload is compressed; an indexed one is cut where they say and
// spoiled as they say.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace payload_bytes {

// Appends the low `bytes` (at most 8) bytes of `value`, little-endian.
inline void putLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// One entry of an entry stream: the UTF-16 units of `name` (any sequence of
// them: std::u16string, std::wstring on Windows, ASCII bytes), its 0 unit,
// the size, `checksum` as stored, then the contents.
template <class Units>
std::string entry(const Units &name, const std::string &contents, uint32_t checksum)
{
    std::string out;
    for (auto unit : name)
        putLittleEndian(out, (uint16_t)unit, 2);
    putLittleEndian(out, 0, 2);
    putLittleEndian(out, contents.size(), 8);
    putLittleEndian(out, checksum, 4);
    return out + contents;
}

// The end of an entry stream: an empty name.
inline std::string endMarker() { return std::string(2, '\0'); }

// What follows a frame of `frameBytes` bytes: four reserved zero bytes and
// the count of the bytes before the count.
inline std::string trailer(size_t frameBytes)
{
    std::string out;
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, 3 + frameBytes + 4, 8);
    return out;
}

// The payload header.
inline std::string header() { return "ZQY"; }

// The whole attached payload around `frame`: header, frame, trailer.
inline std::string attached(const std::string &frame) { return header() + frame + trailer(frame.size()); }

// ---- indexed payloads -------------------------------------------------------

// One entry of an indexed payload: its bytes in the entry stream and its
// record in the index body (units, the units, size, checksum). A test gives
// the index another record than the stream by taking it from another entry.
struct EntryAndRecord {
    std::string stream;
    std::string record;
};

template <class Units>
EntryAndRecord entryAndRecord(const Units &name, const std::string &contents, uint32_t checksum)
{
    EntryAndRecord out;
    out.stream = entry(name, contents, checksum);
    putLittleEndian(out.record, name.size(), 2);
    for (auto unit : name)
        putLittleEndian(out.record, (uint16_t)unit, 2);
    putLittleEndian(out.record, contents.size(), 8);
    putLittleEndian(out.record, checksum, 4);
    return out;
}

// The CRC-32 of `contents`, as an entry stores it when it is right.
inline uint32_t contentsCrc(const std::string &contents)
{
    return (uint32_t)crc32(0, (const unsigned char *)contents.data(), (unsigned)contents.size());
}

// One zstd frame of `bytes` at `level`, with a content checksum or not;
// empty when the compressor fails.
inline std::string zstdFrame(const std::string &bytes, int level, bool checksum)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    size_t size = context == nullptr ? (size_t)-1 : ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(size))
        size = ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    if (!ZSTD_isError(size))
        size = ZSTD_compress2(context, &frame[0], frame.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(context);
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

// Where an indexed payload is cut into frames and how its index is spoiled.
struct IndexedLayout {
    // The entries of each frame, in order; empty: one frame of them all.
    std::vector<uint32_t> frameEntries;
    // The entry counts the index gives the frames; empty: the true ones.
    std::vector<uint32_t> indexedFrameEntries;
    int level = 3;
    // Changes the body (u32 F, u32 N, F times u64 compressed size and u32
    // entry count, then the records) before it is summed and compressed.
    std::function<void(std::string &body)> editBody;
    uint32_t crcFlip = 0;       // xor-ed into the body's CRC-32 as written
    int64_t bodySizeShift = 0;  // added to the body's size as written
    // Changes the compressed frames after the index records their sizes.
    std::function<void(std::vector<std::string> &frames)> editFrames;
};

// The index's skippable frame around `body`, as `layout` spoils it.
inline std::string indexFrame(std::string body, const IndexedLayout &layout)
{
    if (layout.editBody)
        layout.editBody(body);
    std::string compressed = zstdFrame(body, layout.level, false);
    std::string out;
    putLittleEndian(out, 0x184D2A5E, 4);
    putLittleEndian(out, 8 + 16 + 4 + 8 + compressed.size() - 8, 4);
    out += std::string("onefile-index:1") + '\0';
    putLittleEndian(out, contentsCrc(body) ^ layout.crcFlip, 4);
    putLittleEndian(out, (uint64_t)((int64_t)body.size() + layout.bodySizeShift), 8);
    return out + compressed;
}

// The attached payload of `entries` (the launch target first) with an
// index: each frame compressed on its own with a content checksum, the
// last one holding the end marker after its entries.
inline std::string indexedPayload(const std::vector<EntryAndRecord> &entries, const IndexedLayout &layout = {})
{
    std::vector<uint32_t> cuts = layout.frameEntries;
    if (cuts.empty())
        cuts.push_back((uint32_t)entries.size());
    std::vector<uint32_t> counts = layout.indexedFrameEntries.empty() ? cuts : layout.indexedFrameEntries;
    std::vector<std::string> frames;
    size_t next = 0;
    for (size_t k = 0; k < cuts.size(); k++) {
        std::string stream;
        for (uint32_t i = 0; i < cuts[k] && next < entries.size(); i++)
            stream += entries[next++].stream;
        if (k + 1 == cuts.size())
            stream += endMarker();
        frames.push_back(zstdFrame(stream, layout.level, true));
    }
    std::string body;
    putLittleEndian(body, counts.size(), 4);
    putLittleEndian(body, entries.size(), 4);
    for (size_t k = 0; k < counts.size(); k++) {
        putLittleEndian(body, k < frames.size() ? frames[k].size() : 0, 8);
        putLittleEndian(body, counts[k], 4);
    }
    for (const EntryAndRecord &item : entries)
        body += item.record;
    std::string region = indexFrame(body, layout);
    if (layout.editFrames)
        layout.editFrames(frames);
    for (const std::string &frame : frames)
        region += frame;
    return attached(region);
}

}  // namespace payload_bytes
