// `onefile verify` on the command line: its options and its run.
#pragma once

#include <filesystem>

#include "packer/command/command_line.h"

struct VerifyCommandLine {
    std::filesystem::path launcher;
    CLI::App *command = nullptr;  // the subcommand, once added
};

// Adds `verify` to app, its launcher landing in `line` and its --json in result.
void addVerifyCommand(CLI::App &app, VerifyCommandLine &line, CommandResult &result);

// Prints one line per problem and per warning, or "sound"; status 0 when
// the launcher is sound, 1 otherwise.
int runVerifyCommand(const VerifyCommandLine &line, CommandResult &result);
