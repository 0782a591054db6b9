#include "packer/readback/payload_judgement.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cstdio>

#include "packer/app/launch_target.h"
#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/payload/payload_writer.h"
#include "packer/readback/launcher_reader.h"

namespace {

std::string hex32(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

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
        const unsigned char *frame = (const unsigned char *)payload_.data() + payloadHeaderSize;
        size_t region = payload_.size() - payloadHeaderSize;
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, frame, region) != 0) {
            payloadProblem("the payload holds no zstd frame");
            return out_;
        }
        out_.windowBytes = header.windowSize;
        out_.contentChecksum = header.checksumFlag != 0;
        if (header.windowSize > (1ull << decoderMaxWindowLog))
            payloadProblem("the frame's window of " + std::to_string(header.windowSize) +
                                    " bytes is larger than the launcher's decoder takes");
        try {
            EntryStreamReader stream(frame, region);
            readEntries(stream);
            // Stopped inside the stream, at a name past the launcher's bound:
            // nothing after it is an end marker or a trailer to judge.
            if (!out_.readToEnd)
                return out_;
            uint64_t frameBytes = 0;
            uint64_t extra = stream.finish(frameBytes);
            if (extra != 0)
                payloadProblem(std::to_string(extra) + " bytes follow the entry stream's end marker");
            checkTrailer(frameBytes);
        } catch (const OnefileError &error) {
            payloadProblem(error.what());
        }
        return out_;
    }

private:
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
        bool launched = out_.entries.empty();
        std::string head;
        stream.startChecksum();
        std::vector<char> piece(1 << 20);
        for (uint64_t left = entry.size; left > 0;) {
            size_t n = (size_t)std::min<uint64_t>(left, piece.size());
            stream.read(piece.data(), n);
            if (launched && head.size() < launchTargetHeadBytes)
                head.append(piece.data(), std::min(n, launchTargetHeadBytes - head.size()));
            left -= n;
        }
        entry.actual = stream.checksum();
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
