#include "paths/path_system.h"

#include <shlobj.h>

#include "paths/system_library.h"

typedef HRESULT(WINAPI *FolderPathCall)(HWND, int, HANDLE, DWORD, LPWSTR);

// Only the profile and cache folders need the shell, and only the first start
// asks for them with the default unpack spec.
static HRESULT WINAPI shellFolderPath(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    static FolderPathCall call;
    if (call == nullptr)
        call = (FolderPathCall)systemLibraryExport(L"shell32.dll", "SHGetFolderPathW");
    if (call == nullptr)
        return E_FAIL;
    return call(window, folder, token, flags, path);
}

const PathSystemCalls systemPathCalls = {
    GetTempPathW,        GetModuleFileNameW,      shellFolderPath,
    GetCurrentProcessId, QueryPerformanceCounter, GetSystemTimeAsFileTime,
};

PathSystemCalls pathSystemCalls = systemPathCalls;
