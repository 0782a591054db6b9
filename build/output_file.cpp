/*
 * Creates the temporary file on construction and renames it over the target on commit; the
 * destructor deletes it if the commit did not succeed.
 */
#include "build/output_file.h"

#include <string>

#include "build/host_file.h"
#include "build/onefile_error.h"

namespace fs = std::filesystem;

PendingOutput::PendingOutput(const fs::path &target) : target_(target)
{
    // A bare file name has an empty parent path, which here means the current directory.
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    temporary_ = createUniqueFile(directory, "." + pathText(target.filename()) + ".partial-", target);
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
    // A unique file is private; an executable output is meant to be shared.
    makeShareable(temporary_);
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error)
        throw OnefileError("cannot write " + pathText(target_) + ": " + error.message());
    // Set only after the rename succeeded, so a failed commit still leaves the cleanup to the
    // destructor.
    committed_ = true;
}
