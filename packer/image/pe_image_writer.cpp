#include "packer/image/pe_image_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/config_block.h"
#include "packer/host/onefile_error.h"
#include "packer/host/host_file.h"
#include "packer/image/pe_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t pageBytes = 4096;
constexpr uint32_t readOnlyData = 0x40000040;  // initialized data, readable
// Copied to the local disk before it runs when started from a network share
// or a removable drive, so that the payload cannot vanish under the decoder.
constexpr uint16_t runFromSwap = 0x0400 | 0x0800;
// NX compatible, dynamic base, high-entropy addresses, terminal-server aware.
constexpr uint16_t carefulDllCharacteristics = 0x0100 | 0x0040 | 0x0020 | 0x8000;

// Rounds up to a multiple of `alignment`, which must not be 0: with 0x200, 0x1201 becomes 0x1400
// and 0x1200 stays.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct Section {
    uint64_t header = 0;  // where its 40 bytes are in the file
    std::string name;
    uint32_t virtualSize = 0, rva = 0, rawSize = 0, rawOffset = 0;
};

// The prebuilt image's headers, read with every bound checked.
class Prebuilt {
public:
    explicit Prebuilt(std::string_view bytes) : bytes_(bytes)
    {
        if (bytes.size() < pe::dosHeaderBytes || get(0, 2) != pe::dosMagic)
            fail("no MZ header");
        pe = get(pe::dosSignatureOffset, 4);
        if (get(pe, pe::signatureBytes) != pe::signature ||
            get(pe + pe::optionalHeaderOffset + pe::optionalMagic, 2) != pe::pe32PlusMagic)
            fail("not a PE32+ image");
        optional = pe + pe::optionalHeaderOffset;
        sectionTable = optional + get(pe + pe::fileOptionalHeaderSize, 2);
        fileAlignment = (uint32_t)get(optional + pe::optionalFileAlignment, 4);
        sectionAlignment = (uint32_t)get(optional + pe::optionalSectionAlignment, 4);
        sizeOfHeaders = (uint32_t)get(optional + pe::optionalHeadersSize, 4);
        if (get(optional + pe::optionalDirectoryCount, 4) < pe::directoryCount)
            fail("fewer than 16 data directories");
        uint64_t count = get(pe + pe::fileSectionCount, 2);
        for (uint64_t i = 0; i < count; i++)
            sections.push_back(section(sectionTable + pe::sectionHeaderBytes * i));
        checkLayout();
        checkRelocations();
    }

    uint64_t get(uint64_t at, int count) const
    {
        std::optional<uint64_t> value = readLittleEndian(bytes_, at, count);
        if (!value)
            fail("its headers are cut short");
        return *value;
    }
    [[noreturn]] static void fail(const std::string &why)
    {
        throw OnefileError("the prebuilt launcher image is not usable: " + why);
    }

    uint64_t pe = 0, optional = 0, sectionTable = 0;
    uint32_t fileAlignment = 0, sectionAlignment = 0, sizeOfHeaders = 0;
    std::vector<Section> sections;
    // Valid only once checkLayout has seen that there are enough sections; size() - 2 would wrap
    // around on fewer than two.
    const Section &config() const { return sections[sections.size() - 2]; }
    const Section &payload() const { return sections.back(); }

private:
    Section section(uint64_t header) const
    {
        Section s;
        s.header = header;
        get(header + pe::sectionHeaderBytes - 4, 4);  // the whole header is there
        s.name = std::string(bytes_.substr(header, pe::sectionNameBytes));
        s.name.resize(std::min(s.name.find('\0'), s.name.size()));
        s.virtualSize = (uint32_t)get(header + pe::sectionVirtualSize, 4);
        s.rva = (uint32_t)get(header + pe::sectionVirtualAddress, 4);
        s.rawSize = (uint32_t)get(header + pe::sectionRawSize, 4);
        s.rawOffset = (uint32_t)get(header + pe::sectionRawOffset, 4);
        return s;
    }

    void checkLayout() const
    {
        if (sections.size() < 3 || config().name != ".config" || payload().name != ".payload")
            fail("its last sections are not .config and .payload");
        if (config().virtualSize < configBlockBytes || config().rawOffset % fileAlignment != 0)
            fail("its .config section is too small");
        if (sectionTable + pe::sectionHeaderBytes * (sections.size() + 1) > sizeOfHeaders ||
            sizeOfHeaders > config().rawOffset)
            fail("no room for one more section header");
        if (fileAlignment == 0 || sectionAlignment < pageBytes || pageBytes % fileAlignment != 0)
            fail("unexpected alignments");
        for (const Section &s : sections)
            if (&s != &config() && &s != &payload() && s.rawSize > 0 &&
                (uint64_t)s.rawOffset + s.rawSize > config().rawOffset)
                fail("section " + s.name + " lies after .config in the file");
    }

    // The code refers to the block and the payload by their addresses; an
    // address stored inside them would need a relocation that the writer
    // would have to keep true for whatever it writes there.
    void checkRelocations() const
    {
        uint64_t directory = optional + pe::optionalDirectories + pe::directoryAt(pe::relocationDirectory);
        uint64_t rva = get(directory, 4), size = get(directory + pe::directorySize, 4);
        uint64_t at = fileOffset(rva);
        for (uint64_t end = at + size; at + pe::relocationBlockHeaderBytes <= end;) {
            uint64_t page = get(at, 4), blockBytes = get(at + 4, 4);
            if (blockBytes < pe::relocationBlockHeaderBytes || at + blockBytes > end)
                fail("its relocations are damaged");
            for (uint64_t entry = at + pe::relocationBlockHeaderBytes; entry + 2 <= at + blockBytes; entry += 2) {
                uint64_t value = get(entry, 2);
                if ((value >> 12) != 0 && page + (value & 0xFFF) >= config().rva)
                    fail("a relocation inside .config or .payload");
            }
            at += blockBytes;
        }
    }

    uint64_t fileOffset(uint64_t rva) const
    {
        for (const Section &s : sections)
            if (rva >= s.rva && rva - s.rva < s.rawSize)
                return s.rawOffset + (rva - s.rva);
        // An address outside every section maps to the end of the image, where the next get()
        // fails.
        return bytes_.size();
    }

    std::string_view bytes_;
};

// Writes the low `count` (at most 8) bytes of `value`, little-endian.
void put(std::string &out, uint64_t at, uint64_t value, int count)
{
    // Overwrites in place: `out` must already hold `at + count` bytes.
    for (int i = 0; i < count; i++)
        out[at + i] = (char)((value >> (8 * i)) & 0xFF);
}

void putSection(std::string &headers, uint64_t at, const char *name, uint32_t virtualSize, uint32_t rva,
                uint32_t rawSize, uint32_t rawOffset)
{
    std::string padded(name);
    padded.resize(pe::sectionNameBytes, '\0');
    headers.replace(at, pe::sectionNameBytes, padded);
    put(headers, at + pe::sectionVirtualSize, virtualSize, 4);
    put(headers, at + pe::sectionVirtualAddress, rva, 4);
    put(headers, at + pe::sectionRawSize, rawSize, 4);
    put(headers, at + pe::sectionRawOffset, rawOffset, 4);
    put(headers, at + pe::sectionRelocationsOffset, 0, 8);  // no line numbers, no COFF relocations
    put(headers, at + pe::sectionCounts, 0, 4);
    put(headers, at + pe::sectionCharacteristics, readOnlyData, 4);
}

// The checksum's running sum of 16-bit little-endian words, fed in pieces
// of any length.
class ChecksumSum {
public:
    void add(std::string_view bytes)
    {
        // `odd_` outlives the call, so a word split between two pieces still adds up as one. After
        // each full word the carry is folded back in: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
        for (unsigned char byte : bytes) {
            if (odd_)
                sum_ += (uint32_t)byte << 8;
            else
                sum_ += byte;
            odd_ = !odd_;
            if (!odd_)
                sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        }
    }
    uint32_t finish(uint64_t fileBytes) const
    {
        // A last odd byte has been added without a fold, so the carry is folded here before the
        // file's length is added.
        uint64_t sum = sum_;
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = (sum & 0xFFFF) + (sum >> 16);
        return (uint32_t)(sum + fileBytes);
    }

private:
    uint64_t sum_ = 0;
    bool odd_ = false;
};

// Writes the pieces of the image in order and keeps its checksum.
class ImageOutput {
public:
    // `shownAs` is what a failure names: the output's own name, not the
    // temporary one it is written under.
    ImageOutput(const fs::path &file, const fs::path &shownAs)
        : shownAs_(shownAs.empty() ? file : shownAs), out_(file, std::ios::binary | std::ios::trunc)
    {
        if (!out_)
            fail();
    }
    void write(std::string_view bytes)
    {
        out_.write(bytes.data(), (std::streamsize)bytes.size());
        sum_.add(bytes);
        written_ += bytes.size();
    }
    void padTo(uint64_t offset)
    {
        static const std::string zeros(pageBytes, '\0');
        // Goes in steps of at most one page, the size of `zeros`, and writes nothing when the
        // position is already at or past `offset`.
        while (written_ < offset)
            write(std::string_view(zeros).substr(0, (size_t)std::min<uint64_t>(offset - written_, pageBytes)));
    }
    void copyFile(const fs::path &source)
    {
        std::ifstream in(source, std::ios::binary);
        if (!in)
            throw OnefileError("cannot read payload file: " + pathText(source));
        std::string chunk(1 << 20, '\0');
        while (in) {
            in.read(chunk.data(), (std::streamsize)chunk.size());
            // The last read usually comes up short and sets the stream's fail state, so gcount(),
            // not the chunk size, says how much to pass on.
            write(std::string_view(chunk).substr(0, (size_t)in.gcount()));
        }
        if (in.bad())
            throw OnefileError("cannot read payload file: " + pathText(source));
    }
    uint64_t written() const { return written_; }
    // Stores the checksum at `offset` and flushes everything.
    void finish(uint64_t checksumOffset)
    {
        uint32_t checksum = sum_.finish(written_);
        std::string field(4, '\0');
        put(field, 0, checksum, 4);
        // Goes to the stream directly instead of through write(), since these four bytes must
        // count neither in the sum nor in the length.
        out_.seekp((std::streamoff)checksumOffset);
        out_.write(field.data(), 4);
        out_.close();
        // A failed write leaves the stream in its error state, so this one test after close()
        // covers the earlier writes and the final flush.
        if (!out_)
            fail();
    }

private:
    // The stream keeps no reason of its own; the failed system call left it
    // in errno.
    [[noreturn]] void fail() const
    {
        throw OnefileError("cannot write " + pathText(shownAs_) + ": " + std::strerror(errno));
    }

    fs::path shownAs_;
    std::ofstream out_;
    ChecksumSum sum_;
    uint64_t written_ = 0;
};

}  // namespace

uint32_t peChecksum(std::string_view image, uint64_t checksumOffset)
{
    // Uses the same sum as ImageOutput, with four zeros in the field's place. `image` must reach
    // at least to the end of the field, or substr throws.
    ChecksumSum sum;
    sum.add(image.substr(0, (size_t)checksumOffset));
    sum.add(std::string_view("\0\0\0\0", 4));
    sum.add(image.substr((size_t)checksumOffset + 4));
    return sum.finish(image.size());
}

LauncherLayout layLauncherImage(std::string_view prebuiltImage, uint64_t configBytes, uint64_t payloadBytes,
                                const ResourceContents &resourceContents)
{
    Prebuilt image(prebuiltImage);
    if (configBytes > configBlockBytes)
        throw OnefileError("the configuration block is larger than the launcher's");
    const Section &config = image.config(), &payload = image.payload();
    uint64_t fileAlignment = image.fileAlignment, sectionAlignment = image.sectionAlignment;

    LauncherLayout layout;
    uint64_t configRaw = alignUp(configBytes, fileAlignment);
    layout.configOffset = config.rawOffset;
    layout.payloadOffset = alignUp(config.rawOffset + configRaw, pageBytes);
    uint64_t payloadRaw = alignUp(payloadBytes, fileAlignment);
    uint64_t payloadVirtual = std::max<uint64_t>(payloadBytes, 1);
    uint64_t resourceRva = alignUp(payload.rva + payloadVirtual, sectionAlignment);
    if (resourceRva + (1u << 20) > 0xFFFFFFFFu)
        throw OnefileError("the payload is too large for a Windows image: " + std::to_string(payloadBytes) +
                           " bytes");
    layout.resources = resourceSection(resourceContents, (uint32_t)resourceRva);
    layout.resourceOffset = layout.payloadOffset + payloadRaw;
    uint64_t resourceRaw = alignUp(layout.resources.size(), fileAlignment);
    layout.fileBytes = layout.resourceOffset + resourceRaw;
    uint64_t imageSize = alignUp(resourceRva + layout.resources.size(), sectionAlignment);
    if (imageSize > 0xFFFFFFFFu)
        throw OnefileError("the payload is too large for a Windows image: " + std::to_string(payloadBytes) +
                           " bytes");

    std::string &headers = layout.headers;
    headers = std::string(prebuiltImage.substr(0, config.rawOffset));
    putSection(headers, config.header, ".config", config.virtualSize, config.rva, (uint32_t)configRaw,
               config.rawOffset);
    putSection(headers, payload.header, ".payload", (uint32_t)payloadVirtual, payload.rva, (uint32_t)payloadRaw,
               (uint32_t)layout.payloadOffset);
    putSection(headers, image.sectionTable + pe::sectionHeaderBytes * image.sections.size(), ".rsrc",
               (uint32_t)layout.resources.size(), (uint32_t)resourceRva, (uint32_t)resourceRaw,
               (uint32_t)layout.resourceOffset);
    put(headers, image.pe + pe::fileSectionCount, image.sections.size() + 1, 2);
    uint64_t characteristics = image.pe + pe::fileCharacteristics;
    put(headers, characteristics, image.get(characteristics, 2) | runFromSwap, 2);
    uint64_t opt = image.optional;
    uint64_t initialized = image.get(opt + pe::optionalInitializedDataSize, 4) - config.rawSize - payload.rawSize +
                           configRaw + payloadRaw + resourceRaw;
    put(headers, opt + pe::optionalInitializedDataSize, initialized, 4);
    put(headers, opt + pe::optionalImageSize, imageSize, 4);
    layout.checksumOffset = opt + pe::optionalChecksum;
    put(headers, layout.checksumOffset, 0, 4);
    put(headers, opt + pe::optionalDllCharacteristics,
        image.get(opt + pe::optionalDllCharacteristics, 2) | carefulDllCharacteristics, 2);
    uint64_t directories = opt + pe::optionalDirectories;
    put(headers, directories + pe::directoryAt(pe::resourceDirectory), resourceRva, 4);
    put(headers, directories + pe::directoryAt(pe::resourceDirectory) + pe::directorySize, layout.resources.size(), 4);
    layout.certificateEntry = directories + pe::directoryAt(pe::certificateDirectory);
    put(headers, layout.certificateEntry, 0, 8);  // no certificate table: a signer adds one
    return layout;
}

void writeLauncherImage(std::string_view prebuiltImage, const ImageContents &contents, const fs::path &output)
{
    std::error_code error;
    uint64_t payloadBytes = fs::file_size(contents.payloadFile, error);
    if (error)
        throw OnefileError("cannot read payload file: " + pathText(contents.payloadFile));
    // Comes before the output is opened, so an unusable image or an oversized payload leaves an
    // existing file untouched.
    LauncherLayout layout = layLauncherImage(prebuiltImage, contents.configBlock.size(), payloadBytes,
                                             contents.resources);
    ImageOutput out(output, contents.shownAs);
    out.write(layout.headers);
    out.write(contents.configBlock);
    out.padTo(layout.payloadOffset);
    out.copyFile(contents.payloadFile);
    // The section sizes and the resource offset were fixed from the length measured at the start;
    // a payload of another length would no longer match the headers already written.
    if (out.written() != layout.payloadOffset + payloadBytes)
        throw OnefileError("the payload file changed while it was read: " + pathText(contents.payloadFile));
    out.padTo(layout.resourceOffset);
    out.write(layout.resources);
    out.padTo(layout.fileBytes);
    out.finish(layout.checksumOffset);
}
