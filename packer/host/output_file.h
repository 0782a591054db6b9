// Writing an output file so that no partial file is ever left behind: the
// bytes go to a temporary name beside it, which is renamed at the end. A
// temporary file is removed when its object goes, and on an interruption
// (interrupt_cleanup.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class InterruptCleanup;

// A new, empty file in `directory` named `prefix` and six random characters,
// removed when the object goes unless released.
class TemporaryFile {
public:
    // Throws OnefileError naming `forWhat` when it cannot be made.
    TemporaryFile(const std::filesystem::path &directory, const std::string &prefix,
                  const std::filesystem::path &forWhat);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::filesystem::path &path() const { return path_; }
    // The file is no longer temporary: it stays.
    void release();

private:
    std::filesystem::path path_;
    std::unique_ptr<InterruptCleanup> cleanup_;
};

// The start of a temporary name beside `target`: "." and the target's name,
// cut to its first 64 bytes (never inside a character) so that the
// temporary name stays short enough for any target a file system holds,
// then "." and `kind` and "-" (".app.exe.partial-").
std::string temporaryPrefix(const std::filesystem::path &target, const std::string &kind);

class PendingOutput {
public:
    // Claims a temporary name beside `target`. Throws OnefileError when the
    // target's directory is missing or cannot be written.
    explicit PendingOutput(const std::filesystem::path &target);
    // Removes the temporary file unless commit() ran.
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    const std::filesystem::path &temporaryPath() const { return temporary_.path(); }
    // Renames the temporary file to the target, made shareable: executable
    // for everyone the umask allows when `executable`, else readable. Throws
    // OnefileError.
    void commit(bool executable = true);

private:
    std::filesystem::path target_;
    TemporaryFile temporary_;
};
