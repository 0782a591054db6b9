// `onefile link` on the command line: its options and its run.
#pragma once

#include <optional>

#include "packer/app/launch_target.h"
#include "packer/command/command_line.h"
#include "packer/config/default_config.h"
#include "packer/link/link_step.h"

// What the parser fills in; it must stay where it is while the options
// point into it.
struct LinkCommandLine {
    LinkRequest link;
    ConfigOptions options;
    std::optional<bool> console;
    LaunchTargetRule rule;
    CLI::App *command = nullptr;  // the subcommand, once added
};

// Adds `link` to app, its options landing in `line` and its --json in result.
void addLinkCommand(CLI::App &app, LinkCommandLine &line, CommandResult &result);

// Chooses the configuration, refuses what the review refuses (OnefileError),
// links the launcher, prints the warnings and gives status 0.
int runLinkCommand(LinkCommandLine &line, CommandResult &result);
