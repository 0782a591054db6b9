// The fields of a Windows image's headers that the packer reads and writes,
// by their offsets inside the structure that holds them. Every reader of
// them reads through packer/image/little_endian.h.
//
//   0         DOS header: "MZ", ..., at 0x3C the u32 offset of the signature
//   pe        "PE\0\0", then the file header (20 bytes)
//   pe + 24   the optional header, as large as the file header says, ending
//             in the data directories (8 bytes each: u32 address, u32 size)
//   then      the section table, 40 bytes a section
//
// All integers are little-endian.
#pragma once

#include <cstdint>

#include "packer/image/little_endian.h"

namespace pe {

constexpr uint64_t dosHeaderBytes = 0x40;
constexpr uint64_t dosMagic = 0x5A4D;                 // "MZ"
constexpr uint64_t dosSignatureOffset = 0x3C;         // u32: where "PE\0\0" is
constexpr uint64_t signature = 0x4550;                // "PE\0\0"
constexpr uint64_t signatureBytes = 4;

// The file header's fields, from the signature.
constexpr uint64_t fileMachine = signatureBytes + 0;                 // u16
constexpr uint64_t fileSectionCount = signatureBytes + 2;            // u16
constexpr uint64_t fileOptionalHeaderSize = signatureBytes + 16;     // u16
constexpr uint64_t fileCharacteristics = signatureBytes + 18;        // u16
constexpr uint64_t optionalHeaderOffset = signatureBytes + 20;       // the optional header, from the signature
constexpr uint64_t fileExecutable = 0x0002;                          // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint64_t fileDll = 0x2000;                                 // IMAGE_FILE_DLL

// The optional header's fields, from its start; PE32+ unless named PE32.
constexpr uint64_t optionalMagic = 0;                   // u16
constexpr uint64_t pe32Magic = 0x10B;
constexpr uint64_t pe32PlusMagic = 0x20B;
constexpr uint64_t optionalInitializedDataSize = 8;     // u32
constexpr uint64_t optionalSectionAlignment = 32;       // u32
constexpr uint64_t optionalFileAlignment = 36;          // u32
constexpr uint64_t optionalImageSize = 56;              // u32
constexpr uint64_t optionalHeadersSize = 60;            // u32
constexpr uint64_t optionalChecksum = 64;               // u32
constexpr uint64_t optionalSubsystem = 68;              // u16
constexpr uint64_t optionalDllCharacteristics = 70;     // u16
constexpr uint64_t optionalDirectoryCount = 108;        // u32
constexpr uint64_t optionalDirectories = 112;           // the data directories
constexpr uint64_t pe32DirectoryCount = 92;             // u32
constexpr uint64_t pe32Directories = 96;
constexpr uint64_t subsystemGui = 2;
constexpr uint64_t subsystemConsole = 3;

// The data directories, by number, 8 bytes each.
constexpr uint64_t directoryBytes = 8;
constexpr uint64_t resourceDirectory = 2;
constexpr uint64_t certificateDirectory = 4;
constexpr uint64_t relocationDirectory = 5;
constexpr uint64_t directoryCount = 16;

// Where data directory `index` is, from the start of the directories.
constexpr uint64_t directoryAt(uint64_t index) { return directoryBytes * index; }
constexpr uint64_t directorySize = 4;  // u32, after the u32 address

// A section header's fields, from its start.
constexpr uint64_t sectionHeaderBytes = 40;
constexpr uint64_t sectionNameBytes = 8;                 // the name, 0-padded
constexpr uint64_t sectionVirtualSize = 8;               // u32
constexpr uint64_t sectionVirtualAddress = 12;           // u32
constexpr uint64_t sectionRawSize = 16;                  // u32
constexpr uint64_t sectionRawOffset = 20;                // u32
constexpr uint64_t sectionRelocationsOffset = 24;        // u32, then u32 line numbers
constexpr uint64_t sectionCounts = 32;                   // u16 relocations, u16 line numbers
constexpr uint64_t sectionCharacteristics = 36;          // u32

// The base relocation blocks: u32 page, u32 block size, then u16 entries.
constexpr uint64_t relocationBlockHeaderBytes = 8;

}  // namespace pe
