/*
 * Reads a set of icon images from an .ico file or from an executable's resources. Both paths check
 * the directory header with iconCount, walk its entries, test the start of each image with
 * looksLikeIconImage and fill the result through imageFromEntry. They differ in what an entry
 * points to: an offset in the file, or the number of another resource. One bad image fails the
 * whole set.
 */
#include "packer/image/icon_resource.h"

#include <fstream>
#include <iterator>

#include "packer/host/onefile_error.h"
#include "packer/image/resource_reader.h"
#include "packer/host/host_file.h"

namespace fs = std::filesystem;

namespace {

// Icon images are PNG files or DIBs that start with a BITMAPINFOHEADER.
bool looksLikeIconImage(const std::string &image)
{
    static const std::string png("\x89PNG\r\n\x1a\n", 8);
    // A DIB's first four bytes give its header's size, 40 (0x28), so a shorter image cannot hold
    // that header.
    return image.compare(0, png.size(), png) == 0 ||
           (image.size() >= 40 && image.compare(0, 4, std::string("\x28\0\0\0", 4)) == 0);
}

IconImage imageFromEntry(const ImageBytes &bytes, uint64_t entry, std::string data)
{
    // The first eight bytes of an entry are laid out alike in both directories, so this serves
    // both.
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
uint64_t iconCount(const ImageBytes &bytes, uint64_t offset)
{
    if (bytes.at(offset, 2) != 0 || bytes.at(offset + 2, 2) != 1)
        bytes.fail("no icon directory");
    uint64_t count = bytes.at(offset + 4, 2);
    if (count == 0)
        bytes.fail("it holds no image");
    return count;
}

}  // namespace

IconSet readIconFile(const fs::path &file)
{
    // Read outside the try, so that a file that cannot be read keeps its own message.
    ImageBytes bytes(readWholeFile(file, "icon file"), pathText(file) + " is not an icon file (.ico)");
    try {
        uint64_t count = iconCount(bytes, 0);
        IconSet icon;
        for (uint64_t i = 0; i < count; i++) {
            // The second entry starts at 22, with its image's length at 30 and offset at 34.
            uint64_t entry = 6 + 16 * i;
            std::string data = bytes.slice(bytes.at(entry + 12, 4), bytes.at(entry + 8, 4));
            if (!looksLikeIconImage(data))
                bytes.fail("image " + std::to_string(i + 1) + " is neither a PNG nor a bitmap");
            icon.push_back(imageFromEntry(bytes, entry, std::move(data)));
        }
        return icon;
    } catch (const OnefileError &) {
        throw OnefileError(pathText(file) + " is not an icon file (.ico)");
    }
}

std::optional<IconSet> readExecutableIcon(const fs::path &exe)
{
    return readImageIcon(readWholeFile(exe, "program"), pathText(exe));
}

std::optional<IconSet> readImageIcon(std::string image, const std::string &shownName)
{
    ImageBytes bytes(std::move(image), "the icon resources of " + shownName + " are damaged");
    ResourceReader reader(bytes);
    if (!reader.open())
        return std::nullopt;
    // Windows numbers the resource types: 14 is an icon group, 3 a single icon image.
    std::optional<std::string> groupBytes = reader.resource(14, 0);
    if (!groupBytes)
        return std::nullopt;
    ImageBytes group(*groupBytes, "the icon group of " + shownName + " is damaged");
    uint64_t count = iconCount(group, 0);
    IconSet icon;
    for (uint64_t i = 0; i < count; i++) {
        // The second entry starts at 20, with its image's resource number at 32.
        uint64_t entry = 6 + 14 * i;
        std::optional<std::string> data = reader.resource(3, group.at(entry + 12, 2));
        if (!data || !looksLikeIconImage(*data))
            bytes.fail("icon image " + std::to_string(group.at(entry + 12, 2)) + " is missing or not an image");
        icon.push_back(imageFromEntry(group, entry, std::move(*data)));
    }
    return icon;
}
