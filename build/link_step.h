// The link step: a payload file and a configuration become a launcher.
//
// The payload's bytes go unchanged into the launcher's read-only data, with
// its length as a constant; the configuration goes into that data and into
// the version information. Needs the mingw-w64 cross toolchain at run time.
#pragma once

#include <filesystem>
#include <optional>

#include "build/launcher_config.h"

// Sixteen bytes in the launcher's read-only data right before the
// configuration texts: the UTF-16 unpack spec, company, product and version,
// each 0-terminated, then (8-aligned) the u64 payload length. The payload is
// the start of the section payloadSectionName, which begins on a 4096-byte
// boundary in the file.
inline constexpr char launcherImageTag[] = "onefile-config:2";
inline constexpr char payloadSectionName[] = ".payload";

struct LinkRequest {
    std::filesystem::path payloadFile;
    std::filesystem::path output;
    LauncherConfig config;
    bool console = false;                       // console subsystem instead of GUI
    std::optional<std::filesystem::path> icon;  // an .ico file for the launcher
};

// Writes the launcher to request.output, replacing it only once it is
// complete. Throws OnefileError with a one-line message; no partial output
// is left behind.
void linkLauncher(const LinkRequest &request);

// The directory holding the launcher runtime (libraries, manifest):
// $ONEFILE_RUNTIME_DIR, else lib/onefile beside the tool's own bin directory.
std::filesystem::path runtimeDirectory();
