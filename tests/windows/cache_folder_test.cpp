// The cache folder that {CACHE_DIR} gives comes from the registry value the
// shell reads, without loading the shell; whatever that value holds, the
// answer must be SHGetFolderPathW's.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "paths/path_system.h"

namespace {

const wchar_t shellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring shellAnswer()
{
    wchar_t path[MAX_PATH] = {0};
    HRESULT result = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return result == S_OK ? path : L"<failed>";
}

std::wstring launcherAnswer()
{
    wchar_t path[MAX_PATH] = {0};
    HRESULT result = systemPathCalls.getFolderPath(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return result == S_OK ? path : L"<failed>";
}

// HKEY_CURRENT_USER of this process only, redirected to a scratch key, so
// that the test changes no folder of the other tests running beside it.
class PrivateCurrentUser {
public:
    PrivateCurrentUser()
    {
        std::wstring name = L"Software\\onefile-tests\\current-user-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
        RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
        name_ = name;
        RegOverridePredefKey(HKEY_CURRENT_USER, root_);
    }
    ~PrivateCurrentUser()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    void set(DWORD type, const std::wstring &value)
    {
        HKEY folders;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, shellFoldersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &folders, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(folders, L"Local AppData", 0, type, (const BYTE *)value.c_str(),
                       (DWORD)((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(folders);
    }

private:
    HKEY root_ = nullptr;
    std::wstring name_;
};

}  // namespace

TEST(CacheFolder, TheRegistryGivesTheShellsAnswerOnThisSystem)
{
    wchar_t path[MAX_PATH] = {0};
    ASSERT_TRUE(registryLocalAppData(path));
    EXPECT_EQ(std::wstring(path), shellAnswer());
    EXPECT_EQ(launcherAnswer(), shellAnswer());
}

// A value the shell expands, one it takes as it is, and values the
// registry path leaves to the shell: the launcher's answer is the shell's
// in every case.
TEST(CacheFolder, WhateverTheValueHoldsTheAnswerIsTheShells)
{
    struct {
        const char *what;
        DWORD type;
        const wchar_t *value;
        bool fromRegistry;
    } cases[] = {
        {"the profile and another folder", REG_EXPAND_SZ, L"%USERPROFILE%\\Elsewhere\\Local", true},
        {"a plain path", REG_SZ, L"C:\\Plain\\Local", true},
        {"a folder that does not exist", REG_SZ, L"C:\\Plain\\Missing", false},
        {"a variable nobody set", REG_EXPAND_SZ, L"%ONEFILE_NO_SUCH_VARIABLE%\\Local", false},
        {"a relative path", REG_SZ, L"Relative\\Local", false},
    };
    wchar_t profile[MAX_PATH] = {0};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    std::wstring elsewhere = std::wstring(profile) + L"\\Elsewhere";
    for (const std::wstring &folder : {elsewhere, elsewhere + L"\\Local", std::wstring(L"C:\\Plain"),
                                       std::wstring(L"C:\\Plain\\Local")})
        CreateDirectoryW(folder.c_str(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PrivateCurrentUser user;
        user.set(c.type, c.value);
        wchar_t path[MAX_PATH] = {0};
        EXPECT_EQ(registryLocalAppData(path), c.fromRegistry);
        std::wstring shell = shellAnswer();
        if (c.fromRegistry) {
            EXPECT_EQ(std::wstring(path), shell);
        }
        EXPECT_EQ(launcherAnswer(), shell);
    }
}

// Other folders, and lookups with a token or a window, are the shell's alone.
TEST(CacheFolder, OtherFoldersStillComeFromTheShell)
{
    PrivateCurrentUser user;
    user.set(REG_SZ, L"C:\\Only\\For\\The\\Cache");
    wchar_t profile[MAX_PATH] = {0}, shellProfile[MAX_PATH] = {0};
    ASSERT_EQ(systemPathCalls.getFolderPath(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, shellProfile), S_OK);
    EXPECT_STREQ(profile, shellProfile);
    EXPECT_STRNE(profile, L"C:\\Only\\For\\The\\Cache");
}
