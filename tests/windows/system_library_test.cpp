#include "base/system_library.h"

#include <gtest/gtest.h>

typedef LPWSTR *(WINAPI *SplitCall)(LPCWSTR, int *);

TEST(SystemLibrary, TheShellCallsAreFoundInTheSystemDirectory)
{
    for (const wchar_t *library : {L"shcore.dll", L"shell32.dll"}) {
        SplitCall split = (SplitCall)systemLibraryExport(library, "CommandLineToArgvW");
        ASSERT_NE(split, nullptr) << GetLastError();
        int count = 0;
        LPWSTR *arguments = split(L"x.exe \"a b\" c", &count);
        ASSERT_EQ(count, 3);
        EXPECT_STREQ(arguments[1], L"a b");
        LocalFree(arguments);
    }
    EXPECT_NE(systemLibraryExport(L"shell32.dll", "SHGetFolderPathW"), nullptr);
    EXPECT_EQ(systemLibraryExport(L"shell32.dll", "NoSuchExport"), nullptr);
}

// A DLL of the name asked for in the launcher's own directory, where a
// download lands next to it, must never be loaded.
TEST(SystemLibrary, ADllBesideTheProgramIsNeverLoaded)
{
    HMODULE planted = LoadLibraryW(L"onefile_planted.dll");
    ASSERT_NE(planted, nullptr) << "the ordinary search should find the plant: " << GetLastError();
    FreeLibrary(planted);
    EXPECT_EQ(systemLibraryExport(L"onefile_planted.dll", "plantedExport"), nullptr);
}
