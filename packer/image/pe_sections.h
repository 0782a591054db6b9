// The section table of a Windows executable, as far as the packer reads it
// (the fields are those of packer/image/pe_layout.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct PeSection {
    uint64_t fileOffset = 0;  // where the section's bytes start in the file
    uint64_t rawSize = 0;     // how many bytes the file holds for it
};

// The first 64 KiB of `file`, which hold an image's headers, or all of it
// when it is shorter; empty when it cannot be read. Never throws for a file
// that cannot be opened.
std::string readImageHeaders(const std::filesystem::path &file);

// Looks up the section called `name` (at most 8 characters) in the leading
// bytes of an image; `image` needs to hold only the headers. Returns nothing
// when the name is not there. Throws OnefileError when the bytes are not a
// Windows executable or its headers run past them.
std::optional<PeSection> findPeSection(const std::string &image, const std::string &name);

// Whether the image is a DLL (IMAGE_FILE_DLL in its file header). Throws
// OnefileError as findPeSection does.
bool peIsDll(const std::string &image);

// The image's subsystem: "gui", "console" or "other". Throws OnefileError
// as findPeSection does.
std::string peSubsystem(const std::string &image);
