#include "packer/command/pack_report.h"
#include "packer/host/host_file.h"
#include "packer/host/tool_messages.h"


#include <algorithm>
#include <string>

namespace fs = std::filesystem;

std::string humanSize(uint64_t bytes)
{
    char text[32];
    // The unit follows from the exact count, before rounding: 999 prints as "999 B" and 1536 as
    // "1.5 KB".
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1000)
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu B", (unsigned long long)bytes);
    return text;
}

PackReport::PackReport(const std::vector<AppFile> &files, std::FILE *progressStream, std::FILE *summaryStream)
    : progressStream_(progressStream), summaryStream_(summaryStream),
      terminal_(isTerminal(progressStream)), start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
    for (const AppFile &file : files) {
        // name, its terminator, size and checksum, contents
        streamBytes_ += 2 * (file.name.size() + 1) + 8 + 4 + file.size;
        entryEnds_.push_back(streamBytes_);
        names_.push_back(file.displayName);
        contentBytes_ += file.size;
    }
    streamBytes_ += 2;
}

size_t PackReport::filesDone(uint64_t streamBytes) const
{
    // Counts the ends at or below the position, so a file is done with its last byte: with ends
    // 124 and 250, position 123 gives 0 and 124 gives 1.
    return (size_t)(std::upper_bound(entryEnds_.begin(), entryEnds_.end(), streamBytes) - entryEnds_.begin());
}

// The coefficients come from warm starts under Wine on several threads:
// the full check maps and sums every file and decodes nothing while they
// all match, so its time grows with both; the quick check asks about each
// file once, which costs too little to show.
static double fullCheckSeconds(size_t files, uint64_t bytes)
{
    return (1.2 * (double)bytes / (1 << 20) + 0.1 * (double)files) / 1000;
}

static double quickCheckSeconds(size_t files)
{
    return 0.03 * (double)files / 1000;
}

static std::string roughSeconds(double seconds)
{
    char text[32];
    // Anything under a millisecond shows as "1 ms", so that an estimate never reads as no time at
    // all.
    if (seconds < 0.1)
        std::snprintf(text, sizeof text, "%.0f ms", seconds < 0.001 ? 1.0 : seconds * 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string checkAdvice(size_t files, uint64_t bytes)
{
    // Reaching either limit is enough for the advice.
    if (files < checkAdviceFiles && bytes < checkAdviceBytes)
        return "";
    return "check: a warm start checks " + std::to_string(files) + " files (" + humanSize(bytes) + "): about " +
           roughSeconds(fullCheckSeconds(files, bytes)) + " with the full check (the default: reads every file), "
           "about " + roughSeconds(quickCheckSeconds(files)) + " with --check quick (trusts each file's recorded "
           "size and times); give --check full or --check quick to choose";
}

static std::string fileCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

static double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The end of a long name, cut at a character, so that the line fits.
static std::string shortName(const std::string &name)
{
    const size_t keep = 40;
    if (name.size() <= keep)
        return name;
    size_t from = name.size() - keep;
    while (from < name.size() && ((unsigned char)name[from] & 0xC0) == 0x80)
        from++;
    return "..." + name.substr(from);
}

// The line follows how much is compressed, not how much was read, and
// names the file that far into the stream, which a large file keeps in
// place for a while. The frames' output comes in many small writes: they
// are drawn no more often than the rest.
void PackReport::progress(uint64_t, uint64_t bytesCompressed, uint64_t bytesOut)
{
    if (!terminal_ || entryEnds_.empty())
        return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    uint64_t compressed = std::min(bytesCompressed, streamBytes_);
    size_t file = std::min(filesDone(compressed), entryEnds_.size() - 1);
    std::fprintf(progressStream_, "\r\033[Kpacking: %.0f%% of %s, file %zu/%zu (%s), %s out, %.1f s",
                 streamBytes_ ? 100.0 * (double)compressed / (double)streamBytes_ : 100.0,
                 humanSize(streamBytes_).c_str(), file + 1, entryEnds_.size(), shortName(names_[file]).c_str(),
                 humanSize(bytesOut).c_str(), secondsSince(start_));
    std::fflush(progressStream_);
}

void PackReport::finish(const fs::path &output, uint64_t payloadBytes)
{
    if (drawn_) {
        std::fprintf(progressStream_, "\r\033[K");
        std::fflush(progressStream_);
    }
    std::error_code error;
    uint64_t launcherBytes = fs::file_size(output, error);
    double ratio = contentBytes_ > 0 ? 100.0 * (double)payloadBytes / (double)contentBytes_ : 0.0;
    std::fprintf(summaryStream_, "packed %s: %s in, payload %s (%.1f%% of the input), launcher %s, %.1f s -> %s\n",
                 fileCount(entryEnds_.size()).c_str(), humanSize(contentBytes_).c_str(),
                 humanSize(payloadBytes).c_str(), ratio, humanSize(launcherBytes).c_str(), secondsSince(start_),
                 displayedText(pathText(output)).c_str());
}
