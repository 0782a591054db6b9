// What `build` and `link` read of a payload file before they link it: its
// totals for the configuration block, its launch target's name for the
// defaults.
#pragma once

#include <filesystem>
#include <string>

#include "packer/payload/payload_writer.h"

// The entries and their sizes, added up as far as the payload file can be
// read: what a launcher's progress window measures a first start by.
PayloadTotals readablePayloadTotals(const std::filesystem::path &payloadFile);

// The name of the payload file's first entry, the launch target, as stored
// (UTF-8, backslash separated); "" when it cannot be read.
std::string payloadLaunchTargetName(const std::filesystem::path &payloadFile);

// The last component of an entry name without a final ".exe" in any letter
// case: "bin\\Tool.EXE" gives "Tool".
std::string launchTargetBaseName(const std::string &entryName);
