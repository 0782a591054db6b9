#include "packer/command/command_line.h"

#include <CLI/CLI.hpp>

#include "packer/config/interrupt_grace.h"
#include "packer/host/host_file.h"

// Paths come in as UTF-8 text and are made paths as such: on Windows a
// narrow text would otherwise be read in the ANSI code page.
CLI::Option *addPathOption(CLI::App &command, const std::string &name, std::filesystem::path &path,
                           const std::string &description)
{
    return command.add_option_function<std::string>(
        name, [&path](const std::string &text) { path = pathFromUtf8(text); }, description);
}

static void addTextOption(CLI::App &command, const std::string &name, std::optional<std::string> &text,
                          const std::string &description)
{
    command.add_option_function<std::string>(
        name, [&text](const std::string &given) { text = given; }, description);
}

// Options left out stay empty: build then takes the launch target's own
// texts, link the payload's launch target's name.
void addConfigOptions(CLI::App &command, LinkRequest &link, ConfigOptions &options, std::optional<bool> &console,
                      LaunchTargetRule &launchRule)
{
    command.add_flag("--allow-32-bit", launchRule.allow32Bit,
                     "Take a 32-bit x86 program as the launch target (x64 Windows runs it through its 32-bit "
                     "layer); without it only an x86-64 program is taken");
    addPathOption(command, "-o,--output", link.output, "The launcher to write (OUT.exe)")->required();
    addTextOption(command, "--unpack-spec", options.unpackSpec,
                  "Where the launcher unpacks, as a path spec with {PLACEHOLDERS}: TEMP, HOME, CACHE_DIR, "
                  "PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, TIME, TIME_US, RANDOM, COMPANY, PRODUCT, VERSION "
                  "(default: {CACHE_DIR}\\COMPANY\\PRODUCT\\NAME-KEY\\VERSION, NAME the launcher's file name, KEY "
                  "eight hex digits of what makes it an application, the names made safe for a path)");
    addTextOption(command, "--company", options.companyName,
                  "Company name in the version information (default: the launch target's)");
    addTextOption(command, "--product", options.productName,
                  "Product name (default: the launch target's, else its file name without .exe)");
    addTextOption(command, "--version", options.versionText,
                  "File and product version (default: the launch target's, else 1.0.0.0)");
    addTextOption(command, "--description", options.fileDescription,
                  "FileDescription in the version information (default: the launch target's, else the product)");
    addTextOption(command, "--copyright", options.legalCopyright,
                  "LegalCopyright in the version information (default: the launch target's)");
    CLI::Option *consoleFlag = command.add_flag_callback(
        "--console", [&console] { console = true; },
        "A console-subsystem launcher (default: the launch target's subsystem)");
    CLI::Option *guiFlag = command.add_flag_callback(
        "--gui", [&console] { console = false; }, "A GUI-subsystem launcher, which opens no console");
    consoleFlag->excludes(guiFlag);
    command.add_option("--arg", link.config.fixedArguments,
                     "A fixed argument, put before the user's arguments (repeatable, in order); {UNPACK_DIR} in "
                     "it stands for the unpack directory, e.g. --arg \"{UNPACK_DIR}\\app.js\" (one starting "
                     "with '-' as --arg=-x)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    command.add_flag("--progress-window", link.config.progressWindow,
                     "At a first start that takes longer than a second, show a small window with the product "
                     "name and a progress bar until the application starts (GUI launchers only)");
    command.add_flag("--remove-after-exit", link.config.removeAfterExit,
                     "Remove the unpack directory when the application has ended; needs a spec unique to one "
                     "start ({PID}, {RANDOM} or {TIME_US}), e.g. {TEMP}\\MyApp-{PID}");
    command.add_option_function<std::string>(
        "--check",
        [&link, &options](const std::string &mode) {
            link.config.quickCheck = mode == "quick";
            options.checkChosen = true;
        },
        "How later starts check the unpacked files: full (default: every file's checksum at every start) or "
        "quick (trust the record of what the file system said of each file after the last full check)")
        ->check(CLI::IsMember({"full", "quick"}));
    command.add_flag_callback(
        "--keep-older-versions", [&options] { options.keepOlderVersions = true; },
        "Keep the directories of older versions of the application (default: a start removes what their "
        "launchers wrote, once the application runs); only with the default unpack spec");
    command.add_option_function<std::string>(
        "--interrupt-grace",
        [&link](const std::string &text) { link.config.interruptGraceMs = *interruptGraceFromText(text); },
        "Seconds the application may take to end by itself after Ctrl+C, Ctrl+Break or the console's close "
        "before the launcher ends it (default 5), or none: wait for it")
        ->check(CLI::Validator(interruptGraceProblem, "SECONDS|none"));
    command.add_option_function<std::string>(
        "--icon", [&link](const std::string &text) { link.icon = pathFromUtf8(text); },
        "The launcher's icon (.ico); build defaults to the launch target's own");
}

CLI::Option *addJsonFlag(CLI::App &command, CommandResult &result)
{
    return command.add_flag("--json", result.json,
                            "Print one JSON object on standard output at the end, for scripts (the results, the "
                            "configuration, the warnings and errors); the other lines go to standard error");
}
