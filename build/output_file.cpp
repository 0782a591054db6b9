#include "build/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "build/onefile_error.h"

namespace fs = std::filesystem;

PendingOutput::PendingOutput(const fs::path &target) : target_(target)
{
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (directory / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw OnefileError("cannot write " + target.string() + ": " + std::strerror(errno));
    close(fd);
    temporary_ = pattern;
}

PendingOutput::~PendingOutput()
{
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void PendingOutput::commit()
{
    // mkstemp makes the file 0600; an executable output is meant to be shared.
    mode_t mask = umask(0);
    umask(mask);
    chmod(temporary_.c_str(), 0777 & ~mask);
    if (rename(temporary_.c_str(), target_.c_str()) != 0)
        throw OnefileError("cannot write " + target_.string() + ": " + std::strerror(errno));
    committed_ = true;
}

ScratchDirectory::ScratchDirectory(const char *prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw OnefileError(std::string("cannot make a temporary directory: ") + std::strerror(errno));
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
