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
