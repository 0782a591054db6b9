// driver SPEC-FILE: starts one program exactly as the spec says and writes
// what happened to the spec's result file.
//
// Spec keys (see spec_file.h): program (the application name; absent: none),
// cmdline (the exact command line), cwd, env (NAME=VALUE, repeatable), unset
// (NAME, repeatable), stdin / stdout / stderr (files for the child's standard
// handles; stdin defaults to NUL), result (where to write "exit <hex>",
// "timeout <0|1>" and "pid <n>"), timeout_ms (default 120000; the child is
// terminated when it runs longer).
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

    std::vector<wchar_t> commandLine(single["cmdline"].begin(), single["cmdline"].end());
    commandLine.push_back(0);
    std::vector<wchar_t> environment = environmentBlock(spec);
    const wchar_t *program = single.count("program") ? single["program"].c_str() : nullptr;
    const wchar_t *cwd = single.count("cwd") ? single["cwd"].c_str() : nullptr;
    DWORD timeout = single.count("timeout_ms") ? (DWORD)std::stoul(single["timeout_ms"]) : 120000;

    PROCESS_INFORMATION process = {};
    std::string result;
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), cwd, &startup, &process)) {
        fprintf(stderr, "driver: CreateProcessW failed with %lu\n", GetLastError());
        return 101;
    }
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    CloseHandle(startup.hStdInput);
    bool timedOut = WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0;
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
    fclose(out);
    return 0;
}
