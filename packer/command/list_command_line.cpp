#include "packer/command/list_command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "packer/readback/list_command.h"

void addListCommand(CLI::App &app, ListCommandLine &line, CommandResult &result)
{
    line.command = app.add_subcommand(
        "list", "Show a launcher's configuration and its files (name, size, CRC-32) in payload order.\n"
                "Example: onefile list app.exe --json");
    addPathOption(*line.command, "LAUNCHER", line.launcher, "A launcher made by onefile")->required();
    line.command->add_flag("--json", result.json,
                           "Print one JSON object, for scripts: the listing, or what kept it from being one");
}

int runListCommand(const ListCommandLine &line, CommandResult &result)
{
    LauncherListing listing = readLauncher(line.launcher);
    if (result.json)
        result.fields = listingJson(listing);
    else
        std::fputs(formatListing(listing).c_str(), stdout);
    return 0;
}
