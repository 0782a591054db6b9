/*
 * Lets the test program run one of its own scenarios in a second copy of itself. The parent names
 * the scenario in ONEFILE_SCENARIO, starts its own executable with both output streams on pipes
 * and drains them until the copy ends. The copy finds the variable set, looks the name up in the
 * table of registered bodies and runs that one.
 */
#include "self_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tests/tools/process_start.h"

static std::map<std::string, std::function<void()>> &scenarios()
{
    // Built on first use, so static initialisers in other source files can register scenarios in
    // whatever order they run.
    static std::map<std::string, std::function<void()>> table;
    return table;
}

void registerScenario(const std::string &name, std::function<void()> body)
{
    scenarios()[name] = std::move(body);
}

int runScenarioIfAsked()
{
    const char *name = std::getenv("ONEFILE_SCENARIO");
    if (name == nullptr)
        return -1;
    auto found = scenarios().find(name);
    // An unknown name gets a status of its own, since -1 means that no scenario was asked for.
    if (found == scenarios().end()) {
        fprintf(stderr, "unknown scenario %s\n", name);
        return 99;
    }
    found->second();
    fflush(stdout);
    fflush(stderr);
    return 0;
}

// Moves what the pipe holds now into `bytes`; false once its writers are
// all gone.
static bool readAvailable(HANDLE pipe, std::string &bytes)
{
    // Peeking never blocks, whereas ReadFile on an empty pipe would wait for a writer and hold up
    // the other pipe.
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return false;
    char chunk[4096];
    // Reads no more than was counted: 10000 bytes come as 4096, 4096 and 1808.
    while (available > 0) {
        DWORD n = 0;
        if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &n, nullptr) || n == 0)
            return false;
        bytes.append(chunk, n);
        available -= n;
    }
    return true;
}

// Collects the scenario's output until it has ended, not until its pipes
// close: a process that Wine starts on the way (the desktop's explorer, when
// the scenario makes windows) inherits the pipes and may keep them open long
// after the scenario is gone.
static void collectUntilEnd(HANDLE process, HANDLE out, HANDLE err, ScenarioResult &result)
{
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // The end is sampled before the pipes are read, so output written just before the exit is
        // still picked up in this last round.
        bool ended = WaitForSingleObject(process, 5) == WAIT_OBJECT_0;
        outOpen = outOpen && readAvailable(out, result.out);
        errOpen = errOpen && readAvailable(err, result.err);
        if (ended)
            break;
    }
}

ScenarioResult runScenario(const std::string &name)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // Only the write ends are meant for the child, so the read ends lose the inheritance that both
    // got from CreatePipe.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    std::wstring wideName(name.begin(), name.end());
    SetEnvironmentVariableW(L"ONEFILE_SCENARIO", wideName.c_str());

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    BOOL started = startProcessDespiteWine(self, commandLine.data(), TRUE, 0, nullptr, nullptr, &startup, &process);
    // Removed again so that processes started later do not inherit the request.
    SetEnvironmentVariableW(L"ONEFILE_SCENARIO", nullptr);
    // While the parent kept its own write ends open, the pipes would never count as closed.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    ScenarioResult result;
    if (!started) {
        ADD_FAILURE() << "cannot start the scenario process";
        return result;
    }
    collectUntilEnd(process.hProcess, outRead, errRead, result);
    // Collecting also stops when both pipes close, which can come before the process ends; its
    // exit code is final only after this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}
