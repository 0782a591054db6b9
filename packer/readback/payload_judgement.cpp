#include "packer/readback/payload_judgement.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <cstdio>

#include "packer/app/launch_target.h"
#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/payload/payload_writer.h"
#include "packer/readback/launcher_reader.h"
#include "payload/payload_index.h"

namespace {

std::string hex32(uint32_t value)
{
    // Eight hex digits and the terminator.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Starts at the highest byte and shifts down: the bytes 10 02 give 0x02, then 0x0210. The cast
// keeps bytes from 0x80 up from being sign-extended. The caller must know that `count` bytes exist
// at `at`.
uint64_t littleEndian(std::string_view bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes[at + i];
    return value;
}

std::string shownInQuotes(const std::u16string &name) { return "'" + displayedName(name) + "'"; }

class Judge {
public:
    Judge(std::string_view payload, const LaunchTargetRule &rule) : payload_(payload), rule_(rule) {}

    PayloadJudgement run()
    {
        if (payload_.size() < payloadHeaderSize ||
            payload_.compare(0, payloadHeaderSize, (const char *)payloadHeader, payloadHeaderSize) != 0) {
            payloadProblem("the payload does not start with its header");
            return out_;
        }
        const unsigned char *region = (const unsigned char *)payload_.data() + payloadHeaderSize;
        size_t regionBytes = payload_.size() - payloadHeaderSize;
        IndexHeld index;
        PayloadIndexVerdict verdict = regionBytes < payloadTrailerSize
                                          ? payloadIndexAbsent
                                          : readPayloadIndex(region, regionBytes - payloadTrailerSize, &index.index);
        if (verdict == payloadIndexDamaged)
            payloadProblem("the payload's index is damaged: the launcher refuses to start");
        else if (verdict == payloadIndexNoMemory)
            payloadProblem("the payload's index cannot be read: out of memory");
        else if (verdict == payloadIndexSound)
            judgeIndexedFrames(region, regionBytes - payloadTrailerSize, index.index);
        else
            judgeOneFrame(region, regionBytes);
        return out_;
    }

private:
    struct IndexHeld {
        PayloadIndex index = {};
        ~IndexHeld() { releasePayloadIndex(&index); }
    };

    // A zstd frame's header, its window within the decoder's bound.
    bool judgeFrameHeader(const unsigned char *frame, size_t length, const std::string &which)
    {
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, frame, length) != 0 || header.frameType != ZSTD_frame) {
            payloadProblem(which.empty() ? "the payload holds no zstd frame" : which + " is no zstd frame");
            return false;
        }
        out_.windowBytes = std::max<uint64_t>(out_.windowBytes, header.windowSize);
        out_.contentChecksum = out_.contentChecksum && header.checksumFlag != 0;
        if (header.windowSize > (1ull << decoderMaxWindowLog))
            payloadProblem((which.empty() ? "the frame" : which) + "'s window of " +
                           std::to_string(header.windowSize) + " bytes is larger than the launcher's decoder takes");
        return true;
    }

    void judgeOneFrame(const unsigned char *region, size_t regionBytes)
    {
        out_.contentChecksum = true;
        if (!judgeFrameHeader(region, regionBytes, "")) {
            out_.contentChecksum = false;
            return;
        }
        try {
            EntryStreamReader stream(region, regionBytes);
            readEntries(stream);
            // Stopped inside the stream, at a name past the launcher's bound:
            // nothing after it is an end marker or a trailer to judge.
            if (!out_.readToEnd)
                return;
            uint64_t frameBytes = 0;
            uint64_t extra = stream.finish(frameBytes);
            if (extra != 0)
                payloadProblem(std::to_string(extra) + " bytes follow the entry stream's end marker");
            out_.frames.push_back({payloadHeaderSize, frameBytes, stream.frameEnds().back().decodedEnd,
                                   (uint32_t)out_.entries.size()});
            checkTrailer(frameBytes);
        } catch (const OnefileError &error) {
            payloadProblem(error.what());
        }
    }

    // The frames after the index read one after another, each by its own
    // start and end; then what they held set against what the index says.
    void judgeIndexedFrames(const unsigned char *region, uint64_t regionBytes, const PayloadIndex &index)
    {
        out_.indexed = true;
        out_.contentChecksum = true;
        for (uint32_t k = 0; k < index.frameCount; k++) {
            const IndexedFrame &frame = index.frames[k];
            out_.frames.push_back({payloadHeaderSize + frame.offset, frame.compressedSize, frame.decodedSize,
                                   frame.entryCount});
            if (!judgeFrameHeader(region + frame.offset, (size_t)frame.compressedSize, frameName(k))) {
                out_.contentChecksum = false;
                return;
            }
        }
        try {
            EntryStreamReader stream(region + index.framesOffset, (size_t)(regionBytes - index.framesOffset), true);
            readEntries(stream);
            if (!out_.readToEnd)
                return;
            uint64_t framesBytes = 0;
            uint64_t extra = stream.finish(framesBytes);
            if (extra != 0)
                payloadProblem(std::to_string(extra) + " bytes follow the entry stream's end marker");
            checkEntriesAgainst(index);
            checkFramesAgainst(index, stream.frameEnds());
            checkTrailer(index.framesOffset + framesBytes);
        } catch (const OnefileError &error) {
            payloadProblem(error.what());
        }
    }

    static std::string frameName(uint32_t k) { return "frame " + std::to_string(k + 1) + " of the payload"; }

    // Every entry as the index gives it: the launcher may check a file, or
    // leave it, by the index alone.
    void checkEntriesAgainst(const PayloadIndex &index)
    {
        if (out_.entries.size() != index.entryCount)
            payloadProblem("the payload's index gives " + std::to_string(index.entryCount) +
                           " entries, its frames hold " + std::to_string(out_.entries.size()));
        size_t both = std::min<size_t>(out_.entries.size(), index.entryCount);
        for (size_t i = 0; i < both; i++) {
            const JudgedEntry &held = out_.entries[i];
            const IndexedEntry &given = index.entries[i];
            std::u16string name;
            for (uint16_t unit = 0; unit < given.nameUnits; unit++)
                name.push_back((char16_t)(given.name[2 * unit] | given.name[2 * unit + 1] << 8));
            if (name != held.name || given.size != held.size || given.checksum != held.stored)
                payloadProblem(entryProblemLine(held.name, "the payload's index gives entry " +
                                                               std::to_string(i + 1) + " as " + shownInQuotes(name) +
                                                               " of " + std::to_string(given.size) +
                                                               " bytes, CRC-32 " + hex32(given.checksum)));
        }
    }

    // Each frame ends, in the payload and in the entry stream, where the
    // index says: it decodes on its own to exactly its entries.
    void checkFramesAgainst(const PayloadIndex &index, const std::vector<EntryStreamReader::FrameEnd> &ends)
    {
        if (ends.size() != index.frameCount) {
            payloadProblem("the payload's index gives " + std::to_string(index.frameCount) +
                           " frames, the payload holds " + std::to_string(ends.size()));
            return;
        }
        uint64_t decodedEnd = 0;
        for (uint32_t k = 0; k < index.frameCount; k++) {
            const IndexedFrame &frame = index.frames[k];
            decodedEnd += frame.decodedSize;
            uint64_t end = frame.offset + frame.compressedSize - index.framesOffset;
            if (ends[k].inputEnd != end || ends[k].decodedEnd != decodedEnd)
                payloadProblem(frameName(k) + " does not decode to exactly its entries as the payload's index "
                                              "gives them");
        }
    }

    // Goes into both lists, while an entry's problem reaches only `problems`, through readEntries.
    void payloadProblem(const std::string &problem)
    {
        out_.problems.push_back(problem);
        out_.payloadProblems.push_back(problem);
    }

    void readEntries(EntryStreamReader &stream)
    {
        for (;;) {
            std::u16string name;
            if (!readEntryName(stream, name)) {
                payloadProblem("entry '" + displayedName(name) + "...': a name of more than " +
                                        std::to_string((int)maxEntryNameUnits) +
                                        " UTF-16 units; nothing after it is read");
                return;
            }
            // An empty name is the end marker, the one way out of the loop that sets readToEnd.
            if (name.empty())
                break;
            JudgedEntry entry;
            entry.name = name;
            judgeName(entry);
            entry.size = stream.readNumber(8);
            entry.stored = (uint32_t)stream.readNumber(4);
            readContents(stream, entry);
            for (const std::string &problem : entry.problems)
                out_.problems.push_back(entryProblemLine(entry.name, problem));
            // Pushed only when complete: if the reader throws inside an entry, that entry and the
            // problems noted for it so far are not in the result.
            out_.entries.push_back(std::move(entry));
        }
        out_.readToEnd = true;
        if (out_.entries.empty())
            payloadProblem("the payload holds no entry, so no program to launch");
    }

    void judgeName(JudgedEntry &entry)
    {
        std::string problem = entryNameProblem(entry.name);
        if (!problem.empty())
            entry.problems.push_back("the launcher refuses this name: " + problem);
        // clash->other is used as an index into out_.entries, so each name must be added once, in
        // the order the entries are pushed.
        std::optional<EntryNameSet::Clash> clash = names_.add(entry.name);
        if (!clash)
            return;
        std::string other = shownInQuotes(out_.entries[clash->other].name);
        switch (clash->kind) {
        case EntryNameSet::ClashKind::sameFile:
            entry.problems.push_back("it lands on the same file as " + other);
            break;
        case EntryNameSet::ClashKind::fileOverFolder:
            entry.problems.push_back("it is a file where " + other + " needs a directory");
            break;
        case EntryNameSet::ClashKind::folderOverFile:
            entry.problems.push_back("it needs a directory where " + other + " is a file");
            break;
        }
    }

    // The contents go by in pieces; only the launch target's first bytes
    // are kept, for its judgement.
    void readContents(EntryStreamReader &stream, JudgedEntry &entry)
    {
        // The first entry is the launch target; the list is still empty then because an entry is
        // pushed after its contents are read.
        bool launched = out_.entries.empty();
        std::string head;
        stream.startChecksum();
        std::vector<char> piece(1 << 20);
        for (uint64_t left = entry.size; left > 0;) {
            // The minimum is taken in 64 bits before narrowing. An entry of 2,500,000 bytes comes
            // as two pieces of 1,048,576 and one of 402,848; an empty entry reads nothing.
            size_t n = (size_t)std::min<uint64_t>(left, piece.size());
            stream.read(piece.data(), n);
            if (launched && head.size() < launchTargetHeadBytes)
                head.append(piece.data(), std::min(n, launchTargetHeadBytes - head.size()));
            left -= n;
        }
        entry.actual = stream.checksum();
        // Not a plain comparison, because a CRC of 0 is stored as 1.
        if (!storedChecksumFits(entry.stored, entry.actual))
            entry.problems.push_back("the contents' CRC-32 is " + hex32(entry.actual) + ", the stored one " +
                                     hex32(entry.stored));
        std::string problem = launched ? launchTargetProblem(entry.name, head, entry.size, rule_) : "";
        if (!problem.empty())
            entry.problems.push_back("cannot be the launch target: " + problem);
    }

    // The four zero bytes and the count of the bytes before the count, right
    // after the frame, ending the payload.
    void checkTrailer(uint64_t frameBytes)
    {
        uint64_t expected = payloadHeaderSize + frameBytes + payloadTrailerSize;
        if (payload_.size() != expected) {
            payloadProblem("the payload is " + std::to_string(payload_.size()) +
                                    " bytes, its frame and trailer " + std::to_string(expected));
            return;
        }
        size_t at = 3 + (size_t)frameBytes;
        if (littleEndian(payload_, at, 4) != 0 || littleEndian(payload_, at + 4, 8) != 3 + frameBytes + 4)
            payloadProblem("the payload's trailer is not four zero bytes and the length before it");
    }

    std::string_view payload_;
    const LaunchTargetRule &rule_;
    PayloadJudgement out_;
    EntryNameSet names_;
};

}  // namespace

std::string entryProblemLine(const std::u16string &name, const std::string &problem)
{
    return "entry " + shownInQuotes(name) + ": " + problem;
}

PayloadJudgement judgePayload(std::string_view payload, const LaunchTargetRule &rule)
{
    return Judge(payload, rule).run();
}
