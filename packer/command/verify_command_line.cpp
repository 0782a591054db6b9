#include "packer/command/verify_command_line.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "packer/command/json_result.h"
#include "packer/host/host_file.h"
#include "packer/host/tool_messages.h"
#include "packer/readback/list_command.h"
#include "packer/readback/verify_command.h"

void addVerifyCommand(CLI::App &app, VerifyCommandLine &line, CommandResult &result)
{
    line.command = app.add_subcommand(
        "verify", "Check a launcher completely: every byte outside the payload against what onefile writes for "
                  "its configuration, the PE checksum, the configuration as build reviews it, the payload's frame "
                  "and checksum, every entry's name and CRC-32, names that land on one file, the launch target. Prints one line per problem (and per warning); exit "
                  "status 0 when sound, 1 otherwise.\n"
                  "Example: onefile verify app.exe");
    addPathOption(*line.command, "LAUNCHER", line.launcher, "A launcher made by onefile")->required();
    addJsonFlag(*line.command, result);
}

int runVerifyCommand(const VerifyCommandLine &line, CommandResult &result)
{
    const std::filesystem::path &launcher = line.launcher;
    LauncherVerdict verdict = verifyLauncher(launcher);
    const std::vector<std::string> &problems = verdict.problems;
    for (const std::string &problem : problems)
        printLine(result.lines(), pathText(launcher) + ": " + problem);
    for (const std::string &warning : verdict.warnings)
        printWarning(pathText(launcher) + ": " + warning);
    if (problems.empty()) {
        printLine(result.lines(), pathText(launcher) + ": " + framesSummary(verdict.indexed, verdict.frames));
        printLine(result.lines(), pathText(launcher) + ": sound");
    }
    result.fields = verifiedJson(launcher, verdict);
    return problems.empty() ? 0 : 1;
}
