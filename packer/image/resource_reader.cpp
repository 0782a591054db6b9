#include "packer/image/resource_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packer/host/host_file.h"

namespace fs = std::filesystem;

std::string readWholeFile(const fs::path &file, const char *what)
{
    std::error_code error;
    if (fs::is_directory(file, error))
        throw OnefileError(pathText(file) + " is a directory, not a " + std::string(what));
    std::FILE *in = openFile(file, "rb");
    if (in == nullptr)
        throw OnefileError(std::string("cannot read ") + what + " " + pathText(file) + ": " + std::strerror(errno));
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.append(chunk, got);
    int failed = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (failed != 0)
        throw OnefileError(std::string("cannot read ") + what + " " + pathText(file) + ": " + std::strerror(failed));
    return bytes;
}

