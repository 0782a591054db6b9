#include "launcher/unpack_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

static std::wstring lockName(const wchar_t *directory)
{
    wchar_t name[64];
    unpackLockName(directory, name, 64);
    return name;
}

TEST(UnpackLock, OneNamePerDirectoryWhateverTheLetterCase)
{
    EXPECT_EQ(lockName(L"C:\\Apps\\.vexa\\runtime-1.0.12"), lockName(L"c:\\apps\\.VEXA\\Runtime-1.0.12"));
    EXPECT_NE(lockName(L"C:\\Apps\\.vexa\\runtime-1.0.12"), lockName(L"C:\\Apps\\.vexa\\runtime-1.0.13"));
    std::wstring name = lockName(L"C:\\x");
    EXPECT_EQ(name.rfind(L"Local\\TamrixOnefile-", 0), 0u);
    EXPECT_EQ(name.size(), 20u + 16u);
    EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos);  // only the namespace separator
}

TEST(UnpackLock, ASecondHolderWaitsUntilTheFirstReleases)
{
    HANDLE first = lockUnpackDirectory(L"Z:\\onefile-lock-test");
    ASSERT_NE(first, nullptr);
    bool secondHeld = false;
    std::thread other([&] {
        HANDLE second = lockUnpackDirectory(L"Z:\\ONEFILE-LOCK-TEST");
        secondHeld = true;
        unlockUnpackDirectory(second);
    });
    Sleep(300);
    EXPECT_FALSE(secondHeld);
    unlockUnpackDirectory(first);
    other.join();
    EXPECT_TRUE(secondHeld);
}

TEST(UnpackLock, AMutexLeftByAnEndedHolderIsTakenOver)
{
    std::thread holder([] { lockUnpackDirectory(L"Z:\\onefile-abandoned-test"); });  // never released
    holder.join();
    HANDLE taken = lockUnpackDirectory(L"Z:\\onefile-abandoned-test");
    EXPECT_NE(taken, nullptr);
    unlockUnpackDirectory(taken);
}
