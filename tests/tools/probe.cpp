// probe: a launch target that reports what a child process sees.
//
// Told what to do through its environment:
//   PROBE_REPORT     file to write the report to (see spec_file.h): cmdline,
//                    argc, arg (one line per CommandLineToArgvW argument),
//                    cwd, module, pid, stdin, and env.NAME for each TAMRIX_
//                    variable that is set
//   PROBE_STDOUT / PROBE_STDERR   text to write to standard output / error
//   PROBE_READ_STDIN set: read standard input to its end into the report
//   PROBE_WAIT_FOR   after the report, wait (up to 60 s) until this file
//                    exists; exit code 99 if it never appears
//   PROBE_HOLD       before the report, open this file without sharing and
//                    hold it until the end (exit code 98 if it cannot)
//   PROBE_SLEEP_MS   sleep this long before exiting
//   PROBE_EXIT       exit code, decimal or 0x-hexadecimal (default 0)
//   PROBE_IGNORE_CTRL set: survive console control events (the handler says
//                    they are handled)
//   PROBE_CTRL_EXIT  on a console control event, wait PROBE_CTRL_DELAY_MS and
//                    exit with this code
//   PROBE_GRANDCHILD a path prefix P: before the report, start a copy of
//                    itself (not waited for, no handles inherited) that
//                    reports to P.report, waits for P.release and then makes
//                    P.done; its pid goes in this report as grandchild_pid
//   PROBE_DONE       make this file once the wait is over
// The report also says whether the probe runs in a job (in_job 0 or 1).
//
// The report appears whole or not at all (written aside, then renamed), so
// that a watcher may read it as soon as it exists.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "spec_file.h"

static std::wstring variable(const wchar_t *name, bool *present = nullptr)
{
    static wchar_t buffer[32768];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (present)
        *present = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

static void writeAll(DWORD which, const std::wstring &text)
{
    std::string bytes = narrow(text);
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), (DWORD)bytes.size(), &written, nullptr);
}

static std::wstring readStandardInput()
{
    std::string bytes;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) && n > 0)
        bytes.append(chunk, n);
    return widen(bytes);
}

static BOOL WINAPI handledEvent(DWORD) { return TRUE; }

static BOOL WINAPI exitOnEvent(DWORD)
{
    Sleep((DWORD)wcstoul(variable(L"PROBE_CTRL_DELAY_MS").c_str(), nullptr, 10));
    ExitProcess((UINT)wcstoul(variable(L"PROBE_CTRL_EXIT").c_str(), nullptr, 0));
}

static void writeReport(const std::wstring &reportPath, const std::string &report)
{
    std::wstring aside = reportPath + L".part";
    FILE *out = _wfopen(aside.c_str(), L"wb");
    if (!out)
        return;
    fwrite(report.data(), 1, report.size(), out);
    fclose(out);
    MoveFileExW(aside.c_str(), reportPath.c_str(), MOVEFILE_REPLACE_EXISTING);
}

static void setVariable(const wchar_t *name, const std::wstring &value)
{
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// The copy gets its own variables; this probe's are put back after its start.
static DWORD startGrandchild(const std::wstring &prefix)
{
    static const wchar_t *names[] = {L"PROBE_GRANDCHILD", L"PROBE_REPORT", L"PROBE_WAIT_FOR", L"PROBE_DONE",
                                     L"PROBE_SLEEP_MS", L"PROBE_EXIT"};
    std::wstring saved[6];
    for (int i = 0; i < 6; i++)
        saved[i] = variable(names[i]);
    const std::wstring own[6] = {L"", prefix + L".report", prefix + L".release", prefix + L".done", L"", L""};
    for (int i = 0; i < 6; i++)
        setVariable(names[i], own[i]);
    wchar_t module[4096];
    GetModuleFileNameW(nullptr, module, 4096);
    wchar_t commandLine[] = L"grandchild";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(module, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    for (int i = 0; i < 6; i++)
        setVariable(names[i], saved[i]);
    if (!started)
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

int wmain()
{
    if (!variable(L"PROBE_IGNORE_CTRL").empty())
        SetConsoleCtrlHandler(handledEvent, TRUE);
    if (!variable(L"PROBE_CTRL_EXIT").empty())
        SetConsoleCtrlHandler(exitOnEvent, TRUE);
    std::string report;
    const wchar_t *commandLine = GetCommandLineW();
    appendSpecLine(report, "cmdline", commandLine);
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine, &argc);
    appendSpecLine(report, "argc", std::to_wstring(argc));
    for (int i = 0; i < argc; i++)
        appendSpecLine(report, "arg", argv[i]);
    wchar_t cwd[4096];
    GetCurrentDirectoryW(4096, cwd);
    appendSpecLine(report, "cwd", cwd);
    wchar_t module[4096];
    GetModuleFileNameW(nullptr, module, 4096);
    appendSpecLine(report, "module", module);
    appendSpecLine(report, "pid", std::to_wstring(GetCurrentProcessId()));
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    appendSpecLine(report, "in_job", inJob ? L"1" : L"0");
    std::wstring grandchild = variable(L"PROBE_GRANDCHILD");
    if (!grandchild.empty())
        appendSpecLine(report, "grandchild_pid", std::to_wstring(startGrandchild(grandchild)));
    static const wchar_t *names[] = {L"TAMRIX_ONEFILE_PARENT", L"TAMRIX_ONEFILE_START", L"TAMRIX_ONEFILE_TIME_US",
                                     L"TAMRIX_ONEFILE_RANDOM", L"TAMRIX_ONEFILE_DIRECTORY", L"TAMRIX_ORIGINAL_ARGV0"};
    for (const wchar_t *name : names) {
        bool present = false;
        std::wstring value = variable(name, &present);
        if (present)
            appendSpecLine(report, "env." + narrow(name), value);
    }
    if (!variable(L"PROBE_READ_STDIN").empty())
        appendSpecLine(report, "stdin", readStandardInput());
    writeAll(STD_OUTPUT_HANDLE, variable(L"PROBE_STDOUT"));
    writeAll(STD_ERROR_HANDLE, variable(L"PROBE_STDERR"));

    std::wstring holdPath = variable(L"PROBE_HOLD");
    if (!holdPath.empty() && CreateFileW(holdPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
        return 98;
    std::wstring reportPath = variable(L"PROBE_REPORT");
    if (!reportPath.empty())
        writeReport(reportPath, report);
    std::wstring waitFor = variable(L"PROBE_WAIT_FOR");
    if (!waitFor.empty()) {
        int polls = 0;
        while (GetFileAttributesW(waitFor.c_str()) == INVALID_FILE_ATTRIBUTES)
            if (++polls > 6000)
                return 99;
            else
                Sleep(10);
        std::wstring done = variable(L"PROBE_DONE");
        if (!done.empty())
            CloseHandle(CreateFileW(done.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    std::wstring sleepMs = variable(L"PROBE_SLEEP_MS");
    if (!sleepMs.empty())
        Sleep((DWORD)wcstoul(sleepMs.c_str(), nullptr, 10));
    std::wstring exitCode = variable(L"PROBE_EXIT");
    return exitCode.empty() ? 0 : (int)wcstoul(exitCode.c_str(), nullptr, 0);
}
