// onefile: packs a Windows application directory into a one-file launcher.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "packer/command/build_command_line.h"
#include "packer/command/command_line.h"
#include "packer/command/extract_command_line.h"
#include "packer/command/json_result.h"
#include "packer/command/link_command_line.h"
#include "packer/command/list_command_line.h"
#include "packer/command/unknown_word.h"
#include "packer/command/verify_command_line.h"
#include "packer/host/host_file.h"
#include "packer/host/interrupt_cleanup.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"

// A command line that does not parse still owes a script its result when
// it asked for one.
static bool asksForJson(int argc, char **argv)
{
    // Looks at the raw arguments because a failed parse may have stopped before it set
    // result.json. Only the exact word counts, so `--json=true` is not recognised here.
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
    // Installed before the command starts, so that it is in place before the command makes its
    // first file.
    installInterruptCleanup();
    try {
        // The command reports success or its own status by returning an int; failures arrive as
        // exceptions. Handlers are tried from top to bottom, so the more specific ones have to
        // stay above std::exception.
        return command();
    } catch (const OnefileProblemsReported &) {
        // Nothing is printed here, since whoever threw this has already printed each problem.
        return 1;
    } catch (const OnefileError &error) {
        printError(error.what());
        // Everything it made is gone by now; the status says why it stopped.
        return interruptedExitStatus() != 0 ? interruptedExitStatus() : 1;
    } catch (const std::exception &error) {
        // Catches what the tool does not raise itself, such as a filesystem or memory error, so
        // that it ends as one line and status 1 and does not terminate the process.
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
    LinkCommandLine link;
    BuildCommandLine build;
    ListCommandLine list;
    VerifyCommandLine verify;
    ExtractCommandLine extract;
    addLinkCommand(app, link, result);
    addBuildCommand(app, build, result);
    addListCommand(app, list, result);
    addVerifyCommand(app, verify, result);
    addExtractCommand(app, extract, result);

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
    CLI::App *command = app.get_subcommands().front();
    int status = runCommand([&] {
        if (link.command->parsed())
            return runLinkCommand(link, result);
        if (build.command->parsed())
            return runBuildCommand(build, result);
        if (list.command->parsed())
            return runListCommand(list, result);
        if (verify.command->parsed())
            return runVerifyCommand(verify, result);
        if (extract.command->parsed())
            return runExtractCommand(extract, result);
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
        // GetConsoleMode fails when the stream is redirected to a file or a pipe, and such a
        // stream is left as it is. The new flag is added to the current mode so that the other
        // settings survive.
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // Filled completely before any pointer is taken. Growing the vector may move the strings, and
    // a short string keeps its characters inside the object, so a pointer taken earlier could
    // dangle.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++)
        arguments.push_back(pathText(std::filesystem::path(wideArgv[i])));
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    // C programs may expect argv[argc] to be null. This entry is not counted in `argc`.
    argv.push_back(nullptr);
    return runTool(argc, argv.data());
}
#else
int main(int argc, char **argv) { return runTool(argc, argv); }
#endif
