// The resource reader with the version information and icon readers, over
// any file taken for a launch target. Promises checked: texts are UTF-8, the
// version is empty or four numbers of at most 65535, every icon image is a
// PNG or a bitmap inside the file, and a damaged file is an OnefileError.
#include <optional>

#include "fuzz/support/fuzz_input.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/image/icon_resource.h"
#include "packer/image/version_resource_reader.h"

namespace {

bool isVersionText(const std::string &text)
{
    if (text.empty())
        return true;
    int parts = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t dot = text.find('.', at);
        std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(part) > 65535)
            return false;
        parts++;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return parts == 4;
}

bool isIconImage(const std::string &bytes)
{
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 ||
           (bytes.size() >= 40 && bytes.compare(0, 4, std::string("\x28\0\0\0", 4)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path &exe = inputAsFile(data, size);
    try {
        if (std::optional<ExecutableVersion> version = readExecutableVersion(exe)) {
            for (const std::string *text : {&version->companyName, &version->productName, &version->fileDescription,
                                            &version->legalCopyright, &version->versionText})
                require(utf8ToUtf16(*text).has_value(), "version texts are UTF-8");
            require(isVersionText(version->versionText), "the version is four numbers: " + version->versionText);
        }
    } catch (const OnefileError &) {
    }
    try {
        if (std::optional<IconSet> icon = readExecutableIcon(exe)) {
            require(!icon->empty(), "an icon has an image");
            for (const IconImage &image : *icon)
                require(isIconImage(image.bytes) && image.bytes.size() <= size, "icon images are PNGs or bitmaps");
        }
    } catch (const OnefileError &) {
    }
    return 0;
}
