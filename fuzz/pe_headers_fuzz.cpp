// The PE header and section reader over any bytes. Promises checked: the
// headers read from a file are its first 64 KiB; a section found in them is
// the one found in the whole file; any answer at all means an "MZ" file
// with the "PE\0\0" signature where it points; the subsystem is one of
// three words; and a program the launch-target rule takes is one these
// queries read: an image for the GUI or the console, not a DLL.
#include <optional>

#include "fuzz/support/fuzz_input.h"
#include "packer/app/launch_target.h"
#include "packer/host/onefile_error.h"
#include "packer/image/pe_sections.h"

namespace {

template <class Query>
bool answers(Query query)
{
    try {
        query();
        return true;
    } catch (const OnefileError &) {
        return false;
    }
}

bool signed_(const std::string &image)
{
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0)
        return false;
    uint64_t pe = (unsigned char)image[0x3C] | (unsigned char)image[0x3D] << 8 | (unsigned char)image[0x3E] << 16 |
                  (uint64_t)(unsigned char)image[0x3F] << 24;
    return pe + 4 <= image.size() && image.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string image((const char *)data, size);
    std::string headers = readImageHeaders(inputAsFile(data, size));
    require(headers == image.substr(0, 65536), "the headers are the file's first 64 KiB");
    bool answered = false;
    for (const char *name : {".payload", ".config", ".rsrc", ".text"}) {
        std::optional<PeSection> inHeaders, inImage;
        if (!answers([&] { inHeaders = findPeSection(headers, name); }))
            continue;
        answered = true;
        require(answers([&] { inImage = findPeSection(image, name); }) && inHeaders.has_value() == inImage.has_value() &&
                    (!inHeaders || (inHeaders->fileOffset == inImage->fileOffset &&
                                    inHeaders->rawSize == inImage->rawSize)),
                "a section found in the headers is the one in the whole file");
    }
    std::string subsystem;
    if (answers([&] { subsystem = peSubsystem(headers); })) {
        answered = true;
        require(subsystem == "gui" || subsystem == "console" || subsystem == "other", "a known subsystem");
    }
    bool dll = false;
    answered = answers([&] { dll = peIsDll(headers); }) || answered;
    require(!answered || signed_(image), "only an MZ file with its PE signature is read as one");
    for (bool allow32Bit : {false, true}) {
        LaunchTargetRule rule;
        rule.allow32Bit = allow32Bit;
        if (!launchTargetProblem(u"app.exe", headers, size, rule).empty())
            continue;
        require(answers([&] { subsystem = peSubsystem(headers); }) && (subsystem == "gui" || subsystem == "console") &&
                    answers([&] { dll = peIsDll(headers); }) && !dll,
                "a launch target the rule takes is a GUI or console program, not a DLL");
    }
    return 0;
}
