// `onefile build`: an application directory becomes a launcher.
#pragma once

#include <filesystem>
#include <string>

#include "build/link_step.h"

struct BuildRequest {
    std::filesystem::path appDirectory;
    std::string launchTarget;  // relative to appDirectory, '/' or '\' separated
    int level = 0;             // 0: the tool's default level
    int windowLog = 0;         // 0: the tool's default largest window
    std::filesystem::path keepPayload;  // empty: the payload file is temporary
    LinkRequest link;          // output, configuration, subsystem, icon
};

// Writes the entry stream of appDirectory, compresses it into a payload and
// links the launcher. Throws OnefileError before anything is written when a
// name or the launch target cannot be packed.
void buildLauncher(const BuildRequest &request);
