#include "recorded_process_calls.h"

#include <shellapi.h>

#include "launcher/child_process.h"
#include "launcher/process_calls.h"
#include "payload/extraction.h"
#include "tests/tools/process_start.h"

// The table holds plain function pointers, which cannot carry an object, so the replacement
// functions find their recorder here. They use it unchecked: it must be set whenever the table is
// installed.
static RecordedProcessCalls *active;

static HANDLE WINAPI recordGetStdHandle(DWORD which)
{
    active->record("getStdHandle", nullptr, which);
    return active->hooks.getStdHandle(which);
}

static LPWSTR WINAPI recordGetCommandLine(void)
{
    active->record("getCommandLine");
    return active->hooks.getCommandLine();
}

static LPWSTR *WINAPI recordCommandLineToArgv(LPCWSTR line, int *count)
{
    active->record("commandLineToArgv");
    return active->hooks.commandLineToArgv(line, count);
}

static BOOL WINAPI recordCreateProcess(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES processAttributes,
                                       LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                       LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                       LPPROCESS_INFORMATION process)
{
    // Recorded before the hook runs, so that nothing done here comes between a failed start and
    // the caller's reading of its last error.
    active->record("createProcess");
    active->application = application ? application : L"(none)";
    // Copied before the start, since CreateProcessW may write into the command line buffer it is
    // given.
    active->childCommandLineSeen = line ? line : L"(none)";
    active->processAttributes = processAttributes;
    active->threadAttributes = threadAttributes;
    active->inheritHandles = inherit;
    active->flags = flags;
    active->environment = environment;
    active->directory = directory;
    active->startup = *startup;
    return active->hooks.createProcess(application, line, processAttributes, threadAttributes, inherit, flags,
                                       environment, directory, startup, process);
}

static BOOL WINAPI recordCloseHandle(HANDLE handle)
{
    active->record("closeHandle", handle);
    return active->hooks.closeHandle(handle);
}

static DWORD WINAPI recordWait(HANDLE handle, DWORD ms)
{
    // A wait leaves two entries: its time-out before it blocks, its result once it is over. What
    // other threads record during the wait falls between the two.
    active->record("waitForSingleObject", handle, ms);
    DWORD result = active->hooks.waitForSingleObject(handle, ms);
    active->record("waitReturned", handle, result);
    return result;
}

static BOOL WINAPI recordGetExitCode(HANDLE handle, LPDWORD code)
{
    active->record("getExitCodeProcess", handle);
    return active->hooks.getExitCodeProcess(handle, code);
}

static BOOL WINAPI recordTerminate(HANDLE handle, UINT code)
{
    active->record("terminateProcess", handle, code);
    return active->hooks.terminateProcess(handle, code);
}

static DWORD WINAPI recordGetLastError(void)
{
    // The hook is asked first here: recording takes a lock and allocates, which could change the
    // thread's last error before it is read.
    DWORD code = active->hooks.getLastError();
    active->record("getLastError", nullptr, code);
    return code;
}

static VOID WINAPI recordSleep(DWORD ms)
{
    // A handler waits in steps of a millisecond while a child is being
    // started; those steps would only crowd the record.
    if (ms == INFINITE)
        active->record("sleep", nullptr, ms);
    active->hooks.sleep(ms);
}

static HANDLE WINAPI recordCreateJob(LPSECURITY_ATTRIBUTES security, LPCWSTR name)
{
    HANDLE job = active->hooks.createJobObject(security, name);
    active->record("createJobObject", job, security != nullptr || name != nullptr);
    return job;
}

static BOOL WINAPI recordSetJobInformation(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD size)
{
    active->record("setInformationJobObject", job, (DWORD)kind);
    active->jobInformationClass = kind;
    if (kind == JobObjectExtendedLimitInformation && size == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
        active->jobLimitFlags = ((JOBOBJECT_EXTENDED_LIMIT_INFORMATION *)information)->BasicLimitInformation.LimitFlags;
    return active->hooks.setInformationJobObject(job, kind, information, size);
}

static BOOL WINAPI recordAssign(HANDLE job, HANDLE process)
{
    active->record("assignProcessToJobObject", job, (DWORD)(uintptr_t)process);
    return active->hooks.assignProcessToJobObject(job, process);
}

static DWORD WINAPI recordResume(HANDLE thread)
{
    active->record("resumeThread", thread);
    return active->hooks.resumeThread(thread);
}

RecordedProcessCalls::RecordedProcessCalls(const std::wstring &line, const std::wstring &path)
    : commandLine(line), modulePath(path)
{
    const ProcessCalls &real = systemProcessCalls;
    hooks.getStdHandle = real.getStdHandle;
    hooks.getCommandLine = [this] { return commandLine.data(); };
    hooks.commandLineToArgv = real.commandLineToArgv;
    // A real child that Wine lost during its start-up would end the test
    // program through the launcher's failure route; it is started again.
    hooks.createProcess = createProcessDespiteWine;
    hooks.closeHandle = real.closeHandle;
    hooks.waitForSingleObject = real.waitForSingleObject;
    hooks.getExitCodeProcess = real.getExitCodeProcess;
    // A handler that ends the launcher itself would end the test program.
    hooks.terminateProcess = [](HANDLE process, UINT code) {
        return process == GetCurrentProcess() ? TRUE : systemProcessCalls.terminateProcess(process, code);
    };
    hooks.getLastError = real.getLastError;
    hooks.sleep = [](DWORD ms) {
        if (ms != INFINITE)
            Sleep(ms);
    };
    hooks.createJobObject = real.createJobObject;
    hooks.setInformationJobObject = real.setInformationJobObject;
    hooks.assignProcessToJobObject = real.assignProcessToJobObject;
    hooks.resumeThread = real.resumeThread;
    forgetChildLaunch();
    unpackStopHook = nullptr;
    active = this;
    processCalls = ProcessCalls{recordGetStdHandle, recordGetCommandLine,    recordCommandLineToArgv,
                                recordCreateProcess, recordCloseHandle,      recordWait,
                                recordGetExitCode,  recordTerminate,         recordGetLastError,
                                recordSleep,        recordCreateJob,         recordSetJobInformation,
                                recordAssign,       recordResume};
}

RecordedProcessCalls::~RecordedProcessCalls()
{
    processCalls = systemProcessCalls;
    unpackStopHook = nullptr;
    active = nullptr;
}

void RecordedProcessCalls::record(const std::string &name, HANDLE handle, DWORD value)
{
    // Calls may come from several threads, such as a console handler's, so the list is changed and
    // copied only under the lock.
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back({name, handle, value, GetCurrentThreadId()});
}

std::vector<CallRecord> RecordedProcessCalls::calls()
{
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<std::string> RecordedProcessCalls::names()
{
    std::vector<std::string> result;
    // Goes through a copy from calls(), which takes the lock itself; holding lock_ here as well
    // would lock a non-recursive mutex twice. The result entry of a wait is left out, as it is no
    // call of its own.
    for (const CallRecord &call : calls())
        if (call.name != "waitReturned")
            result.push_back(call.name);
    return result;
}

std::wstring toolPath(const wchar_t *name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring relative = std::wstring(self);
    // Swaps the program's own directory for its sibling: from C:\t\win\a.exe, the name b.exe gives
    // C:\t\win\..\tools\b.exe, which GetFullPathNameW reduces to C:\t\tools\b.exe without checking
    // that the file exists.
    relative = relative.substr(0, relative.rfind(L'\\')) + L"\\..\\tools\\" + name;
    wchar_t full[MAX_PATH];
    GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
    return full;
}

void startNoRealProcess(RecordedProcessCalls &calls)
{
    calls.hooks.createProcess = [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                   LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
        process->hProcess = fakeProcess;
        process->hThread = fakeThread;
        return TRUE;
    };
    calls.hooks.closeHandle = [](HANDLE) { return TRUE; };
    startNoRealJob(calls);
}

void startNoRealJob(RecordedProcessCalls &calls)
{
    calls.hooks.createJobObject = [](LPSECURITY_ATTRIBUTES, LPCWSTR) { return fakeJob; };
    calls.hooks.setInformationJobObject = [](HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) { return TRUE; };
    calls.hooks.assignProcessToJobObject = [](HANDLE, HANDLE) { return TRUE; };
    calls.hooks.resumeThread = [](HANDLE) -> DWORD { return 1; };
}
