/*
 * Gives out views of data linked into the program: each length is the distance between a start and
 * an end symbol, and nothing is copied or promised to end in a zero.
 */
#include "packer/image/launcher_images.h"

extern "C" {
extern const char onefileGuiImage[], onefileGuiImageEnd[];
extern const char onefileConsoleImage[], onefileConsoleImageEnd[];
extern const char onefileManifest[], onefileManifestEnd[];
}

std::string_view launcherImage(bool console)
{
    if (console)
        return std::string_view(onefileConsoleImage, (size_t)(onefileConsoleImageEnd - onefileConsoleImage));
    return std::string_view(onefileGuiImage, (size_t)(onefileGuiImageEnd - onefileGuiImage));
}

std::string_view launcherManifest()
{
    return std::string_view(onefileManifest, (size_t)(onefileManifestEnd - onefileManifest));
}
