// `onefile extract`: a launcher's files unpacked as a first start of the
// launcher would unpack them, without running anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct ExtractSummary {
    size_t written = 0, inPlace = 0;
    uint64_t bytesWritten = 0;
};

// Unpacks the launcher at `exe` into `directory` by the launcher's own
// rules: each entry at its name below the directory, a file that already
// has the entry's size and CRC-32 left alone, any other written beside its
// name and renamed into place (so a link there, symbolic or hard, is
// replaced and what it points at or shares its contents with is kept), a
// directory inside it that is a link refused. Refuses, before anything is
// written, a launcher that verifyLauncher finds a problem in, and a
// directory where any entry would meet a link or a file on its way, or a
// directory in its place. Throws
// OnefileError with one line (the problems first, each on standard error)
// when it refuses or cannot write, with the system's reason; a file that
// cannot be written leaves the old one whole, and the partial file and
// every directory it made that is empty again are removed.
ExtractSummary extractLauncher(const std::filesystem::path &exe, const std::filesystem::path &directory);
