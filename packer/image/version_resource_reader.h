// The version information of a Windows executable, as the packer takes it
// from the launch target for the launcher's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct ExecutableVersion {
    std::string companyName, productName, fileDescription, legalCopyright, originalFilename;  // UTF-8, "" when absent
    std::string versionText;  // "a.b.c.d" from the fixed part, "" when it holds none
};

// The texts of the first string table of `exe`'s first version resource and
// the product version of its fixed part (the file version when the product
// version is 0.0.0.0). Nothing when `exe` is not a Windows executable or has
// no version resource; throws OnefileError with a one-line message when the
// resource is damaged (a length or a text running past its node).
std::optional<ExecutableVersion> readExecutableVersion(const std::filesystem::path &exe);

// The same for the bytes of an executable; messages name it `shownName`.
std::optional<ExecutableVersion> readImageVersion(std::string image, const std::string &shownName);
