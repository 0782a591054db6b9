// `onefile build` on the command line: its options and its run.
#pragma once

#include "packer/command/build_command.h"
#include "packer/command/command_line.h"

// What the parser fills in; it must stay where it is while the options
// point into it.
struct BuildCommandLine {
    BuildRequest build;
    CLI::App *command = nullptr;  // the subcommand, once added
};

// Adds `build` to app, its options landing in `line` and its --json in result.
void addBuildCommand(CLI::App &app, BuildCommandLine &line, CommandResult &result);

// Builds the launcher (buildLauncher, which throws OnefileError), its
// summary going where the result's lines go, and gives status 0.
int runBuildCommand(BuildCommandLine &line, CommandResult &result);
