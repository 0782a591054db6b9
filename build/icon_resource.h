// The application's icon for its launcher, taken from the launch target.
#pragma once

#include <filesystem>
#include <optional>

// Writes the first icon group of the Windows executable `exe` as an .ico file
// into `directory` and returns its path; nothing when `exe` has no icon or
// cannot be read as an executable. Needs icoutils' wrestool on PATH.
std::optional<std::filesystem::path> extractIcon(const std::filesystem::path &exe,
                                                 const std::filesystem::path &directory);
