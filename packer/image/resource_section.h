// The launcher's resources as the `.rsrc` section of its image: the
// application manifest, the version information and, when there is one,
// an icon. Written by our own code; no resource compiler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One image of an icon: the fields of its directory entry and its bytes
// (a PNG or a DIB), as an .ico file and an icon resource both hold them.
struct IconImage {
    uint8_t width = 0, height = 0, colorCount = 0;
    uint16_t planes = 0, bitCount = 0;
    std::string bytes;
};
using IconSet = std::vector<IconImage>;

// The texts of the version information, UTF-16.
struct VersionTexts {
    std::u16string companyName, productName, fileDescription, versionText, legalCopyright, originalFilename,
        internalName;
};

struct ResourceContents {
    std::string manifest;  // the XML as it is stored
    VersionTexts version;
    std::optional<IconSet> icon;
};

// The bytes of a resource section that the image maps at `sectionRva`: the
// resource directory holds addresses relative to the image base. Throws
// OnefileError when a text does not fit the version information (64 KiB).
std::string resourceSection(const ResourceContents &contents, uint32_t sectionRva);

// "1.0.12.0" gives {1, 0, 12, 0}; parts that are missing or not numbers
// below 65536 give 0.
std::vector<uint16_t> numericVersion(const std::string &text);
