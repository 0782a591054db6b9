#include "packer/image/pe_sections.h"

#include <fstream>

#include "packer/host/onefile_error.h"
#include "packer/image/pe_layout.h"

namespace {

uint64_t littleEndian(const std::string &image, uint64_t at, int count)
{
    std::optional<uint64_t> value = readLittleEndian(image, at, count);
    if (!value)
        throw OnefileError("the executable's headers are cut short");
    return *value;
}

// Where the "PE\0\0" signature is.
uint64_t peHeader(const std::string &image)
{
    if (image.size() < pe::dosHeaderBytes || littleEndian(image, 0, 2) != pe::dosMagic)
        throw OnefileError("not a Windows executable");
    uint64_t pe = littleEndian(image, pe::dosSignatureOffset, 4);
    if (pe + pe::optionalHeaderOffset > image.size() || littleEndian(image, pe, pe::signatureBytes) != pe::signature)
        throw OnefileError("not a Windows executable");
    return pe;
}

}  // namespace

std::string readImageHeaders(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string headers(65536, '\0');
    in.read(headers.data(), (std::streamsize)headers.size());
    headers.resize((size_t)in.gcount());
    return headers;
}

std::optional<PeSection> findPeSection(const std::string &image, const std::string &name)
{
    uint64_t pe = peHeader(image);
    uint64_t count = littleEndian(image, pe + pe::fileSectionCount, 2);
    uint64_t table = pe + pe::optionalHeaderOffset + littleEndian(image, pe + pe::fileOptionalHeaderSize, 2);
    std::string padded = name;
    padded.resize(pe::sectionNameBytes, '\0');
    for (uint64_t i = 0; i < count; i++) {
        uint64_t header = table + pe::sectionHeaderBytes * i;
        littleEndian(image, header + pe::sectionRelocationsOffset, 4);  // the fields read here are there
        if (image.compare(header, pe::sectionNameBytes, padded) == 0)
            return PeSection{littleEndian(image, header + pe::sectionRawOffset, 4),
                             littleEndian(image, header + pe::sectionRawSize, 4)};
    }
    return std::nullopt;
}

std::string peSubsystem(const std::string &image)
{
    uint64_t subsystem = littleEndian(image, peHeader(image) + pe::optionalHeaderOffset + pe::optionalSubsystem, 2);
    return subsystem == pe::subsystemConsole ? "console" : subsystem == pe::subsystemGui ? "gui" : "other";
}

bool peIsDll(const std::string &image)
{
    return (littleEndian(image, peHeader(image) + pe::fileCharacteristics, 2) & pe::fileDll) != 0;
}
