// A stand-in for the launcher's process calls: every call is logged with its
// thread and handle, then goes to a hook that a test may replace (by default
// the real system call; a real start is made again when Wine loses the new
// process, see tests/tools/process_start.h).
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct CallRecord {
    std::string name;  // "getStdHandle", "createProcess", "closeHandle", ...
    HANDLE handle;     // the handle the call works on, if any
    DWORD value;       // the wait's time-out, the exit code given, ...
    DWORD thread;
};

struct ProcessCallHooks {
    std::function<HANDLE(DWORD)> getStdHandle;
    std::function<LPWSTR()> getCommandLine;
    std::function<LPWSTR *(LPCWSTR, int *)> commandLineToArgv;
    std::function<BOOL(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                       LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)>
        createProcess;
    std::function<BOOL(HANDLE)> closeHandle;
    std::function<DWORD(HANDLE, DWORD)> waitForSingleObject;
    std::function<BOOL(HANDLE, LPDWORD)> getExitCodeProcess;
    std::function<BOOL(HANDLE, UINT)> terminateProcess;
    std::function<DWORD()> getLastError;
    // By default a wait of INFINITE returns at once (a console handler's
    // wait for the process to end), a shorter one sleeps for real.
    std::function<void(DWORD)> sleep;
    std::function<HANDLE(LPSECURITY_ATTRIBUTES, LPCWSTR)> createJobObject;
    std::function<BOOL(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD)> setInformationJobObject;
    std::function<BOOL(HANDLE, HANDLE)> assignProcessToJobObject;
    std::function<DWORD(HANDLE)> resumeThread;
};

// Installs the recording table into processCalls for its lifetime, and
// starts a fresh launch (forgetChildLaunch, and no extraction stop asked
// for): an event that an earlier test delivered before its child started
// does not refuse this one's. The
// command line and the launcher's path (modulePath, for launchChild) are
// fixed by default, so that no test depends on how this test program was
// started.
class RecordedProcessCalls {
public:
    explicit RecordedProcessCalls(const std::wstring &commandLine = L"app",
                                  const std::wstring &modulePath = L"C:\\Tools dir\\app.exe");
    ~RecordedProcessCalls();

    ProcessCallHooks hooks;
    std::wstring commandLine;
    std::wstring modulePath;

    std::vector<CallRecord> calls();
    std::vector<std::string> names();
    void record(const std::string &name, HANDLE handle = nullptr, DWORD value = 0);

    // The last createProcess call's arguments.
    std::wstring application;
    std::wstring childCommandLineSeen;
    LPSECURITY_ATTRIBUTES processAttributes = nullptr, threadAttributes = nullptr;
    BOOL inheritHandles = FALSE;
    DWORD flags = 0;
    LPVOID environment = nullptr;
    LPCWSTR directory = nullptr;
    STARTUPINFOW startup = {};
    // The last setInformationJobObject call's class and limit flags.
    JOBOBJECTINFOCLASS jobInformationClass = (JOBOBJECTINFOCLASS)0;
    DWORD jobLimitFlags = 0;

private:
    std::mutex lock_;
    std::vector<CallRecord> calls_;
};

// Handles of a child that exists only in the calls, and of its job.
inline HANDLE const fakeProcess = (HANDLE)0x1234, fakeThread = (HANDLE)0x5678, fakeJob = (HANDLE)0x9abc;

// Makes createProcess start no process: it hands out fakeProcess and
// fakeThread and reports success; closing any handle succeeds; the job is
// fakeJob, and every job call and the resume succeed.
void startNoRealProcess(RecordedProcessCalls &calls);

// Only the job part of startNoRealProcess, for a test with a child of its
// own that exists only in the calls.
void startNoRealJob(RecordedProcessCalls &calls);

// The full Windows path of a program in the tests' tools directory.
std::wstring toolPath(const wchar_t *name);
