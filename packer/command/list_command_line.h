// `onefile list` on the command line: its options and its run.
#pragma once

#include <filesystem>

#include "packer/command/command_line.h"

struct ListCommandLine {
    std::filesystem::path launcher;
    CLI::App *command = nullptr;  // the subcommand, once added
};

// Adds `list` to app, its launcher landing in `line` and its --json in result.
void addListCommand(CLI::App &app, ListCommandLine &line, CommandResult &result);

// Prints the launcher's listing, or with --json makes it the result's
// fields; a launcher that cannot be read throws OnefileError. Status 0.
int runListCommand(const ListCommandLine &line, CommandResult &result);
