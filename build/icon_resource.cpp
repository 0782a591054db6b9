/*
 * Reads icon images from an .ico file or from a PE executable's resources, and gives both as the
 * same IconSet. Either way the whole file is loaded into a Bytes, whose checked reads turn a bad
 * offset or a cut file into an OnefileError. For an executable, ResourceReader's open() has to
 * succeed first, since it finds the section table and resource root that the lookups use. The icon
 * group is then read like a small .ico directory whose entries name further resources instead of
 * file offsets.
 */
#include "build/icon_resource.h"

#include <fstream>
#include <iterator>

#include "build/onefile_error.h"
#include "build/host_file.h"

namespace fs = std::filesystem;

namespace {

// The bytes of a file and bounds-checked little-endian reads of them; a read
// past the end throws `damage`.
class Bytes {
public:
    Bytes(std::string bytes, std::string damage) : bytes_(std::move(bytes)), damage_(std::move(damage)) {}
    uint64_t at(uint64_t offset, int count) const
    {
        check(offset, (uint64_t)count);
        uint64_t value = 0;
        // Goes from the last byte down, so the first byte ends lowest: 4D 5A gives 0x5A4D.
        for (int i = count - 1; i >= 0; i--)
            value = (value << 8) | (unsigned char)bytes_[offset + i];
        return value;
    }
    std::string slice(uint64_t offset, uint64_t count) const
    {
        check(offset, count);
        return bytes_.substr(offset, count);
    }
    uint64_t size() const { return bytes_.size(); }
    [[noreturn]] void fail(const std::string &why) const { throw OnefileError(damage_ + ": " + why); }

private:
    void check(uint64_t offset, uint64_t count) const
    {
        // Subtracting only after the first test keeps a huge offset or count from wrapping around.
        // An empty read exactly at the end passes.
        if (offset > bytes_.size() || count > bytes_.size() - offset)
            fail("it runs past the end of the file");
    }
    std::string bytes_;
    std::string damage_;
};

std::string readWholeFile(const fs::path &file, const char *what)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw OnefileError(std::string("cannot read ") + what + " " + pathText(file));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Icon images are PNG files or DIBs that start with a BITMAPINFOHEADER.
bool looksLikeIconImage(const std::string &image)
{
    static const std::string png("\x89PNG\r\n\x1a\n", 8);
    // The DIB test is its header size, 40 (0x28), as four little-endian bytes; the explicit length
    // keeps the zeros in the string.
    return image.compare(0, png.size(), png) == 0 ||
           (image.size() >= 40 && image.compare(0, 4, std::string("\x28\0\0\0", 4)) == 0);
}

// Serves both entry formats, because their first eight bytes agree; they differ only in how the
// last field locates the image.
IconImage imageFromEntry(const Bytes &bytes, uint64_t entry, std::string data)
{
    IconImage image;
    image.width = (uint8_t)bytes.at(entry, 1);
    image.height = (uint8_t)bytes.at(entry + 1, 1);
    image.colorCount = (uint8_t)bytes.at(entry + 2, 1);
    image.planes = (uint16_t)bytes.at(entry + 4, 2);
    image.bitCount = (uint16_t)bytes.at(entry + 6, 2);
    image.bytes = std::move(data);
    return image;
}

// ICONDIR (reserved 0, type 1, count) then 16-byte entries; the group
// resource has the same header with 14-byte entries.
uint64_t iconCount(const Bytes &bytes, uint64_t offset)
{
    if (bytes.at(offset, 2) != 0 || bytes.at(offset + 2, 2) != 1)
        bytes.fail("no icon directory");
    uint64_t count = bytes.at(offset + 4, 2);
    if (count == 0)
        bytes.fail("it holds no image");
    return count;
}

// The parts of a Windows executable's headers that lead to its resources.
class ResourceReader {
public:
    explicit ResourceReader(const Bytes &bytes) : bytes_(bytes) {}

    // Whether the bytes are a PE image with a resource directory.
    bool open()
    {
        // The size test also covers the four-byte read at 0x3C below. A file that fails these
        // first tests is merely no PE image, while a header cut off later throws.
        if (bytes_.size() < 0x40 || bytes_.at(0, 2) != 0x5A4D)
            return false;
        uint64_t pe = bytes_.at(0x3C, 4);
        if (pe + 24 > bytes_.size() || bytes_.at(pe, 4) != 0x4550)
            return false;
        sectionCount_ = bytes_.at(pe + 6, 2);
        uint64_t optional = pe + 24;
        uint64_t magic = bytes_.at(optional, 2);
        // Magic 0x20B marks a 64-bit image, whose longer optional header puts the data directories
        // at 112 instead of 96; their count is in the four bytes just before.
        uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
        uint64_t directoryCount = bytes_.at(optional + (magic == 0x20B ? 108 : 92), 4);
        sectionTable_ = optional + bytes_.at(pe + 20, 2);
        if (directoryCount < 3)
            return false;
        // Resources are the third data directory: two 8-byte entries precede it, hence 16 for the
        // address and 20 for the size.
        root_ = bytes_.at(directories + 16, 4);
        return root_ != 0 && bytes_.at(directories + 20, 4) != 0;
    }

    // The file offset of the address `rva`.
    uint64_t fileOffset(uint64_t rva) const
    {
        for (uint64_t i = 0; i < sectionCount_; i++) {
            uint64_t header = sectionTable_ + 40 * i;
            uint64_t start = bytes_.at(header + 12, 4), raw = bytes_.at(header + 16, 4);
            // Compares with the size stored in the file, so an address in a section's zero-filled
            // tail is refused. With start 0x3000, raw size 0x200 and file position 0x1400, 0x3010
            // gives 0x1410.
            if (rva >= start && rva - start < raw)
                return bytes_.at(header + 20, 4) + (rva - start);
        }
        bytes_.fail("an address outside its sections");
    }

    // The entry `id` of the directory at `directory` (offset in the
    // resource section), or the first entry when `id` is 0.
    std::optional<uint64_t> entry(uint64_t directory, uint64_t id) const
    {
        uint64_t at = fileOffset(root_ + directory);
        // Named entries come first, then numbered ones. A named entry has its top bit set, so it
        // cannot match a small numeric id.
        uint64_t count = bytes_.at(at + 12, 2) + bytes_.at(at + 14, 2);
        if (count > 0x10000)
            bytes_.fail("a resource directory with too many entries");
        for (uint64_t i = 0; i < count; i++) {
            uint64_t name = bytes_.at(at + 16 + 8 * i, 4);
            if (id == 0 || name == id)
                return bytes_.at(at + 20 + 8 * i, 4);
        }
        return std::nullopt;
    }

    // The bytes of resource `type`/`id` (0: the first), in its first language.
    std::optional<std::string> resource(uint64_t type, uint64_t id) const
    {
        // The tree has three levels: type, id, language. A missing type or id gives nothing, but a
        // broken link between levels throws.
        std::optional<uint64_t> named = entry(0, type);
        if (!named)
            return std::nullopt;
        std::optional<uint64_t> language = entry(subdirectory(*named), id);
        if (!language)
            return std::nullopt;
        std::optional<uint64_t> data = entry(subdirectory(*language), 0);
        if (!data || (*data & 0x80000000u))
            bytes_.fail("a resource without data");
        uint64_t at = fileOffset(root_ + *data);
        // The data entry holds an image address, not an offset from the resource root, so root_ is
        // not added here.
        return bytes_.slice(fileOffset(bytes_.at(at, 4)), bytes_.at(at + 4, 4));
    }

private:
    uint64_t subdirectory(uint64_t entry) const
    {
        if (!(entry & 0x80000000u))
            bytes_.fail("a resource directory entry that leads nowhere");
        return entry & 0x7FFFFFFFu;
    }

    // Held by reference: the Bytes must outlive the reader.
    const Bytes &bytes_;
    uint64_t sectionCount_ = 0, sectionTable_ = 0, root_ = 0;
};

}  // namespace

IconSet readIconFile(const fs::path &file)
{
    // Stays outside the try, so a file that cannot be opened keeps its own message.
    Bytes bytes(readWholeFile(file, "icon file"), pathText(file) + " is not an icon file (.ico)");
    try {
        uint64_t count = iconCount(bytes, 0);
        IconSet icon;
        for (uint64_t i = 0; i < count; i++) {
            // Entries follow the 6-byte header, so the second starts at 22; its size is at 30 and
            // its data's file offset at 34.
            uint64_t entry = 6 + 16 * i;
            std::string data = bytes.slice(bytes.at(entry + 12, 4), bytes.at(entry + 8, 4));
            if (!looksLikeIconImage(data))
                bytes.fail("image " + std::to_string(i + 1) + " is neither a PNG nor a bitmap");
            icon.push_back(imageFromEntry(bytes, entry, std::move(data)));
        }
        return icon;
    } catch (const OnefileError &) {
        // Replaces the detailed reason with one plain message for the user.
        throw OnefileError(pathText(file) + " is not an icon file (.ico)");
    }
}

std::optional<IconSet> readExecutableIcon(const fs::path &exe)
{
    Bytes bytes(readWholeFile(exe, "program"), "the icon resources of " + pathText(exe) + " are damaged");
    ResourceReader reader(bytes);
    if (!reader.open())
        return std::nullopt;
    // Type 14 is an icon group and type 3 a single icon image; id 0 takes the first group.
    std::optional<std::string> groupBytes = reader.resource(14, 0);
    if (!groupBytes)
        return std::nullopt;
    Bytes group(*groupBytes, "the icon group of " + pathText(exe) + " is damaged");
    uint64_t count = iconCount(group, 0);
    IconSet icon;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t entry = 6 + 14 * i;
        // A group entry ends in a two-byte resource id where an .ico entry has a four-byte offset,
        // hence the 14-byte step.
        std::optional<std::string> data = reader.resource(3, group.at(entry + 12, 2));
        if (!data || !looksLikeIconImage(*data))
            bytes.fail("icon image " + std::to_string(group.at(entry + 12, 2)) + " is missing or not an image");
        icon.push_back(imageFromEntry(group, entry, std::move(*data)));
    }
    return icon;
}
