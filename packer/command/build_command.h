// `onefile build`: an application directory becomes a launcher.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "packer/app/launch_target.h"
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
};

// Writes the entry stream of appDirectory, compresses it into a payload and
// links the launcher. Throws OnefileError before anything is written when a
// name or the launch target cannot be packed, an option or the configuration
// would make a launcher whose every start fails, or an output would land in
// APP-DIR or on an input; each problem is printed first as one line.
void buildLauncher(const BuildRequest &request);
