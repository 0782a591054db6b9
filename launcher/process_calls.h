// The system calls that start, watch and end the child process, behind one
// table so that tests can count them, make them fail or put in values of
// their own.
// Shcore's and shell32's calls are looked up on first use
// (base/system_library).
#pragma once

#include <windows.h>

struct ProcessCalls {
    HANDLE(WINAPI *getStdHandle)(DWORD which);
    LPWSTR(WINAPI *getCommandLine)(void);
    LPWSTR *(WINAPI *commandLineToArgv)(LPCWSTR commandLine, int *count);
    BOOL(WINAPI *createProcess)(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION process);
    BOOL(WINAPI *closeHandle)(HANDLE handle);
    DWORD(WINAPI *waitForSingleObject)(HANDLE handle, DWORD milliseconds);
    BOOL(WINAPI *getExitCodeProcess)(HANDLE process, LPDWORD code);
    BOOL(WINAPI *terminateProcess)(HANDLE process, UINT code);
    DWORD(WINAPI *getLastError)(void);
    // How a console handler waits: a moment while the child is being
    // started, and INFINITE once it is done, for the main thread to end the
    // process.
    VOID(WINAPI *sleep)(DWORD milliseconds);
    // The job that ends the child with the launcher.
    HANDLE(WINAPI *createJobObject)(LPSECURITY_ATTRIBUTES security, LPCWSTR name);
    BOOL(WINAPI *setInformationJobObject)(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD size);
    BOOL(WINAPI *assignProcessToJobObject)(HANDLE job, HANDLE process);
    DWORD(WINAPI *resumeThread)(HANDLE thread);
};

// The real calls; a test may replace entries and must put them back.
extern ProcessCalls processCalls;

// The real calls, for restoring processCalls or forwarding to them.
extern const ProcessCalls systemProcessCalls;
