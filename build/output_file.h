// Writing an output file so that no partial file is ever left behind: the
// bytes go to a temporary name beside it, which is renamed at the end.
#pragma once

#include <filesystem>

class PendingOutput {
public:
    // Claims a temporary name beside `target`. Throws OnefileError when the
    // target's directory is missing or cannot be written.
    explicit PendingOutput(const std::filesystem::path &target);
    // Removes the temporary file unless commit() ran.
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    const std::filesystem::path &temporaryPath() const { return temporary_; }
    // Renames the temporary file to the target. Throws OnefileError.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

// A directory of its own under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
public:
    // Throws OnefileError when it cannot be made.
    explicit ScratchDirectory(const char *prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};
