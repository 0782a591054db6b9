/*
 * Builds a resource section in memory, from texts and icon images to finished bytes.
 * resourceSection collects each resource's bytes in a table keyed by type and ID, and
 * resourceBytes then lays out directories, data entries and data in one pass, with all offsets
 * computed beforehand. The version information is a tree of nodes that versionNodeBytes serializes
 * recursively. The computed offsets hold only while the writing loops visit the table in the same
 * order and emit exactly the sizes counted.
 */
#include "packer/image/resource_section.h"

#include <map>
#include <sstream>

#include "packer/host/onefile_error.h"

namespace {

enum : uint16_t { typeIcon = 3, typeGroupIcon = 14, typeVersion = 16, typeManifest = 24 };
constexpr uint16_t languageUsEnglish = 0x0409;

// Appends the low `bytes` bytes of the value, lowest first: 0x0409 in two bytes becomes 09 04.
// Higher bits are dropped silently, so callers must know that the value fits.
void put(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// Overwrites bytes that are already there; `at + bytes` must not exceed the string's size.
void patch(std::string &out, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[at + i] = (char)((value >> (8 * i)) & 0xFF);
}

// Pads relative to the start of `out`, so the result is aligned in the section only if `out`
// itself lands on such a boundary.
void alignTo(std::string &out, size_t alignment)
{
    while (out.size() % alignment)
        out += '\0';
}

void putWide(std::string &out, const std::u16string &text)
{
    for (char16_t unit : text)
        put(out, unit, 2);
    put(out, 0, 2);
}

// One node of the version information: length, value length, type, key,
// the value and the children, each on a 4-byte boundary.
struct VersionNode {
    std::u16string key;
    std::string value;
    uint16_t valueLength = 0;  // in units for text (type 1), in bytes for binary
    uint16_t type = 0;         // 1: text, 0: binary
    std::vector<VersionNode> children;
};

// A node's length is known only after its children are in, so two zero bytes hold its place until
// the end. Each child is built as a string of its own and appended at a multiple of 4, which keeps
// the child's inner alignment valid in the parent. Padding after a child counts towards the
// parent's length, not the child's.
std::string versionNodeBytes(const VersionNode &node)
{
    std::string out;
    put(out, 0, 2);
    put(out, node.valueLength, 2);
    put(out, node.type, 2);
    putWide(out, node.key);
    alignTo(out, 4);
    out += node.value;
    for (const VersionNode &child : node.children) {
        alignTo(out, 4);
        out += versionNodeBytes(child);
    }
    // The length field has 16 bits; a larger node would be stored with a wrapped length.
    if (out.size() > 0xFFFF)
        throw OnefileError("the version information is larger than 64 KiB: shorten the company or product name");
    patch(out, 0, out.size(), 2);
    return out;
}

VersionNode textValue(const char16_t *key, const std::u16string &text)
{
    // The value length counts UTF-16 units with the terminator: "abc" gives 4, though the value
    // takes 8 bytes.
    VersionNode node{key, {}, (uint16_t)(text.size() + 1), 1, {}};
    putWide(node.value, text);
    return node;
}

std::string fixedFileInfo(const std::vector<uint16_t> &version)
{
    uint32_t high = (uint32_t)version[0] << 16 | version[1];
    uint32_t low = (uint32_t)version[2] << 16 | version[3];
    std::string out;
    // Thirteen values of 4 bytes make the 52 that versionResource passes as the value length. The
    // file version and the product version get the same numbers.
    for (uint32_t value : {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x40004u /* NT, Win32 */,
                           1u /* application */, 0u, 0u, 0u})
        put(out, value, 4);
    return out;
}

std::string versionResource(const VersionTexts &texts)
{
    std::string ascii;
    // A character outside ASCII becomes '?', which makes numericVersion read that part as 0; the
    // text entries keep the original characters.
    for (char16_t unit : texts.versionText)
        ascii += unit < 0x80 ? (char)unit : '?';
    // The key is the language and the code page in hexadecimal, 0409 and 04B0 (1200), and has to
    // agree with the Translation value below.
    VersionNode table{u"040904B0", {}, 0, 1, {}};
    table.children = {
        textValue(u"CompanyName", texts.companyName),
        textValue(u"FileDescription", texts.fileDescription),
        textValue(u"FileVersion", texts.versionText),
        textValue(u"InternalName", texts.internalName),
        textValue(u"LegalCopyright", texts.legalCopyright),
        textValue(u"OriginalFilename", texts.originalFilename),
        textValue(u"ProductName", texts.productName),
        textValue(u"ProductVersion", texts.versionText),
    };
    VersionNode translation{u"Translation", {}, 4, 0, {}};
    put(translation.value, languageUsEnglish, 2);
    put(translation.value, 1200, 2);  // UTF-16
    VersionNode root{u"VS_VERSION_INFO", fixedFileInfo(numericVersion(ascii)), 52, 0, {}};
    root.children = {VersionNode{u"StringFileInfo", {}, 0, 1, {table}},
                     VersionNode{u"VarFileInfo", {}, 0, 1, {translation}}};
    return versionNodeBytes(root);
}

std::string iconGroup(const IconSet &icon)
{
    std::string out;
    put(out, 0, 2);
    put(out, 1, 2);
    put(out, icon.size(), 2);
    uint16_t id = 1;
    for (const IconImage &image : icon) {
        put(out, image.width, 1);
        put(out, image.height, 1);
        put(out, image.colorCount, 1);
        put(out, 0, 1);
        put(out, image.planes, 2);
        put(out, image.bitCount, 2);
        put(out, image.bytes.size(), 4);
        // The IDs count from 1 in the icon's order, just as resourceSection numbers the images;
        // the group finds its images through them.
        put(out, id++, 2);
    }
    return out;
}

// type -> id -> bytes, each in the one language; std::map keeps the IDs in
// the ascending order that the resource directory needs.
using ResourceTable = std::map<uint16_t, std::map<uint16_t, std::string>>;

void putDirectoryHeader(std::string &out, size_t idEntries)
{
    put(out, 0, 4);  // characteristics
    put(out, 0, 4);  // time stamp: none, so the same inputs give the same bytes
    put(out, 0, 4);  // version
    put(out, 0, 2);  // named entries
    put(out, idEntries, 2);
}

// Directories first (root, then one per type, then one per name), then the
// data entries, then the data, each on an 8-byte boundary.
std::string resourceBytes(const ResourceTable &table, uint32_t sectionRva)
{
    size_t names = 0;
    for (const auto &type : table)
        names += type.second.size();
    const size_t subdirectoryFlag = 0x80000000u;
    // Each directory takes 16 bytes plus 8 per entry. A manifest and a version alone give 2 types
    // and 2 names: type directories at 32, name directories at 80, data entries at 128 and data at
    // 160.
    size_t typeDirectories = 16 + 8 * table.size();
    size_t nameDirectories = typeDirectories + 16 * table.size() + 8 * names;
    size_t dataEntries = nameDirectories + (16 + 8) * names;
    size_t dataStart = dataEntries + 16 * names;

    std::string out;
    putDirectoryHeader(out, table.size());
    size_t nextType = typeDirectories;
    for (const auto &type : table) {
        put(out, type.first, 4);
        // The high bit says that the offset, counted from the section's start, leads to another
        // directory.
        put(out, subdirectoryFlag | nextType, 4);
        nextType += 16 + 8 * type.second.size();
    }
    size_t nextName = nameDirectories;
    for (const auto &type : table) {
        putDirectoryHeader(out, type.second.size());
        for (const auto &name : type.second) {
            put(out, name.first, 4);
            put(out, subdirectoryFlag | nextName, 4);
            nextName += 16 + 8;
        }
    }
    size_t nextEntry = dataEntries;
    for (size_t i = 0; i < names; i++) {
        putDirectoryHeader(out, 1);
        put(out, languageUsEnglish, 4);
        // Without the high bit the offset leads to a data entry, which ends the descent.
        put(out, nextEntry, 4);
        nextEntry += 16;
    }
    std::string data;
    for (const auto &type : table) {
        for (const auto &name : type.second) {
            // Unlike the directory offsets, this is an address relative to the image base, hence
            // sectionRva. dataStart is a multiple of 8, so aligning within `data` also aligns
            // within the section.
            put(out, sectionRva + dataStart + data.size(), 4);
            put(out, name.second.size(), 4);
            put(out, 0, 4);  // code page
            put(out, 0, 4);
            data += name.second;
            alignTo(data, 8);
        }
    }
    return out + data;
}

}  // namespace

std::vector<uint16_t> numericVersion(const std::string &text)
{
    std::vector<uint16_t> parts(4, 0);
    std::istringstream in(text);
    std::string piece;
    for (int i = 0; i < 4 && std::getline(in, piece, '.'); i++) {
        // At most five digits keeps std::stoul from overflowing; the range check below then turns
        // 70000 into 0. Parts after the fourth are ignored.
        bool digits = !piece.empty() && piece.size() <= 5 && piece.find_first_not_of("0123456789") == std::string::npos;
        unsigned long value = digits ? std::stoul(piece) : 0;
        parts[i] = value <= 0xFFFF ? (uint16_t)value : 0;
    }
    return parts;
}

std::string resourceSection(const ResourceContents &contents, uint32_t sectionRva)
{
    ResourceTable table;
    table[typeManifest][1] = contents.manifest;
    table[typeVersion][1] = versionResource(contents.version);
    // An empty icon set counts as no icon, so no group without images is written.
    if (contents.icon && !contents.icon->empty()) {
        uint16_t id = 1;
        for (const IconImage &image : *contents.icon)
            table[typeIcon][id++] = image.bytes;
        table[typeGroupIcon][1] = iconGroup(*contents.icon);
    }
    return resourceBytes(table, sectionRva);
}
