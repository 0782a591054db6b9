// Attached payloads made by hand, for the host and Windows tests and the
// fuzz targets: the format of base/payload_format.h spelled once on the
// test side, apart from the packer's writer, so that a change to either one
// shows. The callers choose the names' units, the checksums (right or
// wrong on purpose) and how the frame is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace payload_bytes
