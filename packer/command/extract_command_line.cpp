#include "packer/command/extract_command_line.h"

#include <CLI/CLI.hpp>

#include <string>

#include "packer/command/json_result.h"
#include "packer/host/host_file.h"
#include "packer/host/tool_messages.h"
#include "packer/readback/extract_command.h"

void addExtractCommand(CLI::App &app, ExtractCommandLine &line, CommandResult &result)
{
    line.command = app.add_subcommand(
        "extract", "Unpack a launcher's files into DIR as its first start would, without running anything.\n"
                   "Example: onefile extract app.exe unpacked/");
    addPathOption(*line.command, "LAUNCHER", line.launcher, "A launcher made by onefile")->required();
    addPathOption(*line.command, "DIR", line.directory, "The directory to unpack into")->required();
    addJsonFlag(*line.command, result);
}

int runExtractCommand(const ExtractCommandLine &line, CommandResult &result)
{
    const std::filesystem::path &launcher = line.launcher, &directory = line.directory;
    ExtractSummary summary = extractLauncher(launcher, directory);
    printLine(result.lines(), pathText(directory) + ": " + std::to_string(summary.written) +
                                  (summary.written == 1 ? " file" : " files") + " written (" +
                                  std::to_string(summary.bytesWritten) + " bytes), " +
                                  std::to_string(summary.inPlace) + " already in place");
    result.fields = extractedJson(launcher, directory, summary);
    return 0;
}
