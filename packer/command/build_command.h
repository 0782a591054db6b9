// `onefile build`: an application directory becomes a launcher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/app/launch_target.h"
#include "packer/app/exclude_rules.h"
#include "packer/config/default_config.h"
#include "packer/link/link_step.h"

struct BuildRequest {
    std::filesystem::path appDirectory;
    std::string launchTarget;  // relative to appDirectory, '/' or '\' separated
    std::optional<int> level;      // none: the tool's default level
    std::optional<int> windowLog;  // none: the tool's default largest window
    std::filesystem::path keepPayload;  // empty: the payload file is temporary
    std::filesystem::path depfile;      // empty: none; else the inputs, for make and ninja
    ConfigOptions options;     // the texts given on the command line
    std::optional<bool> console;  // none: the launch target's subsystem decides
    LaunchTargetRule launchRule;  // which programs the launch target may be
    LinkRequest link;          // output, icon; the configuration is chosen by buildLauncher
    std::vector<std::string> excludes;  // --exclude patterns, in order
    std::FILE *summaryStream = stdout;  // where the summary line goes
};

// What a build made, for a report.
struct BuildOutcome {
    LinkRequest link;  // with the configuration chosen
    size_t files = 0;
    uint64_t inputBytes = 0, payloadBytes = 0, launcherBytes = 0;
    std::vector<ExcludePattern> excludes;  // each with the paths it matched
};

// Writes the entry stream of appDirectory (less what the excludes leave
// out; a pattern that matched nothing is a warning), compresses it into a
// payload and links the launcher. Throws OnefileError before anything is written when a
// name or the launch target cannot be packed, an option or the configuration
// would make a launcher whose every start fails, or an output would land in
// APP-DIR or on an input; each problem is printed first as one line.
BuildOutcome buildLauncher(const BuildRequest &request);
