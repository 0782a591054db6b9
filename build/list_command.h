// `onefile list`: what a launcher made by onefile carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "build/launcher_config.h"

struct ListedEntry {
    std::string name;  // UTF-8, backslash separated, as stored
    uint64_t size = 0;
    uint32_t checksum = 0;  // as stored
};

struct LauncherListing {
    std::string subsystem;  // "gui" or "console"
    LauncherConfig config;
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

// The listing as text for people, or as one JSON object for scripts.
std::string formatListing(const LauncherListing &listing, bool json);
