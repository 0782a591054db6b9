/*
 * Extracts version texts and a version number from an executable's bytes. ResourceReader finds the
 * first version resource in the image, and its bytes are then parsed as a tree of nodes, where
 * readNode decodes one node and children walks those directly below it. The texts come from the
 * first string table found, the number from the root's binary value. Reads go through ImageBytes,
 * so damaged offsets end in an OnefileError, while an image without such a resource gives nothing.
 */
#include "packer/image/version_resource_reader.h"

#include <algorithm>
#include <map>
#include <vector>

#include "packer/host/host_file.h"
#include "packer/image/resource_reader.h"
#include "packer/host/utf16.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t typeVersion = 16;
constexpr uint64_t fixedInfoSignature = 0xFEEF04BD;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
uint64_t alignedTo4(uint64_t offset) { return (offset + 3) & ~uint64_t(3); }

// One node of the version information: u16 length, u16 value length, u16
// type, a terminated UTF-16 key, the value and then the children, each on
// a 4-byte boundary of the resource.
struct VersionNode {
    std::u16string key;
    uint64_t valueStart = 0, valueEnd = 0;  // the value's bytes
    uint64_t childrenStart = 0, end = 0;
};

// Decodes the node at `at`, which must not lie beyond `limit`, the end of its parent; otherwise
// the subtraction in the length check would wrap.
VersionNode readNode(const ImageBytes &bytes, uint64_t at, uint64_t limit)
{
    VersionNode node;
    uint64_t length = bytes.at(at, 2);
    // Six bytes are the three fixed fields. The minimum also guarantees that children moves
    // forward with every node.
    if (length < 6 || length > limit - at)
        bytes.fail("a node's length runs past its parent");
    node.end = at + length;
    uint64_t valueLength = bytes.at(at + 2, 2);
    bool text = bytes.at(at + 4, 2) == 1;
    uint64_t unit = at + 6;
    for (; unit + 2 <= node.end && bytes.at(unit, 2) != 0; unit += 2)
        node.key += (char16_t)bytes.at(unit, 2);
    if (unit + 2 > node.end)
        bytes.fail("a key runs past its node");
    node.valueStart = alignedTo4(unit + 2);
    // Writers disagree whether a text's value length counts units or bytes:
    // the text ends at its terminator inside the node either way.
    uint64_t valueBytes = text ? 2 * valueLength : valueLength;
    // The declared value length may overshoot, so the value and the start of the children are both
    // cut at the node's end.
    node.valueEnd = std::min(node.valueStart + valueBytes, node.end);
    node.childrenStart = std::min(alignedTo4(node.valueEnd), node.end);
    return node;
}

std::vector<VersionNode> children(const ImageBytes &bytes, const VersionNode &parent)
{
    std::vector<VersionNode> found;
    // Fewer than six bytes left cannot hold a node and are taken as padding. The next node starts
    // at the aligned end of the previous one, as lengths leave out the padding between siblings.
    for (uint64_t at = parent.childrenStart; at + 6 <= parent.end;) {
        VersionNode child = readNode(bytes, at, parent.end);
        at = alignedTo4(child.end);
        found.push_back(std::move(child));
    }
    return found;
}

std::string textValue(const ImageBytes &bytes, const VersionNode &node)
{
    std::u16string text;
    // Reads up to the terminator or the node's end and leaves valueEnd aside, because a text's
    // declared length may be in either unit.
    for (uint64_t unit = node.valueStart; unit + 2 <= node.end && bytes.at(unit, 2) != 0; unit += 2)
        text += (char16_t)bytes.at(unit, 2);
    return utf16ToUtf8(text);
}

std::string dottedVersion(uint64_t high, uint64_t low)
{
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
           "." + std::to_string(low & 0xFFFF);
}

// VS_FIXEDFILEINFO: signature, structure version, file version (high, low),
// product version (high, low), ...
std::string fixedVersion(const ImageBytes &bytes, const VersionNode &root)
{
    if (root.valueEnd - root.valueStart < 24 || bytes.at(root.valueStart, 4) != fixedInfoSignature)
        return "";
    // The product version at offset 16 is tried first, then the file version at offset 8; 24 bytes
    // reach just to the end of the former.
    for (uint64_t at : {root.valueStart + 16, root.valueStart + 8}) {
        uint64_t high = bytes.at(at, 4), low = bytes.at(at + 4, 4);
        if (high != 0 || low != 0)
            return dottedVersion(high, low);
    }
    return "";
}

std::map<std::u16string, std::string> firstStringTable(const ImageBytes &bytes, const VersionNode &root)
{
    std::map<std::u16string, std::string> texts;
    for (const VersionNode &info : children(bytes, root)) {
        if (info.key != u"StringFileInfo")
            continue;
        std::vector<VersionNode> tables = children(bytes, info);
        // A StringFileInfo without tables is passed over, so a later one can still supply the
        // texts.
        if (tables.empty())
            continue;
        for (const VersionNode &entry : children(bytes, tables.front()))
            texts.emplace(entry.key, textValue(bytes, entry));
        break;
    }
    return texts;
}

}  // namespace

std::optional<ExecutableVersion> readExecutableVersion(const fs::path &exe)
{
    return readImageVersion(readWholeFile(exe, "program"), pathText(exe));
}

std::optional<ExecutableVersion> readImageVersion(std::string image, const std::string &shownName)
{
    std::string damage = "the version information of " + shownName + " is damaged";
    ImageBytes file(std::move(image), damage);
    ResourceReader reader(file);
    if (!reader.open())
        return std::nullopt;
    // ID 0 asks for the first version resource, whatever its ID.
    std::optional<std::string> resource = reader.resource(typeVersion, 0);
    if (!resource)
        return std::nullopt;
    // The resource gets its own ImageBytes, so offsets count from its first byte, which is what
    // the nodes' 4-byte alignment refers to.
    ImageBytes bytes(std::move(*resource), damage);
    VersionNode root = readNode(bytes, 0, bytes.size());
    if (root.key != u"VS_VERSION_INFO")
        bytes.fail("it does not start with VS_VERSION_INFO");
    std::map<std::u16string, std::string> texts = firstStringTable(bytes, root);
    ExecutableVersion version;
    // Indexing the map with an absent key yields an empty string, so a missing text is not an
    // error.
    version.companyName = texts[u"CompanyName"];
    version.productName = texts[u"ProductName"];
    version.fileDescription = texts[u"FileDescription"];
    version.legalCopyright = texts[u"LegalCopyright"];
    version.originalFilename = texts[u"OriginalFilename"];
    version.versionText = fixedVersion(bytes, root);
    return version;
}
