// The link step: a payload file and a configuration become a launcher.
//
// The payload's bytes go unchanged into the prebuilt launcher image that the
// tool carries (packer/image/launcher_images.h), with its length and the
// configuration texts in the image's configuration block, and the texts
// again in the version information. No other program takes part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/config_block.h"
#include "packer/link/launcher_config.h"
#include "packer/payload/payload_writer.h"
#include "packer/image/resource_section.h"

// The section that holds the payload; it starts on a page of the file.
inline constexpr char payloadSectionName[] = ".payload";
// The section that holds the configuration block (base/config_block.h).
inline constexpr char configSectionName[] = ".config";

// The first configBlockTagBytes of a configuration block.
inline std::string configBlockTag()
{
    std::string tag(ONEFILE_CONFIG_BLOCK_TAG);
    tag.resize(configBlockTagBytes, '\0');
    return tag;
}

struct LinkRequest {
    std::filesystem::path payloadFile;
    std::filesystem::path output;
    LauncherConfig config;
    std::string fileDescription;                // FileDescription in the version information
    std::string legalCopyright;                 // LegalCopyright in the version information
    bool console = false;                       // console subsystem instead of GUI
    std::optional<std::filesystem::path> icon;  // an .ico file for the launcher
    std::optional<IconSet> iconImages;          // else these images, e.g. the launch target's icon
    PayloadTotals payloadTotals;                // of the payload file
};

// The configuration block of base/config_block.h as far as it holds
// anything (the loader fills the rest of the section with zeros), for a
// payload of `payloadBytes` whose digest is `digest` (16 bytes) and whose
// entries come to `totals`. Throws OnefileError with a one-line message for
// texts that are not UTF-8 or do not fit the block, or too many fixed
// arguments.
std::string linkedConfigBlock(const LauncherConfig &config, uint64_t payloadBytes, const std::string &digest,
                              const PayloadTotals &totals);

// The version information's texts that are not in the configuration.
struct LinkedTexts {
    std::string fileDescription, legalCopyright;
    std::filesystem::path fileName;  // the launcher's name: OriginalFilename, and InternalName without ".exe"
};

// The resources the link step writes: the carried manifest, the version
// information of `config` and `texts`, and `icon` when there is one. Throws
// OnefileError when a text is not UTF-8 or holds a zero character.
ResourceContents linkedResources(const LauncherConfig &config, const LinkedTexts &texts,
                                 const std::optional<IconSet> &icon);

// Writes the launcher to request.output, replacing it only once it is
// complete. Throws OnefileError with a one-line message (a missing or
// unreadable payload, an icon file that is not one, texts that are not
// UTF-8 or too long for the configuration block); no partial output is
// left behind.
void linkLauncher(const LinkRequest &request);
