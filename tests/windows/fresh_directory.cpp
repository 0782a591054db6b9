/*
 * Claims a directory by creating it, counting the suffix up while the name is taken: the creation
 * itself is the test, so two callers never get the same one.
 */
#include "fresh_directory.h"

#include <windows.h>

std::wstring freshTempDirectory(const std::wstring &name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned n = 0;; n++) {
        std::wstring path = base + std::to_wstring(n);
        if (CreateDirectoryW(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return path;  // the test's own calls then fail, saying why
    }
}
