// Reading a Windows executable's resources, bounds-checked: the packer takes
// the launch target's icon and version information from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "packer/host/onefile_error.h"
#include "packer/image/pe_layout.h"


// The bytes of a file and bounds-checked little-endian reads of them; a read
// past the end throws OnefileError(`damage` + why).
class ImageBytes {
public:
    ImageBytes(std::string bytes, std::string damage) : bytes_(std::move(bytes)), damage_(std::move(damage)) {}
    uint64_t at(uint64_t offset, int count) const
    {
        std::optional<uint64_t> value = readLittleEndian(bytes_, offset, count);
        if (!value)
            fail("it runs past the end of the file");
        return *value;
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
        if (offset > bytes_.size() || count > bytes_.size() - offset)
            fail("it runs past the end of the file");
    }
    std::string bytes_;
    std::string damage_;
};

// The whole file `file`; throws OnefileError "cannot read <what> <file>",
// or "<file> is a directory, not a <what>".
std::string readWholeFile(const std::filesystem::path &file, const char *what);

// The parts of a Windows executable's headers that lead to its resources.
class ResourceReader {
public:
    explicit ResourceReader(const ImageBytes &bytes) : bytes_(bytes) {}

    // Whether the bytes are a PE image with a resource directory.
    bool open()
    {
        if (bytes_.size() < pe::dosHeaderBytes || bytes_.at(0, 2) != pe::dosMagic)
            return false;
        uint64_t pe = bytes_.at(pe::dosSignatureOffset, 4);
        if (pe + pe::optionalHeaderOffset > bytes_.size() || bytes_.at(pe, pe::signatureBytes) != pe::signature)
            return false;
        sectionCount_ = bytes_.at(pe + pe::fileSectionCount, 2);
        uint64_t optional = pe + pe::optionalHeaderOffset;
        bool plus = bytes_.at(optional + pe::optionalMagic, 2) == pe::pe32PlusMagic;
        uint64_t directories = optional + (plus ? pe::optionalDirectories : pe::pe32Directories);
        uint64_t directoryCount = bytes_.at(optional + (plus ? pe::optionalDirectoryCount : pe::pe32DirectoryCount), 4);
        sectionTable_ = optional + bytes_.at(pe + pe::fileOptionalHeaderSize, 2);
        if (directoryCount <= pe::resourceDirectory)
            return false;
        uint64_t resources = directories + pe::directoryAt(pe::resourceDirectory);
        root_ = bytes_.at(resources, 4);
        return root_ != 0 && bytes_.at(resources + pe::directorySize, 4) != 0;
    }

    // The file offset of the address `rva`.
    uint64_t fileOffset(uint64_t rva) const
    {
        for (uint64_t i = 0; i < sectionCount_; i++) {
            uint64_t header = sectionTable_ + pe::sectionHeaderBytes * i;
            uint64_t start = bytes_.at(header + pe::sectionVirtualAddress, 4);
            uint64_t raw = bytes_.at(header + pe::sectionRawSize, 4);
            if (rva >= start && rva - start < raw)
                return bytes_.at(header + pe::sectionRawOffset, 4) + (rva - start);
        }
        bytes_.fail("an address outside its sections");
    }

    // The entry `id` of the directory at `directory` (offset in the
    // resource section), or the first entry when `id` is 0.
    std::optional<uint64_t> entry(uint64_t directory, uint64_t id) const
    {
        uint64_t at = fileOffset(root_ + directory);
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
        return bytes_.slice(fileOffset(bytes_.at(at, 4)), bytes_.at(at + 4, 4));
    }

private:
    uint64_t subdirectory(uint64_t entry) const
    {
        if (!(entry & 0x80000000u))
            bytes_.fail("a resource directory entry that leads nowhere");
        return entry & 0x7FFFFFFFu;
    }

    const ImageBytes &bytes_;
    uint64_t sectionCount_ = 0, sectionTable_ = 0, root_ = 0;
};

