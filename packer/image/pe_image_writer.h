// The image writer: a prebuilt launcher image, a configuration block, a
// payload file and the resources become the final launcher executable.
//
// The prebuilt image ends with two sections that the writer fills: `.config`
// (the block of base/config_block.h, at the address the code refers to)
// and `.payload` (the payload, likewise). The writer puts the payload on a
// page of the file, since Wine maps a section straight from the file only
// when it starts on one and reads any other into private memory at every
// start. The resources follow as a new `.rsrc` section: their address is
// known only through the resource directory, so they may move with the
// payload's length. It writes the headers that depend on all this (section
// table, image size, data directories, the image flags, the PE checksum).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "packer/image/resource_section.h"

struct ImageContents {
    std::string configBlock;                // at most configBlockBytes
    std::filesystem::path payloadFile;      // copied unchanged
    ResourceContents resources;
    std::filesystem::path shownAs;          // the name errors give `output`; empty: its own
};

// Where the writer puts each part of a launcher, and the bytes it writes
// around the payload: what a launcher made of the same prebuilt image,
// block, payload length and resources must hold.
struct LauncherLayout {
    std::string headers;          // up to the block, its CheckSum field 0
    std::string resources;        // the .rsrc section's bytes, without padding
    uint64_t configOffset = 0;    // where the block starts
    uint64_t payloadOffset = 0;   // on a page of the file
    uint64_t resourceOffset = 0;
    uint64_t fileBytes = 0;       // the resources' raw end: the whole file
    uint64_t checksumOffset = 0;  // the CheckSum field
    uint64_t certificateEntry = 0;  // the certificate table's data directory entry, zeros as written
};

// The layout of the launcher made of `prebuiltImage`, a block of
// `configBytes`, a payload of `payloadBytes` and `resources`. Throws
// OnefileError as writeLauncherImage does for the image, the payload's size
// and the resources.
LauncherLayout layLauncherImage(std::string_view prebuiltImage, uint64_t configBytes, uint64_t payloadBytes,
                                const ResourceContents &resources);

// Writes the launcher made of `prebuiltImage` and `contents` to `output`
// (created or truncated). The same inputs give the same bytes. Throws
// OnefileError with a one-line message when the prebuilt image is not one
// (its last sections, room for a section header, relocations inside the
// block or the payload), when the payload cannot be read or is larger than
// an image can hold, or when `output` cannot be written.
void writeLauncherImage(std::string_view prebuiltImage, const ImageContents &contents,
                        const std::filesystem::path &output);

// The PE checksum of `image` (the CheckSum field at `checksumOffset` counts
// as zero), as the Windows loader checks it for drivers and the image
// writer stores it for every launcher.
uint32_t peChecksum(std::string_view image, uint64_t checksumOffset);
