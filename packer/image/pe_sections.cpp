/*
 * Answers questions about a Windows executable from its leading bytes: where a section lies in the
 * file, which subsystem it has, whether it is a DLL. Each lookup starts at peHeader, which checks
 * both signatures and gives the offset that the other fields are counted from. Numbers are read
 * through littleEndian, which throws when the bytes run out. Nothing is kept between calls.
 */
#include "packer/image/pe_sections.h"

#include <fstream>

#include "packer/host/onefile_error.h"

namespace {

uint64_t littleEndian(const std::string &image, uint64_t at, int count)
{
    if (at + count > image.size())
        throw OnefileError("the executable's headers are cut short");
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)image[at + i];
    return value;
}

// Where the "PE\0\0" signature is.
uint64_t peHeader(const std::string &image)
{
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0)
        throw OnefileError("not a Windows executable");
    uint64_t pe = littleEndian(image, 0x3C, 4);
    if (pe + 24 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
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
    uint64_t count = littleEndian(image, pe + 6, 2);
    // The optional header's size is read, not assumed: with 0xF0 the table starts at pe + 264.
    uint64_t table = pe + 24 + littleEndian(image, pe + 20, 2);
    std::string padded = name;
    // Names shorter than eight bytes are zero-filled in the header, so comparing all eight keeps
    // ".data" from matching ".data1".
    padded.resize(8, '\0');
    for (uint64_t i = 0; i < count; i++) {
        uint64_t header = table + 40 * i;
        littleEndian(image, header + 24, 4);  // the whole header is there
        if (image.compare(header, 8, padded) == 0)
            return PeSection{littleEndian(image, header + 20, 4), littleEndian(image, header + 16, 4)};
    }
    return std::nullopt;
}

std::string peSubsystem(const std::string &image)
{
    uint64_t subsystem = littleEndian(image, peHeader(image) + 24 + 68, 2);
    return subsystem == 3 ? "console" : subsystem == 2 ? "gui" : "other";
}

bool peIsDll(const std::string &image)
{
    return (littleEndian(image, peHeader(image) + 22, 2) & 0x2000) != 0;
}
