/*
 * Takes a launcher apart in memory: it finds the configuration and payload sections, decodes the
 * texts, then decompresses the payload entry by entry, discarding the contents. One forward-only
 * stream reader serves both the listing and two lighter scans of a bare payload file. All three
 * walks rely on the same entry layout: a 0-terminated UTF-16 name, an 8-byte size, a 4-byte
 * checksum, then the contents, with an empty name as end marker. Damage makes the listing throw,
 * while the scans catch it and return normally.
 */
#include "build/list_command.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build/config_block.h"
#include "build/link_step.h"
#include "build/name_check.h"
#include "build/onefile_error.h"
#include "build/pe_sections.h"
#include "build/utf16.h"
#include "build/host_file.h"

namespace fs = std::filesystem;

namespace {

std::string readWholeFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw OnefileError("cannot read " + pathText(file));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works from the last byte down, so the bytes 34 12 give 0x12 first and then 0x1234. The count
// must be at most 8, and the caller guarantees that many bytes are there.
uint64_t littleEndian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | bytes[i];
    return value;
}

// Reads one 0-terminated UTF-16LE text at `offset` and moves past it.
std::string readWideText(const std::string &image, size_t &offset)
{
    std::u16string units;
    for (;;) {
        // Checked before each unit, so a text without its terminator ends in an error rather than
        // a read past the image.
        if (offset + 2 > image.size())
            throw OnefileError("the launcher's configuration is cut short");
        char16_t unit = (char16_t)littleEndian((const unsigned char *)image.data() + offset, 2);
        offset += 2;
        if (unit == 0)
            return utf16ToUtf8(units);
        units.push_back(unit);
    }
}

// The decompressed entry stream, read forward in exact counts.
class EntryStreamReader {
public:
    // Keeps only a pointer to the frame, so the caller's buffer must outlive the reader.
    EntryStreamReader(const unsigned char *frame, size_t length)
        : decoder_(ZSTD_createDStream(), ZSTD_freeDStream), input_{frame, length, 0}
    {
        if (!decoder_)
            throw OnefileError("out of memory");
        window_.resize(ZSTD_DStreamOutSize());
    }

    // Delivers exactly count bytes or throws, refilling the window as often as needed. A null
    // destination discards the bytes but still decodes and checksums them, which is how contents
    // are verified without storing them.
    void read(void *destination, size_t count)
    {
        unsigned char *out = (unsigned char *)destination;
        while (count > 0) {
            if (cursor_ == available_)
                refill();
            // After a refill at least one byte is available, so n is never 0 here and the loop
            // always advances.
            size_t n = std::min(count, available_ - cursor_);
            if (out) {
                std::memcpy(out, window_.data() + cursor_, n);
                out += n;
            }
            crc_ = crc32(crc_, window_.data() + cursor_, (uInt)n);
            cursor_ += n;
            count -= n;
        }
    }
    // Takes at most 8 bytes, the size of the buffer.
    uint64_t readNumber(int bytes)
    {
        unsigned char buffer[8];
        read(buffer, (size_t)bytes);
        return littleEndian(buffer, bytes);
    }
    // Names, sizes and stored checksums pass through read() too and change the running CRC, so it
    // has to be reset right before an entry's contents.
    void startChecksum() { crc_ = 0; }
    uint32_t checksum() const { return (uint32_t)crc_; }

private:
    // Replaces the used-up window with the next decoded bytes. It loops because zstd may consume
    // input, such as a frame header, without producing output yet.
    void refill()
    {
        bool progress = false;
        while (!progress) {
            // Consumed input alone does not mean the end: if the last call filled the window, the
            // decoder may still hold decoded bytes to flush. Only when the input is gone and the
            // last output had room to spare is there nothing left.
            if (input_.pos == input_.size && !lastFilled_)
                throw OnefileError("the payload ends before its end marker");
            ZSTD_outBuffer output = {window_.data(), window_.size(), 0};
            size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
            if (ZSTD_isError(result))
                throw OnefileError(std::string("the payload cannot be decoded: ") + ZSTD_getErrorName(result));
            lastFilled_ = output.pos == output.size;
            available_ = output.pos;
            cursor_ = 0;
            progress = available_ > 0;
        }
    }

    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream *)> decoder_;
    ZSTD_inBuffer input_;
    std::vector<unsigned char> window_;
    // Bytes from cursor_ up to available_ are decoded but not yet read; both start at 0, so the
    // first read triggers a refill.
    size_t available_ = 0, cursor_ = 0;
    bool lastFilled_ = false;
    uLong crc_ = 0;
};

// Reads one name; false when it runs past the launcher's name buffer.
bool readEntryName(EntryStreamReader &stream, std::u16string &name)
{
    name.clear();
    for (char16_t unit; (unit = (char16_t)stream.readNumber(2)) != 0;) {
        // Tested only once a further non-zero unit has arrived, so a name of exactly 1023 units
        // passes and the 1024th unit fails. The stream then stands in the middle of the name, so
        // callers must stop walking.
        if (name.size() == maxEntryNameUnits)
            return false;
        name.push_back(unit);
    }
    return true;
}

// Moves over an entry's contents in pieces of at most 1 MiB: 2.5 MiB takes two full pieces and one
// of half a MiB. The 64-bit size is cut down before the cast, so it also fits where size_t is 32
// bits.
void skipContents(EntryStreamReader &stream, uint64_t size)
{
    for (uint64_t left = size; left > 0;) {
        size_t piece = (size_t)std::min<uint64_t>(left, 1 << 20);
        stream.read(nullptr, piece);
        left -= piece;
    }
}

// A name for a one-line message: control characters as \xNN.
std::string displayedName(const std::u16string &name)
{
    std::string shown;
    char escape[8];
    for (char c : utf16ToUtf8(name)) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative,
        // compare below 0x20 and be escaped. A newline becomes \x0A, which keeps the message on
        // one line.
        if ((unsigned char)c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", (unsigned)(unsigned char)c);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Appends entries until the end marker. A name the launcher would refuse is recorded with its
// reason and the walk goes on, but an overlong name or a checksum mismatch throws.
void readEntries(LauncherListing &listing, const unsigned char *frame, size_t length)
{
    EntryStreamReader stream(frame, length);
    for (;;) {
        std::u16string name;
        if (!readEntryName(stream, name))
            throw OnefileError("an entry name is longer than 1023 units");
        if (name.empty())
            return;
        ListedEntry entry;
        entry.name = utf16ToUtf8(name);
        entry.refusal = entryNameProblem(name);
        entry.size = stream.readNumber(8);
        entry.checksum = (uint32_t)stream.readNumber(4);
        stream.startChecksum();
        skipContents(stream, entry.size);
        uint32_t actual = stream.checksum();
        // A stored 1 is also accepted where the computed CRC is 0. An empty entry, for example,
        // computes 0 and passes with either 0 or 1 stored.
        if (actual != entry.checksum && !(actual == 0 && entry.checksum == 1))
            throw OnefileError("entry " + entry.name + ": the contents do not match their checksum");
        listing.entries.push_back(entry);
    }
}

}  // namespace

// Returns a message for the first entry whose name is refused, or an empty string. The empty
// string also covers a file that cannot be opened, lacks the three-byte header or turns out
// damaged, so it is no proof that the payload is sound. Stored checksums are read past, not
// compared.
std::string firstRefusedEntry(const fs::path &payloadFile)
{
    std::ifstream in(payloadFile, std::ios::binary);
    std::string payload(std::istreambuf_iterator<char>(in), {});
    // A payload shorter than three bytes fails this comparison too, so the subtraction of 3 below
    // cannot wrap around.
    if (!in || payload.compare(0, 3, "ZQY") != 0)
        return "";
    EntryStreamReader stream((const unsigned char *)payload.data() + 3, payload.size() - 3);
    try {
        for (std::u16string name;;) {
            if (!readEntryName(stream, name))
                return "'" + displayedName(name) + "...': a name of more than " +
                       std::to_string((int)maxEntryNameUnits) + " UTF-16 units";
            if (name.empty())
                return "";
            std::string problem = entryNameProblem(name);
            if (!problem.empty())
                return "'" + displayedName(name) + "': " + problem;
            uint64_t size = stream.readNumber(8);
            stream.readNumber(4);
            skipContents(stream, size);
        }
    } catch (const OnefileError &) {
        return "";
    }
}

// Collects names as far as the payload can be read, stopping quietly at the end marker, an
// overlong name or damage. Names are not checked against the naming rules.
std::vector<std::u16string> readableEntryNames(const fs::path &payloadFile)
{
    std::vector<std::u16string> names;
    std::ifstream in(payloadFile, std::ios::binary);
    std::string payload(std::istreambuf_iterator<char>(in), {});
    if (!in || payload.compare(0, 3, "ZQY") != 0)
        return names;
    EntryStreamReader stream((const unsigned char *)payload.data() + 3, payload.size() - 3);
    try {
        for (std::u16string name; readEntryName(stream, name) && !name.empty();) {
            // Added before the contents are skipped, so an entry whose contents are damaged still
            // has its name in the result.
            names.push_back(name);
            uint64_t size = stream.readNumber(8);
            stream.readNumber(4);
            skipContents(stream, size);
        }
    } catch (const OnefileError &) {
    }
    return names;
}

// Checks each offset from the file before using it, since a truncated or foreign file can hold any
// value there. The configuration tag is tested first, so other programs get the "not a launcher"
// message rather than a complaint about their payload.
LauncherListing readLauncher(const fs::path &exe)
{
    std::string image = readWholeFile(exe);
    LauncherListing listing;
    listing.subsystem = peSubsystem(image);
    std::optional<PeSection> config = findPeSection(image, configSectionName);
    // The offset test must come before compare(), which throws std::out_of_range for a start
    // beyond the end of the string.
    if (!config || config->fileOffset > image.size() ||
        image.compare(config->fileOffset, configBlockTagBytes, configBlockTag()) != 0)
        throw OnefileError(pathText(exe) + " is not a launcher made by onefile");
    size_t offset = config->fileOffset + configPayloadLengthOffset;
    if (offset + 8 > image.size())
        throw OnefileError("the launcher's configuration is cut short");
    listing.payloadBytes = littleEndian((const unsigned char *)image.data() + offset, 8);
    offset = config->fileOffset + configTextsOffset;
    // The texts lie back to back and each call moves the offset on, so these four calls must keep
    // the stored order.
    listing.config.unpackSpec = readWideText(image, offset);
    listing.config.companyName = readWideText(image, offset);
    listing.config.productName = readWideText(image, offset);
    listing.config.versionText = readWideText(image, offset);
    std::optional<PeSection> section = findPeSection(image, payloadSectionName);
    if (!section || section->fileOffset > image.size())
        throw OnefileError("the launcher's payload is missing or has no header");
    offset = section->fileOffset;
    // The offset is already known to lie within the image, so the subtraction cannot wrap. The
    // length must cover the three header bytes because they are subtracted from it below.
    if (listing.payloadBytes > image.size() - offset || listing.payloadBytes < 3 ||
        image.compare(offset, 3, "ZQY") != 0)
        throw OnefileError("the launcher's payload is missing or has no header");
    const unsigned char *frame = (const unsigned char *)image.data() + offset + 3;
    size_t frameRegion = (size_t)listing.payloadBytes - 3;
    ZSTD_frameHeader header;
    // Zero means the header was parsed; a positive result asks for more input and an error code is
    // non-zero as well, so both are rejected.
    if (ZSTD_getFrameHeader(&header, frame, frameRegion) != 0)
        throw OnefileError("the launcher's payload holds no zstd frame");
    listing.windowBytes = header.windowSize;
    listing.contentChecksum = header.checksumFlag != 0;
    readEntries(listing, frame, frameRegion);
    return listing;
}

static std::string hex32(uint32_t value)
{
    // Eight digits and the terminator; leading zeros are kept, so 0x1a2b becomes 00001a2b.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string formatListing(const LauncherListing &listing, bool json)
{
    uint64_t total = 0;
    for (const ListedEntry &e : listing.entries)
        total += e.size;
    // The ordered JSON type keeps the keys in the order they are added here. "refused" appears
    // only on entries that have a problem, so scripts must treat it as optional.
    if (json) {
        nlohmann::ordered_json out;
        out["subsystem"] = listing.subsystem;
        out["unpackSpec"] = listing.config.unpackSpec;
        out["company"] = listing.config.companyName;
        out["product"] = listing.config.productName;
        out["version"] = listing.config.versionText;
        out["payloadBytes"] = listing.payloadBytes;
        out["windowBytes"] = listing.windowBytes;
        out["contentChecksum"] = listing.contentChecksum;
        out["totalBytes"] = total;
        out["entries"] = nlohmann::ordered_json::array();
        for (const ListedEntry &e : listing.entries) {
            nlohmann::ordered_json entry = {{"name", e.name}, {"size", e.size}, {"crc32", hex32(e.checksum)}};
            if (!e.refusal.empty())
                entry["refused"] = e.refusal;
            out["entries"].push_back(entry);
        }
        return out.dump(2) + "\n";
    }
    std::ostringstream out;
    out << "subsystem:    " << listing.subsystem << "\n"
        << "unpack spec:  " << listing.config.unpackSpec << "\n"
        << "company:      " << listing.config.companyName << "\n"
        << "product:      " << listing.config.productName << "\n"
        << "version:      " << listing.config.versionText << "\n"
        << "payload:      " << listing.payloadBytes << " bytes, window " << listing.windowBytes << " bytes"
        << (listing.contentChecksum ? ", content checksum" : "") << "\n"
        << "entries:      " << listing.entries.size() << " files, " << total << " bytes\n\n";
    char line[64];
    std::snprintf(line, sizeof line, "%14s  %-8s  %s\n", "SIZE", "CRC-32", "NAME");
    out << line;
    for (const ListedEntry &e : listing.entries) {
        // Only the fixed-width columns go through the buffer: even a 20-digit size needs 32
        // characters. The name can be far longer, so it is streamed separately.
        std::snprintf(line, sizeof line, "%14llu  %s  ", (unsigned long long)e.size, hex32(e.checksum).c_str());
        out << line << e.name;
        if (!e.refusal.empty())
            out << "  [the launcher refuses this name: " << e.refusal << "]";
        out << "\n";
    }
    return out.str();
}
