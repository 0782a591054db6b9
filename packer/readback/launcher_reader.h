// Reading a launcher made by onefile from the outside: its configuration
// block and its payload's entry stream, every length checked against the
// file. `list`, `verify` and `extract` stand on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zstd.h>

#include "packer/link/launcher_config.h"
#include "packer/link/link_step.h"

struct LauncherFile {
    std::string image;  // the whole executable
    std::string subsystem;  // "gui" or "console"
    LauncherConfig config;
    uint32_t flags = 0;     // as stored, known or not
    std::string payloadDigest;  // the quick check's 16 bytes; empty when the file is cut short
    uint64_t payloadBytes = 0;
    size_t payloadOffset = 0;  // where the payload starts in `image`
    PayloadTotals payloadTotals;  // as the block says, for the progress window
};

// Reads `exe` and its configuration. Throws OnefileError when it is not a
// launcher made by onefile, when its configuration does not hold together
// (a text that does not end in the block, more fixed arguments than a
// launcher takes) or its payload does not lie inside the file; `problems`,
// when given, also gets each lesser fault of the block (unknown flags)
// instead of an exception.
LauncherFile openLauncherFile(const std::filesystem::path &exe, std::vector<std::string> *problems = nullptr);

// The same for the bytes of a launcher; messages name it `exe`.
LauncherFile readLauncherImage(std::string bytes, const std::filesystem::path &exe,
                               std::vector<std::string> *problems = nullptr);

// What in the configuration of `file` is not what `build` and `link` derive
// from the rest of what the launcher carries (derivedConfigProblems): the
// file name it was built as from its version information (the name of
// `exe` where it has none), `launchEntry` the payload's first entry's name.
// The one judgement of the derived fields that `list`, `verify` and
// `extract` give. Never throws.
std::vector<std::string> derivedFieldProblems(const LauncherFile &file, const std::u16string &launchEntry,
                                              const std::filesystem::path &exe);

// The decompressed entry stream of a payload's frame, or of frames one
// after another, read forward in exact counts, with a running CRC-32 of what
// was read since startChecksum.
class EntryStreamReader {
public:
    // Where one frame ended: in the input, and in the decoded bytes.
    struct FrameEnd {
        uint64_t inputEnd, decodedEnd;
    };
    // Reads the frame at the start of `frames` (`length` bytes); with
    // `acrossFrames`, every frame of them, the next after each one's end.
    EntryStreamReader(const unsigned char *frames, size_t length, bool acrossFrames = false);
    // Throws OnefileError when the frame ends early or cannot be decoded.
    void read(void *destination, size_t count);  // null: skip
    uint64_t readNumber(int bytes);
    void startChecksum() { crc_ = 0; }
    uint32_t checksum() const { return (uint32_t)crc_; }
    // After the end marker: decodes to the frame's end (with acrossFrames,
    // to the end of the input), which checks its content checksum. Returns
    // how many bytes lay after the marker; throws OnefileError as read does.
    // `frameBytes` gets the length of what was decoded.
    uint64_t finish(uint64_t &frameBytes);
    // Every frame end met so far, in order.
    const std::vector<FrameEnd> &frameEnds() const { return frameEnds_; }

private:
    void refill();
    size_t decodeIntoWindow();
    bool inputEnded() const { return frameEnded_ && (!acrossFrames_ || input_.pos == input_.size); }
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream *)> decoder_;
    ZSTD_inBuffer input_;
    std::vector<unsigned char> window_;
    std::vector<FrameEnd> frameEnds_;
    size_t available_ = 0, cursor_ = 0;
    uint64_t decoded_ = 0;
    bool acrossFrames_, lastFilled_ = false, frameEnded_ = false;
    unsigned long crc_ = 0;
};

// The entry stream of the payload `payload` (header, frame region,
// trailer): the frames after its index when it has a sound one
// (payload/payload_index.h), else the one frame after the header.
EntryStreamReader payloadEntryStream(std::string_view payload);

// Reads one entry name into `name`; false when it runs past the launcher's
// name buffer (maxEntryNameUnits units).
bool readEntryName(EntryStreamReader &stream, std::u16string &name);

// The CRC-32 a packer stores for contents whose CRC is `actual` (1 for 0),
// and whether a stored value is right for them.
bool storedChecksumFits(uint32_t stored, uint32_t actual);
