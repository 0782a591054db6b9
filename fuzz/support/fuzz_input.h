// What the fuzz targets share: the input as a file for readers that take a
// path, a scratch directory, and the check that stops a target at a broken
// promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The path of one in-memory file of this process holding exactly `size`
// bytes at `data`; each call replaces what the previous one held. Aborts
// when the file cannot be made.
const std::filesystem::path &inputAsFile(const uint8_t *data, size_t size);

// A directory of this process's own, empty at each call, removed at exit.
const std::filesystem::path &emptyScratchDirectory();

// Ends the run with `what` on stderr when `promise` is false: a reader
// broke its contract for this input, which libFuzzer keeps as a crash.
void require(bool promise, const std::string &what);
