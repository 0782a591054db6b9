#include "packer/command/build_command_line.h"

#include <CLI/CLI.hpp>

#include "packer/command/json_result.h"

void addBuildCommand(CLI::App &app, BuildCommandLine &line, CommandResult &result)
{
    BuildRequest &build = line.build;
    CLI::App *buildCommand = app.add_subcommand(
        "build", "Pack an application directory into a new launcher.\n"
                 "Example: onefile build dist/ --launch app.exe -o app-onefile.exe");
    line.command = buildCommand;
    addPathOption(*buildCommand, "APP-DIR", build.appDirectory, "The application directory")->required();
    buildCommand->add_option("--launch", build.launchTarget,
                             "The program to start (a Windows .exe, not a batch file), relative to APP-DIR")
        ->required();
    buildCommand->add_option("--level", build.level, "zstd compression level, 1-22 (default 19)");
    buildCommand->add_option("--window-log", build.windowLog,
                             "Largest decoder window as a power of two, 10-27 (default 22: 4 MiB); the launcher "
                             "holds it in memory while it unpacks, a bigger one finds repeats further apart");
    addPathOption(*buildCommand, "--depfile", build.depfile,
                  "Also write a make-style depfile naming every input, so a build system packs again only when "
                  "one changed");
    addPathOption(*buildCommand, "--keep-payload", build.keepPayload,
                  "Also keep the attached payload's bytes in this file, for inspection");
    addConfigOptions(*buildCommand, build.link, build.options, build.console, build.launchRule);
    buildCommand->add_option("--exclude", build.excludes,
                             "Leave out what this pattern matches (repeatable), read as .gitignore reads it, on "
                             "the path inside APP-DIR: *.pdb, **/test/**, /docs/, !keep.pdb; any letter case")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    addJsonFlag(*buildCommand, result);
}

int runBuildCommand(BuildCommandLine &line, CommandResult &result)
{
    line.build.summaryStream = result.lines();
    result.fields = builtJson(buildLauncher(line.build));
    return 0;
}
