// The launcher's icon, read by our own code: from an .ico file, or from the
// launch target's own resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "packer/image/resource_section.h"

// The images of the .ico file `file`. Throws OnefileError with a one-line
// message when it cannot be read or is not an icon file.
IconSet readIconFile(const std::filesystem::path &file);

// The first icon group of the Windows executable `exe`, the one Windows
// shows for the program, with its images. Nothing when `exe` is not a
// Windows executable or has no icon; throws OnefileError when its resources
// are damaged (a directory or an image outside the file, a missing image).
std::optional<IconSet> readExecutableIcon(const std::filesystem::path &exe);

// The same for the bytes of an executable; messages name it `shownName`.
std::optional<IconSet> readImageIcon(std::string image, const std::string &shownName);
