#include "paths/path_system.h"

#include <shlobj.h>
#include <wchar.h>

#include "base/system_library.h"

typedef HRESULT(WINAPI *FolderPathCall)(HWND, int, HANDLE, DWORD, LPWSTR);
typedef LSTATUS(WINAPI *RegistryValueCall)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

static HRESULT WINAPI shellFolderPath(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    static FolderPathCall call;
    if (call == nullptr)
        call = (FolderPathCall)systemLibraryExport(L"shell32.dll", "SHGetFolderPathW");
    if (call == nullptr)
        return E_FAIL;
    return call(window, folder, token, flags, path);
}

// A drive and a backslash, and no "%" that an expansion left behind.
static bool isExpandedFullPath(const wchar_t *path)
{
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                 path[1] == L':' && path[2] == L'\\';
    return drive && wcschr(path, L'%') == nullptr;
}

bool registryLocalAppData(LPWSTR path)
{
    static RegistryValueCall call;
    if (call == nullptr)
        call = (RegistryValueCall)systemLibraryExport(L"kernelbase.dll", "RegGetValueW");
    if (call == nullptr)
        return false;
    wchar_t stored[MAX_PATH];
    DWORD bytes = sizeof stored;
    LSTATUS status = call(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                          L"Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, stored, &bytes);
    if (status != ERROR_SUCCESS || bytes < sizeof(wchar_t) || stored[bytes / sizeof(wchar_t) - 1] != 0)
        return false;
    DWORD length = ExpandEnvironmentStringsW(stored, path, MAX_PATH);
    if (length == 0 || length > MAX_PATH) {
        path[0] = 0;
        return false;
    }
    // The shell answers only for a folder that exists.
    DWORD attributes = GetFileAttributesW(path);
    return isExpandedFullPath(path) && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The shell loads the window system with it, which costs a start time and
// memory that the bench sees under Wine, and the default unpack spec asks for
// the cache folder at every start: that folder comes from the registry value
// the shell itself reads, and the shell answers only where that value is
// missing or does not expand to a full path, and for every other folder.
static HRESULT WINAPI folderPath(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    if (folder == CSIDL_LOCAL_APPDATA && window == nullptr && token == nullptr && flags == SHGFP_TYPE_CURRENT &&
        registryLocalAppData(path))
        return S_OK;
    return shellFolderPath(window, folder, token, flags, path);
}

const PathSystemCalls systemPathCalls = {
    GetTempPathW,        GetModuleFileNameW,      folderPath,
    GetCurrentProcessId, QueryPerformanceCounter, GetSystemTimeAsFileTime,
};

PathSystemCalls pathSystemCalls = systemPathCalls;
