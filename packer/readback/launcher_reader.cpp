/*
 * Takes a launcher apart for the readback commands: its configuration block becomes plain fields,
 * and its payload becomes a stream of decoded bytes. readLauncherImage finds the two sections and
 * keeps the payload as an offset and a length into the image. payloadEntryStream then picks the
 * frames out of those bytes, and EntryStreamReader decodes them one window at a time, so the entry
 * stream is never whole in memory. Callers must read an entry's name, numbers and contents in
 * stream order. Damage is mostly reported by throwing OnefileError.
 */
#include "packer/readback/launcher_reader.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/config_block.h"
#include "base/payload_format.h"
#include "packer/host/host_file.h"
#include "packer/link/link_step.h"
#include "packer/host/onefile_error.h"
#include "packer/image/little_endian.h"
#include "packer/image/pe_sections.h"
#include "packer/image/resource_reader.h"
#include "packer/host/tool_messages.h"
#include "packer/host/utf16.h"
#include "packer/config/default_config.h"
#include "packer/image/version_resource_reader.h"
#include "paths/entry_name.h"
#include "payload/payload_index.h"

namespace fs = std::filesystem;

namespace {

// A field of the configuration block.
uint64_t littleEndian(const std::string &image, size_t at, int count)
{
    // A missing field is an error here, not a zero, since a zero would pass for a real value.
    std::optional<uint64_t> value = readLittleEndian(image, at, count);
    if (!value)
        throw OnefileError("the launcher's configuration is cut short");
    return *value;
}

// Reads one 0-terminated UTF-16LE text at `offset`, which must end before
// `end`, and moves past it.
std::string readWideText(const std::string &image, size_t &offset, size_t end)
{
    std::u16string units;
    for (;;) {
        // Both bytes of a unit must lie before the end; a single byte left over counts as a text
        // that does not end.
        if (offset + 2 > end)
            throw OnefileError("the launcher's configuration is damaged: a text does not end inside it");
        char16_t unit = (char16_t)littleEndian(image, offset, 2);
        offset += 2;
        // The text is converted only when complete, so the two halves of a surrogate pair are
        // never converted apart.
        if (unit == 0)
            return utf16ToUtf8(units);
        units.push_back(unit);
    }
}

}  // namespace

LauncherFile openLauncherFile(const fs::path &exe, std::vector<std::string> *problems)
{
    return readLauncherImage(readWholeFile(exe, "launcher"), exe, problems);
}

// With a list given, unknown flags are added to it and reading goes on; without one they throw.
// The other failures throw in both cases, as nothing useful can be read after them.
LauncherFile readLauncherImage(std::string bytes, const fs::path &exe, std::vector<std::string> *problems)
{
    LauncherFile file;
    file.image = std::move(bytes);
    const std::string &image = file.image;
    file.subsystem = peSubsystem(image);
    std::optional<PeSection> config = findPeSection(image, configSectionName);
    // The offset is tested first because compare throws its own out_of_range for a start past the
    // end of the string.
    if (!config || config->fileOffset > image.size() ||
        image.compare(config->fileOffset, configBlockTagBytes, configBlockTag()) != 0)
        throw OnefileError(pathText(exe) + " is not a launcher made by onefile");
    size_t base = config->fileOffset;
    file.payloadBytes = littleEndian(image, base + configPayloadLengthOffset, configPayloadLengthBytes);
    file.flags = (uint32_t)littleEndian(image, base + configFlagsOffset, configFlagsBytes);
    uint64_t count = littleEndian(image, base + configFixedArgumentCountOffset, configFixedArgumentCountBytes);
    // Masking off the known bits leaves the unknown ones: if the known bits were 0xF, flags of
    // 0x11 would leave 0x10 and be refused.
    if ((file.flags & ~(uint32_t)configKnownFlags) != 0) {
        std::string problem = "the launcher's configuration has unknown flags " + std::to_string(file.flags) +
                              ": the launcher refuses to start";
        if (!problems)
            throw OnefileError(problem);
        problems->push_back(problem);
    }
    // Tested before the loop below, which reads one text for each argument counted.
    if (count > maxFixedArguments)
        throw OnefileError("the launcher's configuration is damaged: " + std::to_string(count) +
                           " fixed arguments, more than a launcher takes");
    file.config.removeAfterExit = (file.flags & configRemoveAfterExit) != 0;
    file.config.progressWindow = (file.flags & configProgressWindow) != 0;
    file.config.quickCheck = (file.flags & configQuickCheck) != 0;
    file.config.removeOlderVersions = (file.flags & configRemoveOlderVersions) != 0;
    // When the file ends before these fields they keep their defaults, so a short image does not
    // fail at this point. The digest and the totals below are treated alike.
    if (base + configVersionOrderOffset + configVersionOrderBytes <= image.size()) {
        file.config.applicationIdentity = image.substr(base + configApplicationIdentityOffset,
                                                       configApplicationIdentityBytes);
        file.config.versionOrder = littleEndian(image, base + configVersionOrderOffset, configVersionOrderBytes);
    }
    // Without either flag only a launcher that keeps older versions names
    // its application; verify judges whether it does so rightly.
    file.config.keepsOlderVersions = !file.config.removeOlderVersions && !file.config.removeAfterExit &&
                                     file.config.applicationIdentity.find_first_not_of('\0') != std::string::npos;
    if (base + configPayloadDigestOffset + configPayloadDigestBytes <= image.size())
        file.payloadDigest = image.substr(base + configPayloadDigestOffset, configPayloadDigestBytes);
    if (base + configTextsOffset <= image.size()) {
        file.payloadTotals.contentBytes = littleEndian(image, base + configContentBytesOffset, configContentBytesBytes);
        file.payloadTotals.entries = littleEndian(image, base + configEntryCountOffset, configEntryCountBytes);
        file.config.interruptGraceMs =
            (uint32_t)littleEndian(image, base + configInterruptGraceOffset, configInterruptGraceBytes);
    }
    // The texts end where the loader's section ends, zeros past the file's part.
    size_t offset = base + configTextsOffset;
    size_t end = std::min(image.size(), base + (size_t)configBlockBytes);
    // The copy starts at the image's first byte, not at the block, so that offsets into the image
    // hold in it unchanged.
    std::string padded = image.substr(0, end);
    // The zeros end every text that the file's part leaves out: if that part stops right after the
    // product name, the version text reads as empty.
    padded.resize(base + configBlockBytes, '\0');
    // The texts have no offsets of their own. Each call leaves the offset at the next text, so the
    // order of these calls is the format.
    file.config.unpackSpec = readWideText(padded, offset, padded.size());
    file.config.companyName = readWideText(padded, offset, padded.size());
    file.config.productName = readWideText(padded, offset, padded.size());
    file.config.versionText = readWideText(padded, offset, padded.size());
    // Only arguments from the block may be in the list, whatever a fresh configuration starts
    // with.
    file.config.fixedArguments.clear();
    for (uint64_t i = 0; i < count; i++)
        file.config.fixedArguments.push_back(readWideText(padded, offset, padded.size()));
    std::optional<PeSection> section = findPeSection(image, payloadSectionName);
    // Subtracting avoids a sum that a huge length could wrap, and the test before it keeps the
    // subtraction from wrapping. In a file of 1000 bytes with the section at 400, a length up to
    // 600 passes.
    if (!section || section->fileOffset > image.size() || file.payloadBytes > image.size() - section->fileOffset)
        throw OnefileError("the launcher's payload is missing or does not lie inside the file");
    file.payloadOffset = section->fileOffset;
    return file;
}

std::vector<std::string> derivedFieldProblems(const LauncherFile &file, const std::u16string &launchEntry,
                                              const fs::path &exe)
{
    // A user may rename the launcher: what it was built as is the name its
    // version information holds.
    std::string builtAs = pathText(exe.filename());
    // Without readable version information the file's present name is used.
    try {
        if (std::optional<ExecutableVersion> version = readImageVersion(file.image, pathText(exe)))
            builtAs = version->originalFilename;
    } catch (const OnefileError &) {
        // verify's image check says what is wrong with the version information.
    }
    return derivedConfigProblems(file.config, {builtAs, utf16ToUtf8(launchEntry), file.config.fixedArguments});
}

// The reader keeps a pointer to the frames and does not copy them, so the caller's bytes must
// outlive it.
EntryStreamReader::EntryStreamReader(const unsigned char *frames, size_t length, bool acrossFrames)
    : decoder_(ZSTD_createDStream(), ZSTD_freeDStream), input_{frames, length, 0}, acrossFrames_(acrossFrames)
{
    if (!decoder_)
        throw OnefileError("out of memory");
    window_.resize(ZSTD_DStreamOutSize());
}

// Gives exactly the bytes asked for or throws. A null destination skips them, but they are still
// decoded and still enter the running CRC, so skipped contents can be checked as well.
void EntryStreamReader::read(void *destination, size_t count)
{
    unsigned char *out = (unsigned char *)destination;
    while (count > 0) {
        // refill returns only with at least one byte in the window, so each round of this loop
        // moves on.
        if (cursor_ == available_)
            refill();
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

// Takes at most 8 bytes, the size of the buffer. The last byte is the highest: 34 12 gives 0x12
// first and then 0x1234.
uint64_t EntryStreamReader::readNumber(int bytes)
{
    unsigned char buffer[8];
    read(buffer, (size_t)bytes);
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | buffer[i];
    return value;
}

// One decoding step over the whole window; returns how much it filled. The
// decoder stops at each frame's end and starts the next frame at the next
// step.
size_t EntryStreamReader::decodeIntoWindow()
{
    ZSTD_outBuffer output = {window_.data(), window_.size(), 0};
    size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
    if (ZSTD_isError(result))
        throw OnefileError(std::string("the payload cannot be decoded: ") + ZSTD_getErrorName(result));
    // Zero from the decoder means that a frame is decoded and all its output handed over.
    frameEnded_ = result == 0;
    // A full window may mean that the decoder still holds output, so a further step can be
    // worthwhile even with no input left.
    lastFilled_ = output.pos == output.size;
    decoded_ += output.pos;
    // Pairs the place in the input with the decoded total, so each frame's bounds can be told on
    // both sides.
    if (frameEnded_)
        frameEnds_.push_back({input_.pos, decoded_});
    return output.pos;
}

void EntryStreamReader::refill()
{
    bool progress = false;
    while (!progress) {
        // With the input used up and the last window not full, another step could bring nothing,
        // and the loop would never end.
        if (inputEnded() || (input_.pos == input_.size && !lastFilled_))
            throw OnefileError("the payload ends before its end marker");
        available_ = decodeIntoWindow();
        cursor_ = 0;
        // A step can take input and give no bytes, at an empty frame for instance, so one such
        // step is not the end.
        progress = available_ > 0;
    }
}

// Called after the end marker. Returns how many decoded bytes still followed it and sets
// frameBytes to the input consumed. These bytes do not enter the CRC, but frames ending among them
// are still recorded.
uint64_t EntryStreamReader::finish(uint64_t &frameBytes)
{
    uint64_t extra = available_ - cursor_;
    cursor_ = available_;
    while (!inputEnded()) {
        if (input_.pos == input_.size && !lastFilled_)
            throw OnefileError("the payload's frame is cut short after its end marker");
        extra += decodeIntoWindow();
    }
    frameBytes = input_.pos;
    return extra;
}

EntryStreamReader payloadEntryStream(std::string_view payload)
{
    // A payload shorter than its header gives length 0, and the region then starts at the
    // payload's end, so nothing outside it is read.
    size_t length = payload.size() < payloadHeaderSize ? 0 : payload.size() - payloadHeaderSize;
    const unsigned char *region = (const unsigned char *)payload.data() + (payload.size() - length);
    PayloadIndex index;
    if (length >= payloadTrailerSize &&
        readPayloadIndex(region, length - payloadTrailerSize, &index) == payloadIndexSound) {
        // The offset is copied out because the index is released before the stream is made.
        uint64_t start = index.framesOffset;
        releasePayloadIndex(&index);
        return EntryStreamReader(region + start, length - payloadTrailerSize - start, true);
    }
    // Without a sound index, all that follows the header is handed over as it stands, and what is
    // wrong shows while decoding.
    return EntryStreamReader(region, length);
}

// True with an empty name is the end marker; false means that the name is too long, and the stream
// then stands in the middle of it.
bool readEntryName(EntryStreamReader &stream, std::u16string &name)
{
    name.clear();
    for (char16_t unit; (unit = (char16_t)stream.readNumber(2)) != 0;) {
        // Tested after a further nonzero unit is read, so a name of exactly the largest length
        // still passes.
        if (name.size() == maxEntryNameUnits)
            return false;
        name.push_back(unit);
    }
    return true;
}

bool storedChecksumFits(uint32_t stored, uint32_t actual)
{
    // A CRC-32 that comes out as 0 may be stored as 1. An empty file has CRC 0, so both 0 and 1
    // fit it, while an actual 1 fits only a stored 1.
    return stored == actual || (actual == 0 && stored == 1);
}
