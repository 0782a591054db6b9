// `onefile list`: what a launcher made by onefile carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packer/link/launcher_config.h"
#include "packer/payload/payload_writer.h"

struct ListedEntry {
    std::string name;  // UTF-8, backslash separated, as stored
    uint64_t size = 0;
    uint32_t checksum = 0;        // as stored (1 in place of a CRC of 0)
    uint32_t actualChecksum = 0;  // the contents' CRC-32
    std::string refusal;    // why the launcher refuses the name; "" when it unpacks it
};

struct LauncherListing {
    std::string subsystem;  // "gui" or "console"
    LauncherConfig config;
    std::string description, copyright;  // from the version information; "" when it has none
    uint64_t payloadBytes = 0;
    uint64_t windowBytes = 0;  // the frame's declared window
    bool contentChecksum = false;
    std::vector<ListedEntry> entries;
};

// Reads the configuration and walks the payload of the launcher at `exe`,
// decompressing it to its end marker. Throws OnefileError when the file is
// not a launcher made by onefile or its payload is damaged (including a
// stored checksum that does not match the contents).
LauncherListing readLauncher(const std::filesystem::path &exe);

// The first entry of the payload file whose name the launcher refuses, as
// "'NAME': problem" on one line, or "" when it has none. Reads as far as the
// frame decodes: a payload that is damaged or cannot be read is left to the
// link step and the launcher to report.
std::string firstRefusedEntry(const std::filesystem::path &payloadFile);

// The names of the payload file's entries in order (UTF-16, as stored), as
// far as the frame decodes: contents are not checked against their
// checksums, and a payload that is damaged or cannot be read gives the names
// before the damage, or none.
std::vector<std::u16string> readableEntryNames(const std::filesystem::path &payloadFile);

// The entries and their sizes, added up as far as the payload file can be
// read: what a launcher's progress window measures a first start by.
PayloadTotals readablePayloadTotals(const std::filesystem::path &payloadFile);

// The name of the payload file's first entry, the launch target, as stored
// (UTF-8, backslash separated); "" when it cannot be read.
std::string payloadLaunchTargetName(const std::filesystem::path &payloadFile);

// The payload's first entry, the launch target, as far as the frame decodes.
struct PayloadTargetHead {
    bool read = false;   // the name, the size and the head could all be read
    std::u16string name;
    uint64_t size = 0;   // as stored
    std::string head;    // its first min(size, headBytes) bytes
};

// Reads the name, size and first `headBytes` bytes of the payload file's
// first entry; `read` stays false when the file is no payload or the frame
// does not decode that far. Contents are not checked against the checksum.
PayloadTargetHead readPayloadTargetHead(const std::filesystem::path &payloadFile, size_t headBytes);

// The last component of an entry name without a final ".exe" in any letter
// case: "bin\\Tool.EXE" gives "Tool".
std::string launchTargetBaseName(const std::string &entryName);

// A launcher's configuration as the JSON of `list --json` and of the
// other commands' JSON results shows it: `subsystem` ("gui" or "console")
// and the configuration's settings, with where it unpacks.
nlohmann::ordered_json launcherConfigJson(const LauncherConfig &config, const std::string &subsystem);

// The listing as text for people, or as one JSON object for scripts.
std::string formatListing(const LauncherListing &listing, bool json);
