// onefile: packs a Windows application directory into a one-file launcher.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif
#include <iostream>

#include "packer/command/build_command.h"
#include "packer/command/json_result.h"
#include "packer/config/default_config.h"
#include "packer/config/interrupt_grace.h"
#include "packer/config/output_place.h"
#include "packer/host/interrupt_cleanup.h"
#include "packer/command/link_review.h"
#include "packer/link/link_step.h"
#include "packer/readback/list_command.h"
#include "packer/host/onefile_error.h"
#include "packer/readback/extract_command.h"
#include "packer/readback/payload_facts.h"
#include "packer/readback/verify_command.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/host_file.h"
#include "packer/host/tool_messages.h"

// Paths come in as UTF-8 text and are made paths as such: on Windows a
// narrow text would otherwise be read in the ANSI code page.
static CLI::Option *addPathOption(CLI::App &command, const std::string &name, std::filesystem::path &path,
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
static void addConfigOptions(CLI::App &command, LinkRequest &link, ConfigOptions &options,
                             std::optional<bool> &console, LaunchTargetRule &launchRule)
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

// A payload says only which program it launches: its name gives the
// product where no option does, and the output's name where it cannot be read.
static void chooseLinkConfig(LinkRequest &link, const ConfigOptions &options, std::optional<bool> console)
{
    std::string entry = payloadLaunchTargetName(link.payloadFile);
    std::string product = launchTargetBaseName(entry);
    if (product.empty())
        product = pathText(link.output.stem());
    ApplicationParts application{pathText(link.output.filename()), entry, link.config.fixedArguments};
    ChosenConfig chosen = chooseConfig(options, std::nullopt, product, application);
    takeChosenTexts(link, chosen);
    link.console = console.value_or(false);
}

// What a command run with --json hands over at its end; the lines for
// people go to standard error meanwhile.
struct CommandResult {
    bool json = false;
    nlohmann::ordered_json fields;
    std::FILE *lines() const { return json ? stderr : stdout; }
};

static CLI::Option *addJsonFlag(CLI::App &command, CommandResult &result)
{
    return command.add_flag("--json", result.json,
                            "Print one JSON object on standard output at the end, for scripts (the results, the "
                            "configuration, the warnings and errors); the other lines go to standard error");
}

static int reportVerification(const std::filesystem::path &launcher, CommandResult &result)
{
    LauncherVerdict verdict = verifyLauncher(launcher);
    const std::vector<std::string> &problems = verdict.problems;
    for (const std::string &problem : problems)
        printLine(result.lines(), pathText(launcher) + ": " + problem);
    for (const std::string &warning : verdict.warnings)
        printWarning(pathText(launcher) + ": " + warning);
    if (problems.empty())
        printLine(result.lines(), pathText(launcher) + ": sound");
    result.fields = verifiedJson(launcher, problems);
    return problems.empty() ? 0 : 1;
}

static void reportExtraction(const std::filesystem::path &launcher, const std::filesystem::path &directory,
                             CommandResult &result)
{
    ExtractSummary summary = extractLauncher(launcher, directory);
    printLine(result.lines(), pathText(directory) + ": " + std::to_string(summary.written) +
                                  (summary.written == 1 ? " file" : " files") + " written (" +
                                  std::to_string(summary.bytesWritten) + " bytes), " +
                                  std::to_string(summary.inPlace) + " already in place");
    result.fields = extractedJson(launcher, directory, summary);
}

static void listLauncher(const std::filesystem::path &launcher, CommandResult &result)
{
    LauncherListing listing = readLauncher(launcher);
    if (result.json)
        result.fields = listingJson(listing);
    else
        std::fputs(formatListing(listing).c_str(), stdout);
}

static void runLink(LinkRequest &link, const ConfigOptions &options, std::optional<bool> console,
                    const LaunchTargetRule &rule, CommandResult &result)
{
    chooseLinkConfig(link, options, console);
    for (const std::string &problem : launcherOptionProblems(link.config))
        throw OnefileError(problem);
    // Warnings about a launcher that is not made would be noise.
    LinkReview review = reviewLinkRequest(link, rule);
    link.payloadTotals = review.payloadTotals;
    linkLauncher(link);
    reportUnpackSpecReview(review.unpackSpec, false);
    if (std::string warning = launcherNameWarning(link.output); !warning.empty())
        printWarning(warning);
    for (const std::string &warning : reviewFixedArguments(link.config.fixedArguments))
        printWarning(warning);
    std::error_code error;
    result.fields = linkedJson(link, std::filesystem::file_size(link.payloadFile, error));
}

// The edits (a letter put in, left out, changed, or two swapped) that
// make `a` into `b`.
static size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        for (size_t j = 0; j <= b.size(); j++) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// " (did you mean 'X'?)" for the one of `names` nearest to `given`, when
// it is near enough to be a slip: one edit, two in a name of five letters
// or more ("--lvl" for "--level"), none in a one-letter name; "" otherwise.
static std::string didYouMean(const std::string &given, const std::vector<std::string> &names)
{
    std::string nearest;
    size_t best = SIZE_MAX;
    for (const std::string &name : names) {
        size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
        size_t distance = editDistance(given, name);
        if (letters >= 3 && distance <= (letters >= 5 ? 2u : 1u) && distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
}

static std::vector<std::string> optionNames(const CLI::App &command)
{
    std::vector<std::string> names;
    for (const CLI::Option *option : command.get_options()) {
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// The first word of the command line that names no command or no option
// of its command, said so, with the name meant where one is close; "" when
// every word is known (the parser's own message then says what is wrong).
// Asked before the parser's message, which names a missing argument or the
// words it could not place rather than the word mistyped.
static std::string unknownWordProblem(const CLI::App &app, int argc, char **argv)
{
    const CLI::App *command = &app;
    std::vector<std::string> commands;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        commands.push_back(sub->get_name());
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() > 1 && word[0] == '-') {
            std::string name = word.substr(0, word.find('='));
            const CLI::Option *option = command->get_option_no_throw(name);
            if (option == nullptr) {
                std::string owner = command == &app ? "" : " for " + command->get_name();
                std::string hint = didYouMean(name, optionNames(*command));
                if (hint.empty() && command == &app) {
                    std::string list;
                    for (size_t k = 0; k < commands.size(); k++)
                        list += (k == 0 ? "" : k + 1 == commands.size() ? " or " : ", ") + commands[k];
                    hint = " (a command comes first: " + list + ")";
                } else if (hint.empty()) {
                    hint = " (onefile " + command->get_name() + " --help lists them)";
                }
                return "unknown option '" + name + "'" + owner + hint;
            }
            // The value it takes is the next word, unless given with '='.
            if (option->get_items_expected_min() > 0 && name.size() == word.size())
                i++;
            continue;
        }
        if (command == &app) {
            const CLI::App *sub = nullptr;
            for (const CLI::App *candidate : app.get_subcommands([](const CLI::App *) { return true; }))
                if (candidate->get_name() == word)
                    sub = candidate;
            if (sub == nullptr)
                return "unknown command '" + word + "'" + didYouMean(word, commands);
            command = sub;
        }
    }
    return "";
}

// A command line that does not parse still owes a script its result when
// it asked for one.
static bool asksForJson(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "--json")
            return true;
    return false;
}

// Runs the command and gives its exit status: a refusal or failure is
// one line of its own (or the lines printed already) and status 1, an
// interruption the status of the signal that stopped it.
template <class Command>
static int runCommand(Command command)
{
    installInterruptCleanup();
    try {
        return command();
    } catch (const OnefileProblemsReported &) {
        return 1;
    } catch (const OnefileError &error) {
        printError(error.what());
        // Everything it made is gone by now; the status says why it stopped.
        return interruptedExitStatus() != 0 ? interruptedExitStatus() : 1;
    } catch (const std::exception &error) {
        printError(error.what());
        return 1;
    }
}

static int runTool(int argc, char **argv)
{
    CLI::App app{"onefile: packs a Windows application directory into one launcher .exe.\n"
                 "The launchers are prebuilt inside this tool: it needs no other program."};
    app.set_version_flag("--version", "onefile " ONEFILE_TOOL_VERSION);
    app.require_subcommand(1);
    // "/some/dir" is a path on every host: no option starts with "/".
    app.allow_windows_style_options(false);

    CommandResult result;
    LinkRequest link;
    ConfigOptions linkOptions;
    std::optional<bool> linkConsole;
    LaunchTargetRule linkRule;
    CLI::App *linkCommand = app.add_subcommand(
        "link", "Link a payload file, unchanged, into a new launcher; a payload that verify would find a problem "
                "in is refused.\n"
                "Example: onefile link payload.bin -o app.exe --version 2.1.0.0");
    addPathOption(*linkCommand, "PAYLOAD-FILE", link.payloadFile, "The attached payload's bytes")->required();
    addConfigOptions(*linkCommand, link, linkOptions, linkConsole, linkRule);
    addJsonFlag(*linkCommand, result);

    BuildRequest build;
    CLI::App *buildCommand = app.add_subcommand(
        "build", "Pack an application directory into a new launcher.\n"
                 "Example: onefile build dist/ --launch app.exe -o app-onefile.exe");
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

    std::filesystem::path listed;
    CLI::App *listCommand = app.add_subcommand(
        "list", "Show a launcher's configuration and its files (name, size, CRC-32) in payload order.\n"
                "Example: onefile list app.exe --json");
    addPathOption(*listCommand, "LAUNCHER", listed, "A launcher made by onefile")->required();
    listCommand->add_flag("--json", result.json,
                          "Print one JSON object, for scripts: the listing, or what kept it from being one");

    std::filesystem::path verified;
    CLI::App *verifyCommand = app.add_subcommand(
        "verify", "Check a launcher completely: every byte outside the payload against what onefile writes for "
                  "its configuration, the PE checksum, the configuration as build reviews it, the payload's frame "
                  "and checksum, every entry's name and CRC-32, names that land on one file, the launch target. Prints one line per problem (and per warning); exit "
                  "status 0 when sound, 1 otherwise.\n"
                  "Example: onefile verify app.exe");
    addPathOption(*verifyCommand, "LAUNCHER", verified, "A launcher made by onefile")->required();
    addJsonFlag(*verifyCommand, result);

    std::filesystem::path extracted, extractDirectory;
    CLI::App *extractCommand = app.add_subcommand(
        "extract", "Unpack a launcher's files into DIR as its first start would, without running anything.\n"
                   "Example: onefile extract app.exe unpacked/");
    addPathOption(*extractCommand, "LAUNCHER", extracted, "A launcher made by onefile")->required();
    addPathOption(*extractCommand, "DIR", extractDirectory, "The directory to unpack into")->required();
    addJsonFlag(*extractCommand, result);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0)
            return app.exit(error);
        std::string unknown = unknownWordProblem(app, argc, argv);
        printError(unknown.empty() ? error.what() : unknown);
        if (asksForJson(argc, argv))
            std::fputs(jsonResultText(argc > 1 ? argv[1] : "", false, nullptr).c_str(), stdout);
        return 64;
    }
    build.summaryStream = result.lines();
    CLI::App *command = app.get_subcommands().front();
    int status = runCommand([&] {
        if (linkCommand->parsed())
            runLink(link, linkOptions, linkConsole, linkRule, result);
        else if (buildCommand->parsed())
            result.fields = builtJson(buildLauncher(build));
        else if (listCommand->parsed())
            listLauncher(listed, result);
        else if (verifyCommand->parsed())
            return reportVerification(verified, result);
        else if (extractCommand->parsed())
            reportExtraction(extracted, extractDirectory, result);
        return 0;
    });
    if (result.json)
        std::fputs(jsonResultText(command->get_name(), status == 0, result.fields).c_str(), stdout);
    return status;
}

#ifdef _WIN32
// The command line as Windows gives it, UTF-16, made UTF-8 for the parser;
// messages go to the console as UTF-8 too.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

int wmain(int argc, wchar_t **wideArgv)
{
    SetConsoleOutputCP(CP_UTF8);
    // The progress line redraws itself with the terminal's erase-line
    // sequence, which a Windows console follows once asked to.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE console = GetStdHandle(which);
        DWORD mode = 0;
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++)
        arguments.push_back(pathText(std::filesystem::path(wideArgv[i])));
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return runTool(argc, argv.data());
}
#else
int main(int argc, char **argv) { return runTool(argc, argv); }
#endif
