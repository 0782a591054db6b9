// The system queries behind path spec expansion, in one table so that tests
// can put in a temp directory, module path, folder, process id, counter or
// clock of their own without touching the machine.
// Kernelbase's registry call and shell32 are looked up on first use
// (base/system_library).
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

// The user's local application-data folder (MAX_PATH units at `path`) from
// the registry value that SHGetFolderPathW(CSIDL_LOCAL_APPDATA) reads
// ("Local AppData" under the current user's User Shell Folders), expanded
// with the process environment as the shell does. False, with nothing to
// use in `path`, when the value is missing, too long, does not expand to a
// full path with a drive, or names no existing directory (the shell fails
// then); the caller then asks the shell.
bool registryLocalAppData(LPWSTR path);

// The calls expansion makes; a test may replace entries and must put them back.
extern PathSystemCalls pathSystemCalls;

// The real calls, for restoring pathSystemCalls or forwarding to them.
extern const PathSystemCalls systemPathCalls;
