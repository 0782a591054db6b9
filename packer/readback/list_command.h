// `onefile list`: what a launcher made by onefile carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packer/link/launcher_config.h"
#include "packer/payload/payload_writer.h"
#include "packer/readback/payload_judgement.h"

struct ListedEntry {
    std::string name;  // UTF-8, backslash separated, as stored
    uint64_t size = 0;
    uint32_t checksum = 0;        // as stored (1 in place of a CRC of 0)
    uint32_t actualChecksum = 0;  // the contents' CRC-32
    std::vector<std::string> problems;  // what the launcher refuses in this entry (payload_judgement.h)
};

struct LauncherListing {
    std::string subsystem;  // "gui" or "console"
    LauncherConfig config;
    std::string description, copyright;  // from the version information; "" when it has none
    uint64_t payloadBytes = 0;
    uint64_t windowBytes = 0;  // the largest window a frame declares
    bool contentChecksum = false;
    bool indexed = false;              // the payload starts with an index
    std::vector<JudgedFrame> frames;  // its frames, as the judgement gives them
    std::vector<ListedEntry> entries;
    // The payload's own, beside those of its entries, then the derived
    // fields' of the configuration (derivedFieldProblems).
    std::vector<std::string> payloadProblems;
};

// Reads the configuration and judges the payload of the launcher at `exe`
// (payload_judgement.h), decompressing it to its end. Throws OnefileError
// with the judgement's words when the file is not a launcher made by
// onefile or its entries cannot all be read; every other problem is kept
// with its entry, or with the payload, for the listing to show, and so is a
// configuration field that is not what `build` derives.
LauncherListing readLauncher(const std::filesystem::path &exe);

// A launcher's configuration as the JSON of `list --json` and of the
// other commands' JSON results shows it: `subsystem` ("gui" or "console")
// and the configuration's settings, with where it unpacks.
nlohmann::ordered_json launcherConfigJson(const LauncherConfig &config, const std::string &subsystem);

// A payload's frames in JSON: "index" (whether it has one) and "frames",
// one [offset in the payload, bytes there, bytes decoded, entries] each.
nlohmann::ordered_json framesJson(bool indexed, const std::vector<JudgedFrame> &frames);

// The frames in a few words for people: how many, whether an index gives
// them.
std::string framesSummary(bool indexed, const std::vector<JudgedFrame> &frames);

// The listing's fields for the JSON result of `list --json`
// (json_result.h): the configuration as launcherConfigJson gives it, the
// version texts, the payload's sizes and frames (framesJson), every entry (name, size, crc32, the
// launch target "launched", its "problems" when it has any) and the
// payload's own "problems" when it has any; every text exactly as read.
nlohmann::ordered_json listingJson(const LauncherListing &listing);

// The listing as text for people, every text shown through displayedText
// (tool_messages.h).
std::string formatListing(const LauncherListing &listing);
