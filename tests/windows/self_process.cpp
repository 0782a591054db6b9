#include "self_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "tests/tools/process_start.h"

static std::map<std::string, std::function<void()>> &scenarios()
{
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
    if (found == scenarios().end()) {
        fprintf(stderr, "unknown scenario %s\n", name);
        return 99;
    }
    found->second();
    fflush(stdout);
    fflush(stderr);
    return 0;
}

static std::string drain(HANDLE pipe)
{
    std::string bytes;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0)
        bytes.append(chunk, n);
    return bytes;
}

ScenarioResult runScenario(const std::string &name)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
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
    SetEnvironmentVariableW(L"ONEFILE_SCENARIO", nullptr);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    ScenarioResult result;
    if (!started) {
        ADD_FAILURE() << "cannot start the scenario process";
        return result;
    }
    std::string err;
    std::thread errReader([&] { err = drain(errRead); });
    result.out = drain(outRead);
    errReader.join();
    result.err = err;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}
