// driver SPEC-FILE: starts one program exactly as the spec says and writes
// what happened to the spec's result file.
//
// Spec keys (see spec_file.h): program (the application name; absent: none),
// cmdline (the exact command line), cwd, env (NAME=VALUE, repeatable), unset
// (NAME, repeatable), stdin / stdout / stderr (files for the child's standard
// handles; stdin defaults to NUL), result (where to write "exit <hex>",
// "timeout <0|1>" and "pid <n>"), timeout_ms (default 120000; the child is
// terminated when it runs longer), no_std_handles (set: the child gets no
// standard handles at all, as a program started from Explorer).
//
// Console events, for a driver that runs in a console (under Wine: a pty):
// console_event (0 Ctrl+C, 1 Ctrl+Break) is sent to every process of the
// console once event_after (a probe report file) exists; the report's pid is
// watched, and the result gains "event_sent <0|1>", "event_error <n>",
// "event_to_exit_ms <n>" (from the event to the program's end) and
// "watched_exit <hex>" (the watched process's exit code). With event_any_file
// set, event_after may be any file (one the program unpacks), and one
// directory in its path may be "*" (any directory there): its appearance
// sends the event, and no process is watched.
//
// Killing: terminate_after (a probe report file) ends the program with
// TerminateProcess once the file exists, as Task Manager's "End task" does;
// the report's pid is watched as above, and the result gains
// "terminated <0|1>" and "watched_exit <hex>".
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "process_start.h"
#include "spec_file.h"

static HANDLE inheritableFile(const std::wstring &path, bool forWriting)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (forWriting)
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return CreateFileW(path.empty() ? L"NUL" : path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static std::wstring upper(std::wstring s)
{
    for (wchar_t &c : s)
        c = (wchar_t)towupper(c);
    return s;
}

// The driver's own environment with the spec's changes, as a block.
static std::vector<wchar_t> environmentBlock(const SpecLines &spec)
{
    std::map<std::wstring, std::wstring> variables;  // keyed by upper-case name
    wchar_t *strings = GetEnvironmentStringsW();
    for (wchar_t *p = strings; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos)
            variables[upper(entry.substr(0, eq))] = entry;
    }
    FreeEnvironmentStringsW(strings);
    for (const auto &[key, value] : spec) {
        if (key == "unset") {
            variables.erase(upper(value));
        } else if (key == "env") {
            size_t eq = value.find(L'=', 1);
            variables[upper(value.substr(0, eq))] = value;
        }
    }
    std::vector<wchar_t> block;
    for (const auto &entry : variables) {
        block.insert(block.end(), entry.second.begin(), entry.second.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

// The driver itself stays alive through the events it sends.
static BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

struct EventOutcome {
    bool sent = false;
    DWORD error = 0;
    HANDLE watched = nullptr;
    ULONGLONG sentAt = 0;
};

// Whether `path` exists, where a "\\*\\" in it stands for any one directory.
static bool exists(const std::wstring &path)
{
    size_t star = path.find(L"\\*\\");
    if (star == std::wstring::npos)
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::wstring parent = path.substr(0, star), rest = path.substr(star + 2);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((parent + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool any = false;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            any = GetFileAttributesW((parent + L"\\" + name + rest).c_str()) != INVALID_FILE_ATTRIBUTES;
    } while (!any && FindNextFileW(find, &found));
    FindClose(find);
    return any;
}

// Waits for `file` (false: the program ended or the time ran out first) and,
// when it is a probe report, opens the process it names.
static bool waitForFile(const std::wstring &file, bool report, HANDLE program, DWORD timeout, EventOutcome *outcome)
{
    ULONGLONG start = GetTickCount64();
    while (!exists(file)) {
        if (WaitForSingleObject(program, 1) == WAIT_OBJECT_0 || GetTickCount64() - start > timeout)
            return false;
    }
    if (report)
        for (const auto &[key, value] : readSpecFile(file))
            if (key == "pid")
                outcome->watched = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                               (DWORD)std::stoul(value));
    return true;
}

// Waits for the report (or the program's end), opens the process it names and
// sends the event to the whole console.
static EventOutcome sendEventWhenReported(const std::map<std::string, std::wstring> &single, HANDLE program,
                                          DWORD timeout)
{
    EventOutcome outcome;
    if (!waitForFile(single.at("event_after"), single.count("event_any_file") == 0, program, timeout, &outcome))
        return outcome;
    SetConsoleCtrlHandler(ignoreEvent, TRUE);
    outcome.sentAt = GetTickCount64();
    outcome.sent = GenerateConsoleCtrlEvent((DWORD)std::stoul(single.at("console_event")), 0) != 0;
    outcome.error = outcome.sent ? 0 : GetLastError();
    return outcome;
}

static DWORD watchedExit(const EventOutcome &outcome)
{
    DWORD code = 0xFFFFFFFF;
    if (outcome.watched != nullptr) {
        WaitForSingleObject(outcome.watched, 30000);
        GetExitCodeProcess(outcome.watched, &code);
    }
    return code;
}

static std::string eventLines(const EventOutcome &outcome, ULONGLONG endedAt)
{
    DWORD watchedExit = ::watchedExit(outcome);
    char lines[160];
    snprintf(lines, sizeof lines, "event_sent %d\nevent_error %lu\nevent_to_exit_ms %llu\nwatched_exit %08lx\n",
             outcome.sent ? 1 : 0, outcome.error, outcome.sent ? endedAt - outcome.sentAt : 0ULL, watchedExit);
    return lines;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: driver SPEC-FILE\n");
        return 100;
    }
    SpecLines spec = readSpecFile(argv[1]);
    std::map<std::string, std::wstring> single;
    for (const auto &[key, value] : spec)
        single[key] = value;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritableFile(single["stdin"], false);
    startup.hStdOutput = inheritableFile(single["stdout"], true);
    startup.hStdError = inheritableFile(single["stderr"], true);
    if (single.count("no_std_handles")) {
        CloseHandle(startup.hStdInput);
        CloseHandle(startup.hStdOutput);
        CloseHandle(startup.hStdError);
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    }

    std::vector<wchar_t> commandLine(single["cmdline"].begin(), single["cmdline"].end());
    commandLine.push_back(0);
    std::vector<wchar_t> environment = environmentBlock(spec);
    const wchar_t *program = single.count("program") ? single["program"].c_str() : nullptr;
    const wchar_t *cwd = single.count("cwd") ? single["cwd"].c_str() : nullptr;
    DWORD timeout = single.count("timeout_ms") ? (DWORD)std::stoul(single["timeout_ms"]) : 120000;

    PROCESS_INFORMATION process = {};
    std::string result;
    if (!startProcessDespiteWine(program, commandLine.data(), TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                 cwd, &startup, &process)) {
        fprintf(stderr, "driver: CreateProcessW failed with %lu\n", GetLastError());
        return 101;
    }
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    CloseHandle(startup.hStdInput);
    EventOutcome event;
    bool sendsEvent = single.count("console_event") && single.count("event_after");
    if (sendsEvent)
        event = sendEventWhenReported(single, process.hProcess, timeout);
    EventOutcome killing;
    bool terminates = single.count("terminate_after") != 0;
    if (terminates && waitForFile(single["terminate_after"], true, process.hProcess, timeout, &killing))
        killing.sent = TerminateProcess(process.hProcess, 0xDEAD) != 0;
    bool timedOut = WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0;
    ULONGLONG endedAt = GetTickCount64();
    if (timedOut) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    char line[64];
    snprintf(line, sizeof line, "exit %08lx\ntimeout %d\npid %lu\n", code, timedOut ? 1 : 0, process.dwProcessId);
    FILE *out = _wfopen(single["result"].c_str(), L"wb");
    if (!out)
        return 102;
    fputs(line, out);
    if (sendsEvent)
        fputs(eventLines(event, endedAt).c_str(), out);
    if (terminates)
        fprintf(out, "terminated %d\nwatched_exit %08lx\n", killing.sent ? 1 : 0, watchedExit(killing));
    fclose(out);
    return 0;
}
