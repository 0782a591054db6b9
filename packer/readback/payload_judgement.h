// The one judgement of a payload: what the launcher can unpack and start.
// `link` refuses what it finds before it links a payload, `verify` reports
// it, `extract` refuses it before it writes, and `list` marks each entry
// with it, all in these words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packer/app/launch_target.h"

struct JudgedEntry {
    std::u16string name;  // as stored
    uint64_t size = 0;
    uint32_t stored = 0;  // the CRC-32 as stored (1 in place of a CRC of 0)
    uint32_t actual = 0;  // the contents' CRC-32
    std::vector<std::string> problems;  // what is wrong with this entry, as marks ("the launcher refuses...")
};

// One frame of the entry stream: where it starts in the payload, its
// length there, what it decodes to and how many entries it holds.
struct JudgedFrame {
    uint64_t offset = 0, compressedSize = 0, decodedSize = 0;
    uint32_t entries = 0;
};

struct PayloadJudgement {
    std::vector<JudgedEntry> entries;   // in payload order, as far as the stream could be read
    std::vector<std::string> problems;  // every problem, entries' ones too, one line each, in the order found
    std::vector<std::string> payloadProblems;  // those that are no entry's, in the order found
    bool readToEnd = false;  // every entry was read, up to the end marker; else the last payload problem says why
    uint64_t windowBytes = 0;           // the largest window a frame declares
    bool contentChecksum = false;       // every frame carries one
    bool indexed = false;               // the payload starts with an index (payload/payload_index.h)
    // With an index, the frames as it gives them; without, the one frame,
    // once it was read to its end.
    std::vector<JudgedFrame> frames;
    bool sound() const { return problems.empty(); }
};

// Judges the bytes of a payload file (header, frame region, trailer): its
// header, its index when it starts with one (readPayloadIndex: one that does
// not hold together is a problem, and so is any way in which the frames do
// not decode, each to exactly the entries the index gives it, the last one
// to the end marker too), its frames' windows and checksums (without an
// index, one frame), every entry's name (by the launcher's own
// rule), names that land on one file or make one name a file and a
// directory, in any letter case, each entry's contents against its stored
// CRC-32, the launch target by `rule` (packer/app/launch_target.h), the end marker,
// what follows it and the trailer. Decodes every frame once, holding no
// entry's contents. Never throws for a damaged payload: that is a
// problem like the others.
PayloadJudgement judgePayload(std::string_view payload, const LaunchTargetRule &rule);

// The line for one of an entry's problems.
std::string entryProblemLine(const std::u16string &name, const std::string &problem);
