// `onefile extract` on the command line: its options and its run.
#pragma once

#include <filesystem>

#include "packer/command/command_line.h"

struct ExtractCommandLine {
    std::filesystem::path launcher, directory;
    CLI::App *command = nullptr;  // the subcommand, once added
};

// Adds `extract` to app, its paths landing in `line` and its --json in result.
void addExtractCommand(CLI::App &app, ExtractCommandLine &line, CommandResult &result);

// Unpacks the launcher's files into the directory (extractLauncher, which
// throws OnefileError), prints what it wrote and gives status 0.
int runExtractCommand(const ExtractCommandLine &line, CommandResult &result);
