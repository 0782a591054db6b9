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

struct PayloadJudgement {
    std::vector<JudgedEntry> entries;   // in payload order, as far as the stream could be read
    std::vector<std::string> problems;  // every problem, entries' ones too, one line each, in the order found
    std::vector<std::string> payloadProblems;  // those that are no entry's, in the order found
    bool readToEnd = false;  // every entry was read, up to the end marker; else the last payload problem says why
    uint64_t windowBytes = 0;           // the frame's declared window
    bool contentChecksum = false;       // the frame carries one
    bool sound() const { return problems.empty(); }
};

// Judges the bytes of a payload file (header, frame, trailer): its header,
// its frame's window and checksum, every entry's name (by the launcher's own
// rule), names that land on one file or make one name a file and a
// directory, in any letter case, each entry's contents against its stored
// CRC-32, the launch target by `rule` (packer/app/launch_target.h), the end marker,
// what follows it and the trailer. Decodes the whole frame once, holding
// no entry's contents. Never throws for a damaged payload: that is a
// problem like the others.
PayloadJudgement judgePayload(std::string_view payload, const LaunchTargetRule &rule);

// The line for one of an entry's problems.
std::string entryProblemLine(const std::u16string &name, const std::string &problem);
