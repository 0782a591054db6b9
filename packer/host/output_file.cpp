/*
 * Builds an output under a temporary name beside its target and renames it into place on commit,
 * so that the target does not show a half-written file. TemporaryFile owns the file through its
 * cleanup registration: while that is held, destruction removes the file, and release gives it up.
 */
#include "packer/host/output_file.h"

#include <algorithm>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "packer/host/host_file.h"
#include "packer/host/interrupt_cleanup.h"
#include "packer/host/onefile_error.h"

namespace fs = std::filesystem;

TemporaryFile::TemporaryFile(const fs::path &directory, const std::string &prefix, const fs::path &forWhat)
{
    // Made and registered with no interruption between the two.
    InterruptsHeld held;
    path_ = createUniqueFile(directory, prefix, forWhat);
    cleanup_ = std::make_unique<InterruptCleanup>(path_);
}

TemporaryFile::~TemporaryFile()
{
    if (!cleanup_)
        return;
    std::error_code ignored;
    // The registration ends only after this body, so an interruption before the removal still
    // finds the file.
    fs::remove(path_, ignored);
}

void TemporaryFile::release()
{
    cleanup_.reset();
}

static fs::path directoryOf(const fs::path &target)
{
    // A bare name such as out.exe has no parent. Staying in the target's directory keeps the
    // rename within one file system.
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

std::string temporaryPrefix(const fs::path &target, const std::string &kind)
{
    std::string name = pathText(target.filename());
    size_t keep = std::min<size_t>(name.size(), 64);
    // Backs up to the start of a UTF-8 character: if a two-byte one fills bytes 63 and 64, 63
    // bytes are kept.
    while (keep > 0 && keep < name.size() && ((unsigned char)name[keep] & 0xC0) == 0x80)
        keep--;
    return "." + name.substr(0, keep) + "." + kind + "-";
}

PendingOutput::PendingOutput(const fs::path &target)
    : target_(target), temporary_(directoryOf(target), temporaryPrefix(target, "partial"), target)
{
}

PendingOutput::~PendingOutput() = default;

// A unique file is private; an output is meant to be shared.
static void makeReadable(const fs::path &path)
{
#ifndef _WIN32
    mode_t mask = umask(0);
    umask(mask);
    chmod(path.c_str(), 0666 & ~mask);
#else
    (void)path;
#endif
}

void PendingOutput::commit(bool executable)
{
    // Permissions are set before the rename, so the target never appears with the private mode.
    if (executable)
        makeShareable(temporary_.path());
    else
        makeReadable(temporary_.path());
    std::error_code error;
    fs::rename(temporary_.path(), target_, error);
    if (error)
        throw OnefileError("cannot write " + pathText(target_) + ": " + error.message());
    // Reached only once the rename has succeeded; after a failure the destructor still removes the
    // temporary file.
    temporary_.release();
}
