// The section table of a Windows executable, as far as the packer reads it.
//
//   0x3C        u32  offset of the "PE\0\0" signature
//   +4          file header: u16 machine, u16 section count, ...,
//               u16 optional header size at +16 (20 bytes in all)
//   +24         optional header (subsystem at +68)
//   +24+size    section headers, 40 bytes each: name[8], u32 virtual size,
//               u32 virtual address, u32 raw size, u32 raw data offset, ...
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
