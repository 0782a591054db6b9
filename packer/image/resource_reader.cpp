/*
 * Loads a whole file into a string without text translation, and reports a directory apart from a
 * file that cannot be opened.
 */
#include "packer/image/resource_reader.h"

#include <fstream>
#include <iterator>

#include "packer/host/host_file.h"

namespace fs = std::filesystem;

std::string readWholeFile(const fs::path &file, const char *what)
{
    std::error_code error;
    // With the error code a failed query gives false, and the open below decides.
    if (fs::is_directory(file, error))
        throw OnefileError(pathText(file) + " is a directory, not a " + std::string(what));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw OnefileError(std::string("cannot read ") + what + " " + pathText(file));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

