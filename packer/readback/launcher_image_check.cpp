/*
 * Rebuilds the image the link step would write from the configuration, payload length and resource
 * texts read out of a launcher, then compares the launcher with it stretch by stretch. A file
 * shorter than its own section table says ends the check at once. Otherwise the model is laid out,
 * its headers are split into named regions, and the regions are compared from the front of the
 * file to the back, stepping over the payload's bytes. What follows the sections and the PE
 * checksum come last. Findings collect as lines in the caller's list, so one run can report
 * several.
 */
#include "packer/readback/launcher_image_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "packer/host/host_file.h"
#include "packer/host/onefile_error.h"
#include "packer/image/icon_resource.h"
#include "packer/image/launcher_images.h"
#include "packer/image/pe_image_writer.h"
#include "packer/image/pe_layout.h"
#include "packer/image/version_resource_reader.h"
#include "packer/link/link_step.h"

namespace {

// A field past the end reads as 0: the checks that read one name what is
// missing by the bounds they compare.
uint64_t littleEndian(std::string_view bytes, uint64_t at, int count)
{
    return readLittleEndian(bytes, at, count).value_or(0);
}

std::string hex(uint64_t value)
{
    // The longest text is "0x", sixteen digits and the terminator, 19 bytes in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

// A stretch of the file that the writer fills, with what it holds there.
struct Region {
    // File offsets, with the end exclusive: a region whose start equals its end holds nothing.
    uint64_t start = 0, end = 0;
    std::string what;
};

// The headers' parts and the prebuilt sections before the block, named from
// the expected headers (whose bounds the writer has already checked), with
// the gaps between them as padding.
std::vector<Region> headerRegions(const std::string &headers)
{
    // The variable pe is the offset of the PE signature. Before "::" the same name still means the
    // namespace, since lookup there passes over variables.
    uint64_t pe = littleEndian(headers, pe::dosSignatureOffset, 4), optional = pe + pe::optionalHeaderOffset;
    // The section table starts where the optional header ends, and the file header gives that
    // header's size.
    uint64_t table = optional + littleEndian(headers, pe + pe::fileOptionalHeaderSize, 2);
    uint64_t count = littleEndian(headers, pe + pe::fileSectionCount, 2);
    uint64_t directories = optional + pe::optionalDirectories;
    std::vector<Region> regions = {{0, pe::dosHeaderBytes, "DOS header"},
                                   {pe::dosHeaderBytes, pe, "DOS stub"},
                                   {pe, optional, "PE file header"},
                                   {optional, directories, "optional header"},
                                   {directories, table, "data directories"},
                                   {table, table + pe::sectionHeaderBytes * count, "section table"}};
    std::vector<Region> sections;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t at = table + pe::sectionHeaderBytes * i;
        std::string name = headers.substr(at, pe::sectionNameBytes);
        // A short name is padded with zeros and is cut at the first one. A name that fills the
        // field has none, so find gives npos and the minimum keeps the whole name.
        name.resize(std::min(name.find('\0'), name.size()));
        uint64_t offset = littleEndian(headers, at + pe::sectionRawOffset, 4);
        uint64_t size = littleEndian(headers, at + pe::sectionRawSize, 4);
        // A section with no bytes in the file has nothing to compare, and one that reaches past
        // these headers is left to the caller, which compares the laid-out blocks itself.
        if (size > 0 && offset + size <= headers.size())
            sections.push_back({offset, offset + size, "section " + name});
    }
    // The gaps below are measured from the end of the region before, which works only in file
    // order; the table's order need not be that.
    std::sort(sections.begin(), sections.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
    for (const Region &section : sections) {
        // If the section table ends at 0x290 and the first section starts at 0x400, the bytes from
        // 0x290 up to 0x400 become a padding region of their own.
        if (section.start > regions.back().end)
            regions.push_back({regions.back().end, section.start, "padding after the " + regions.back().what});
        regions.push_back(section);
    }
    // The stretch after the last section is covered too, so the regions reach the end of the
    // headers.
    if (regions.back().end < headers.size())
        regions.push_back({regions.back().end, headers.size(), "padding after the " + regions.back().what});
    return regions;
}

// What the link step would write for the configuration, the payload's
// length and the resource texts that `file` carries.
struct Expected {
    LauncherLayout layout;
    std::string configBlock;
};

// Gives nothing when no model can be built, and has then added the line that says why. A launcher
// without version information also gets a line, but the model is still built.
std::optional<Expected> expectedImage(const LauncherFile &file, const std::string &shownName,
                                      std::vector<std::string> &problems)
{
    // This comes first because the prebuilt image is chosen by a yes or no for console: any other
    // subsystem would be compared with the GUI image.
    if (file.subsystem != "gui" && file.subsystem != "console") {
        problems.push_back("the launcher's subsystem is neither GUI nor console: no launcher of onefile's");
        return std::nullopt;
    }
    try {
        std::optional<ExecutableVersion> version = readImageVersion(file.image, shownName);
        if (!version) {
            problems.push_back("the launcher has no version information");
            // Empty version information stands in, so that the rest of the image can still be
            // compared.
            version.emplace();
        }
        std::optional<IconSet> icon = readImageIcon(file.image, shownName);
        LinkedTexts texts{version->fileDescription, version->legalCopyright, pathFromUtf8(version->originalFilename)};
        Expected expected;
        // The payload's length, digest and totals go in as the file states them. Agreement here
        // therefore shows that the block is well formed, not that these values fit the payload.
        expected.configBlock =
            linkedConfigBlock(file.config, file.payloadBytes, file.payloadDigest, file.payloadTotals);
        // The layout takes only the sizes of the block and the payload; their contents are not
        // part of it.
        expected.layout = layLauncherImage(launcherImage(file.subsystem == "console"), expected.configBlock.size(),
                                           file.payloadBytes, linkedResources(file.config, texts, icon));
        return expected;
    } catch (const OnefileError &error) {
        // An error while reading the resources or laying out the image becomes a line like any
        // other finding.
        problems.push_back(error.what());
        return std::nullopt;
    }
}

// One line for a region whose bytes in the file are not `expected`, the
// file's end cutting it short aside (that has a line of its own).
void compareRegion(const std::string &image, const Region &region, std::string_view expected,
                   const std::vector<Region> &skipped, std::vector<std::string> &problems)
{
    // The walk stops at the file's end as well as the region's, so a short file is never read past
    // its last byte.
    for (uint64_t at = region.start; at < region.end && at < image.size(); at++) {
        bool skip = std::any_of(skipped.begin(), skipped.end(),
                                [at](const Region &s) { return at >= s.start && at < s.end; });
        // Bytes beyond the expected text must be zero, which is why padding is checked by passing
        // an empty text. In a region from 0x400, file byte 0x410 is held against expected byte
        // 0x10.
        unsigned char want = at - region.start < expected.size() ? (unsigned char)expected[at - region.start] : 0;
        if (!skip && (unsigned char)image[at] != want) {
            // Only the first difference is told: one shifted field could otherwise give thousands
            // of lines for one region.
            problems.push_back("the launcher's bytes differ from what onefile writes in its " + region.what +
                               " (first at byte " + hex(at) + " of the file)");
            return;
        }
    }
}

// Signing tools append the certificate table after the last section and
// name it in the data directory; each WIN_CERTIFICATE's length counts its
// 8-byte header and is padded to 8 bytes.
std::optional<std::string> certificateProblem(const std::string &image, uint64_t offset, uint64_t size,
                                              uint64_t sectionsEnd)
{
    // An unsigned launcher has both fields zero; whether bytes follow its sections all the same is
    // for checkEnd to see.
    if (offset == 0 && size == 0)
        return std::nullopt;
    // With sections ending at 0x5000 in a file of 0x5600 bytes, only offset 0x5000 with size 0x600
    // passes. The minimum keeps the subtraction from wrapping when the offset lies past the file.
    if (offset != sectionsEnd || size != image.size() - std::min<uint64_t>(offset, image.size()) || size < 8)
        return "the certificate table (" + std::to_string(size) + " bytes at byte " + hex(offset) +
               ") does not follow the last section and end the file";
    for (uint64_t at = offset; at < offset + size;) {
        uint64_t length = littleEndian(image, at, 4);
        // A length under 8 cannot hold its own header, and a length of 0 would keep the loop at
        // the same place forever.
        if (length < 8 || length > offset + size - at)
            return "the certificate table's entry at byte " + hex(at) + " runs past the table";
        // A length of 13 moves on by (13 + 7) / 8 * 8 = 16. Rounding past the table's end after
        // the last entry simply ends the loop.
        at += (length + 7) / 8 * 8;
    }
    return std::nullopt;
}

void checkEnd(const LauncherFile &file, const Expected &expected, std::vector<std::string> &problems)
{
    const std::string &image = file.image;
    const LauncherLayout &layout = expected.layout;
    // Unlike the other data directories, this one holds a file offset and not an address in
    // memory, so it is compared with file positions directly.
    uint64_t offset = littleEndian(image, layout.certificateEntry, 4);
    uint64_t size = littleEndian(image, layout.certificateEntry + pe::directorySize, 4);
    // At most one of these lines is added. The file's own section table was tested earlier; here
    // the end comes from the expected layout, which an altered table cannot move.
    if (image.size() < layout.fileBytes)
        problems.push_back("the file is cut short: " + std::to_string(image.size()) + " bytes, where its sections "
                           "end at " + std::to_string(layout.fileBytes));
    else if (std::optional<std::string> problem = certificateProblem(image, offset, size, layout.fileBytes))
        problems.push_back(*problem);
    else if (offset == 0 && image.size() > layout.fileBytes)
        problems.push_back(std::to_string(image.size() - layout.fileBytes) +
                           " bytes follow the launcher's last section, and they are no certificate table");
    // The sum runs over the whole file, a certificate table included, and is told the field's
    // offset because the field cannot count itself. It is tested whatever was found above.
    uint32_t stored = (uint32_t)littleEndian(image, layout.checksumOffset, 4);
    uint32_t actual = peChecksum(image, layout.checksumOffset);
    if (stored != actual)
        problems.push_back("the PE checksum is " + hex(stored) + ", the file's bytes give " + hex(actual) +
                           ": it was changed after it was written");
}

// Where the file's own section table says its last section ends; 0 when
// the table cannot be read.
uint64_t sectionsEnd(const std::string &image)
{
    // The fields read are at most 32 bits wide, so these sums cannot wrap in 64 bits.
    uint64_t pe = littleEndian(image, pe::dosSignatureOffset, 4), end = 0;
    uint64_t table = pe + pe::optionalHeaderOffset + littleEndian(image, pe + pe::fileOptionalHeaderSize, 2);
    uint64_t count = littleEndian(image, pe + pe::fileSectionCount, 2);
    // Without this test, headers past the end would read as zeros and the result would look like a
    // real, smaller end.
    if (table + pe::sectionHeaderBytes * count > image.size())
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t header = table + pe::sectionHeaderBytes * i;
        // The largest end is taken because the table's order need not be the order in the file.
        end = std::max(end, littleEndian(image, header + pe::sectionRawOffset, 4) +
                                littleEndian(image, header + pe::sectionRawSize, 4));
    }
    return end;
}

}  // namespace

void checkLauncherImage(const LauncherFile &file, const std::string &shownName, std::vector<std::string> &problems)
{
    // What a cut file lacks makes every other difference; the line says why.
    if (uint64_t end = sectionsEnd(file.image); end > file.image.size()) {
        problems.push_back("the file is cut short: " + std::to_string(file.image.size()) +
                           " bytes, where its sections end at " + std::to_string(end));
        return;
    }
    // No model means that its reason is already in the list.
    std::optional<Expected> expected = expectedImage(file, shownName, problems);
    if (!expected)
        return;
    const LauncherLayout &layout = expected->layout;
    const std::string &image = file.image;
    // A signer sets the checksum and the certificate table's entry; both
    // have checks of their own.
    std::vector<Region> signerFields = {{layout.checksumOffset, layout.checksumOffset + 4, ""},
                                        {layout.certificateEntry, layout.certificateEntry + pe::directoryBytes, ""}};
    // The regions come from the expected headers and not from the file's, so a changed section
    // table cannot shift what is compared with what.
    for (const Region &region : headerRegions(layout.headers))
        compareRegion(image, region, std::string_view(layout.headers).substr(region.start), signerFields, problems);
    // The bytes between the payload's offset and this payload end are the one stretch before the
    // layout's end that is not compared here.
    uint64_t blockEnd = layout.configOffset + expected->configBlock.size();
    uint64_t payloadEnd = layout.payloadOffset + file.payloadBytes;
    uint64_t resourcesEnd = layout.resourceOffset + layout.resources.size();
    compareRegion(image, {layout.configOffset, blockEnd, "configuration block"}, expected->configBlock, {}, problems);
    compareRegion(image, {blockEnd, layout.payloadOffset, "padding after the configuration block"}, "", {},
                  problems);
    compareRegion(image, {payloadEnd, layout.resourceOffset, "padding after the payload"}, "", {}, problems);
    compareRegion(image, {layout.resourceOffset, resourcesEnd, "resources"}, layout.resources, {}, problems);
    compareRegion(image, {resourcesEnd, layout.fileBytes, "padding after the resources"}, "", {}, problems);
    checkEnd(file, *expected, problems);
}
