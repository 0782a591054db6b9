#include "packer/payload/entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "packer/host/onefile_error.h"
#include "packer/host/host_file.h"

uint32_t storedChecksum(uint32_t crc) { return crc == 0 ? 1 : crc; }

uint64_t entryStreamSize(const std::vector<AppFile> &files)
{
    // A lone file named "a" with 10 bytes of contents adds 2 * 2 + 8 + 4 + 10 = 26, which makes a
    // stream of 28 bytes.
    uint64_t total = 2;  // the end marker
    for (const AppFile &file : files)
        total += 2 * (file.name.size() + 1) + 8 + 4 + file.size;
    return total;
}

// Gathers the small fields and the contents into large pieces: the
// compressor works best, and fastest, on big inputs.
class PieceBuffer {
public:
    explicit PieceBuffer(const ByteSink &sink) : sink_(sink) { bytes_.reserve(capacity); }
    void put(const void *data, size_t size)
    {
        const unsigned char *from = (const unsigned char *)data;
        while (size > 0) {
            size_t n = std::min(size, capacity - bytes_.size());
            bytes_.insert(bytes_.end(), from, from + n);
            from += n;
            size -= n;
            if (bytes_.size() == capacity)
                flush();
        }
    }
    void putLittleEndian(uint64_t value, int bytes)
    {
        unsigned char out[8];
        for (int i = 0; i < bytes; i++)
            out[i] = (unsigned char)(value >> (8 * i));
        put(out, (size_t)bytes);
    }
    void flush()
    {
        if (!bytes_.empty())
            sink_(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

private:
    static constexpr size_t capacity = 4 << 20;
    // A reference, not a copy: the sink given to the constructor must outlive the buffer.
    const ByteSink &sink_;
    std::vector<unsigned char> bytes_;
};

static void writeContents(const AppFile &file, PieceBuffer &out)
{
    std::ifstream in(file.source, std::ios::binary);
    if (!in)
        throw OnefileError("cannot read " + pathText(file.source));
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t left = file.size;
    while (left > 0) {
        std::streamsize want = (std::streamsize)std::min<uint64_t>(left, buffer.size());
        in.read(buffer.data(), want);
        if (in.gcount() != want)
            throw OnefileError(pathText(file.source) + " changed while it was packed");
        crc = crc32(crc, (const Bytef *)buffer.data(), (uInt)want);
        out.put(buffer.data(), (size_t)want);
        left -= (uint64_t)want;
    }
    // Exactly file.size bytes are read by now. One more byte means the file grew; another CRC
    // means its contents changed at the same size. The sink may already hold part of the entry, so
    // a throw here spoils the whole stream.
    if (in.peek() != std::char_traits<char>::eof() || (uint32_t)crc != file.crc)
        throw OnefileError(pathText(file.source) + " changed while it was packed");
}

void writeEntryStream(const std::vector<AppFile> &files, const ByteSink &sink)
{
    writeEntryStream(files, 0, files.size(), true, sink);
}

void writeEntryStream(const std::vector<AppFile> &files, size_t first, size_t count, bool endMarker,
                      const ByteSink &sink)
{
    PieceBuffer out(sink);
    for (size_t index = first; index < first + count; index++) {
        const AppFile &file = files[index];
        for (char16_t unit : file.name)
            out.putLittleEndian(unit, 2);
        out.putLittleEndian(0, 2);
        out.putLittleEndian(file.size, 8);
        out.putLittleEndian(storedChecksum(file.crc), 4);
        writeContents(file, out);
    }
    if (endMarker)
        out.putLittleEndian(0, 2);
    out.flush();
}
