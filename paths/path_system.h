// The system queries behind path spec expansion, in one table so that tests
// can put in a temp directory, module path, folder, process id, counter or
// clock of their own without touching the machine.
// Depends on: kernel32, paths/system_library (shell32 on first use).
#pragma once

#include <windows.h>

struct PathSystemCalls {
    DWORD(WINAPI *getTempPath)(DWORD size, LPWSTR buffer);
    DWORD(WINAPI *getModuleFileName)(HMODULE module, LPWSTR path, DWORD size);
    HRESULT(WINAPI *getFolderPath)(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path);
    DWORD(WINAPI *getCurrentProcessId)(void);
    BOOL(WINAPI *queryPerformanceCounter)(LARGE_INTEGER *counter);
    void(WINAPI *getSystemTimeAsFileTime)(LPFILETIME time);
};

// The calls expansion makes; a test may replace entries and must put them back.
extern PathSystemCalls pathSystemCalls;

// The real calls, for restoring pathSystemCalls or forwarding to them.
extern const PathSystemCalls systemPathCalls;
