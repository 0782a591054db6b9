// An .ico file given as --icon. Promises checked: every image the reader
// takes is a PNG or a bitmap inside the file, and a launcher linked with the
// icon carries exactly those images, as its own icon reader finds them.
#include <fstream>
#include <optional>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_payload.h"
#include "packer/host/onefile_error.h"
#include "packer/image/icon_resource.h"

namespace fs = std::filesystem;

namespace {

bool sameImages(const IconSet &a, const IconSet &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].colorCount != b[i].colorCount ||
            a[i].planes != b[i].planes || a[i].bitCount != b[i].bitCount || a[i].bytes != b[i].bytes)
            return false;
    return true;
}

const fs::path &payloadFile()
{
    static fs::path file;
    if (file.empty()) {
        file = emptyScratchDirectory() / "payload";
        std::ofstream(file, std::ios::binary) << payloadBytes(entryBytes("a.exe", "MZ") + endMarker());
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &payload = payloadFile();
    const fs::path &ico = inputAsFile(data, size);
    IconSet icon;
    try {
        icon = readIconFile(ico);
    } catch (const OnefileError &) {
        return 0;
    }
    require(!icon.empty(), "an icon file has an image");
    for (const IconImage &image : icon) {
        bool png = image.bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
        bool bitmap = image.bytes.size() >= 40 && image.bytes.compare(0, 4, std::string("\x28\0\0\0", 4)) == 0;
        require((png || bitmap) && image.bytes.size() <= size, "icon images are PNGs or bitmaps from the file");
    }
    fs::path launcher = payload.parent_path() / "icon.exe";
    try {
        linkPlainLauncher(payload, launcher, ico);
    } catch (const OnefileError &error) {
        // The resource section has its limits (64 KiB of version texts, 32-bit sizes).
        return 0;
    }
    std::optional<IconSet> carried = readExecutableIcon(launcher);
    require(carried && sameImages(*carried, icon), "the launcher carries the icon's images unchanged");
    return 0;
}
