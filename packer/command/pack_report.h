// What `onefile build` tells the user: a progress line while it packs, on a
// terminal only, and one summary line at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/app/app_walk.h"

class PackReport {
public:
    // `files` in payload order; progress goes to `progressStream` when it is
    // a terminal, the summary to `summaryStream`.
    PackReport(const std::vector<AppFile> &files, std::FILE *progressStream, std::FILE *summaryStream);

    // Called as the entry stream is read and compressed (bytes of the entry
    // stream each, and payload bytes written); redraws at most ten times a
    // second, through the end of the last frame too: "packing: P% of S,
    // file N/M (NAME), X out, T s", N the file as far into the stream as
    // the compressed bytes reach.
    void progress(uint64_t bytesRead, uint64_t bytesCompressed, uint64_t bytesOut);

    // Ends the progress line and prints "packed N files: X in, payload Y
    // (R% of the input), launcher Z, T s -> OUT.exe" ("1 file" for one).
    void finish(const std::filesystem::path &output, uint64_t payloadBytes);

private:
    size_t filesDone(uint64_t streamBytes) const;
    std::vector<uint64_t> entryEnds_;  // where each entry ends in the stream
    std::vector<std::string> names_;   // as the user reads them, in payload order
    uint64_t contentBytes_ = 0;
    uint64_t streamBytes_ = 0;
    std::FILE *progressStream_;
    std::FILE *summaryStream_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// For an application large enough that the check matters (from
// checkAdviceFiles files or checkAdviceBytes bytes on): one line, without
// its line end, with what a warm start spends checking `files` files of
// `bytes` bytes in all under each check, and how to choose. The figures
// are estimates from the bench's warm starts, not promises. "" for a
// smaller application.
inline constexpr size_t checkAdviceFiles = 300;
inline constexpr uint64_t checkAdviceBytes = 32u << 20;
std::string checkAdvice(size_t files, uint64_t bytes);

// "12.3 MB", "512 KB", "77 B": sizes as people read them (decimal units).
std::string humanSize(uint64_t bytes);
