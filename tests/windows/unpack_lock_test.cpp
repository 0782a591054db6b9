// The unpack lock: one mutex for every spelling of a directory, held until
// released, waited for by every other launcher, and named when the wait is
// long.
#include "launcher/unpack_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "launcher/process_calls.h"
#include "payload/directory_creation.h"
#include "fresh_directory.h"
#include "self_process.h"

static std::wstring lockKey(const std::wstring &directory)
{
    static wchar_t key[8192];
    unpackLockKey(directory.c_str(), key, 8192);
    return key;
}

static std::wstring lockName(const std::wstring &directory)
{
    wchar_t name[64];
    unpackLockName(directory.c_str(), name, 64);
    return name;
}

// A new directory below the temporary one: its full path, as the main
// sequence gives the unpack directory.
static std::wstring freshDirectory(const std::wstring &name)
{
    std::wstring path = freshTempDirectory(L"unpack-lock-" + name);
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    return path;
}

// Another letter case of every letter that has one here: ASCII lower to
// upper and upper to lower, and the non-ASCII letters the tests use.
static std::wstring otherCase(std::wstring text)
{
    for (wchar_t &unit : text) {
        if (unit >= L'a' && unit <= L'z')
            unit = (wchar_t)(unit - L'a' + L'A');
        else if (unit >= L'A' && unit <= L'Z')
            unit = (wchar_t)(unit - L'A' + L'a');
        else if (unit == 0x00c4 || unit == 0x00e4 || unit == 0x00dc || unit == 0x00fc)
            unit ^= 0x20;
        else if (unit == 0x03a3 || unit == 0x03c3)
            unit ^= 0x60;
    }
    return text;
}

static std::wstring shortName(const std::wstring &path)
{
    wchar_t result[4096];
    DWORD length = GetShortPathNameW(path.c_str(), result, 4096);
    EXPECT_GT(length, 0u);
    return std::wstring(result, length);
}

// Each group spells one directory in several ways: the spelling used, the
// letter case (ASCII and not), the 8.3 short name of a component, a trailing
// backslash. A directory that does not exist yet has the same key before
// and after it is made, whichever spelling makes it.
TEST(UnpackLock, EverySpellingOfADirectoryGivesOneKeyAndOneName)
{
    std::wstring base = freshDirectory(L"\x00c4rger-\x03c3-longdirectoryname");
    std::wstring shortSpelling = shortName(base);
    ASSERT_NE(shortSpelling, base);
    std::vector<std::wstring> existing = {base, otherCase(base), shortSpelling, base + L"\\"};
    std::vector<std::wstring> missing = {base + L"\\Neu\\\x00dcnter", otherCase(base + L"\\Neu\\\x00dcnter"),
                                         shortSpelling + L"\\neu\\\x00fcNTER"};
    std::wstring existingKey = lockKey(base);
    for (const std::wstring &spelling : existing) {
        EXPECT_EQ(lockKey(spelling), existingKey) << testing::PrintToString(spelling);
        EXPECT_EQ(lockName(spelling), lockName(base));
    }
    std::wstring missingKey = lockKey(missing[0]);
    EXPECT_EQ(missingKey, existingKey + L"\\NEU\\\x00dcNTER");
    for (const std::wstring &spelling : missing)
        EXPECT_EQ(lockKey(spelling), missingKey) << "before it exists: " << testing::PrintToString(spelling);
    ASSERT_TRUE(CreateDirectoryW((base + L"\\neu").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(missing[1].c_str(), nullptr));
    for (const std::wstring &spelling : missing)
        EXPECT_EQ(lockKey(spelling), missingKey) << "once it exists: " << testing::PrintToString(spelling);

    // Nothing exists below the drive: the drive's root is the ancestor.
    std::wstring belowRoot = L"onefile-missing-" + std::to_wstring(GetCurrentProcessId()) + L"\\x";
    EXPECT_EQ(lockKey(L"C:\\" + belowRoot), lockKey(L"c:\\") + L"\\" + otherCase(belowRoot));
    EXPECT_EQ(lockKey(L"c:\\").rfind(L"\\\\?\\C:", 0), 0u) << "the root was not resolved";

    EXPECT_NE(lockName(base + L"2"), lockName(base));
    EXPECT_NE(lockName(missing[0] + L"\\x"), lockName(missing[0]));
    std::wstring name = lockName(base);
    EXPECT_EQ(name.rfind(L"Local\\TamrixOnefile-", 0), 0u);
    EXPECT_EQ(name.size(), 20u + 16u);
    EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos);  // only the namespace separator
}

// Whether the named mutex of `directory` is held by someone: asked from a
// thread of its own, since the thread that holds a mutex may always take it
// again.
static bool heldByAnother(const std::wstring &directory)
{
    bool held = false;
    std::thread asking([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, lockName(directory).c_str());
        if (mutex == nullptr)
            return;
        DWORD waited = WaitForSingleObject(mutex, 0);
        held = waited == WAIT_TIMEOUT;
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    asking.join();
    return held;
}

// The lock's waits, seen on their way to the system: each is announced
// before it begins.
static HANDLE waitBegan;
static DWORD WINAPI announcedWait(HANDLE handle, DWORD milliseconds)
{
    SetEvent(waitBegan);
    return systemProcessCalls.waitForSingleObject(handle, milliseconds);
}

TEST(UnpackLock, AHeldLockKeepsOutEverySpellingUntilItIsReleased)
{
    std::wstring directory = freshDirectory(L"held");
    std::wstring otherSpelling = otherCase(directory) + L"\\";
    HANDLE first = lockUnpackDirectory(directory.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(heldByAnother(directory));
    EXPECT_TRUE(heldByAnother(otherSpelling));

    waitBegan = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE secondReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    processCalls.waitForSingleObject = announcedWait;
    std::atomic<bool> released{false}, releasedBeforeSecond{false};
    std::thread second([&] {
        HANDLE lock = lockUnpackDirectory(otherSpelling.c_str());
        releasedBeforeSecond = released.load();
        SetEvent(secondReturned);
        unlockUnpackDirectory(lock);
    });
    HANDLE either[] = {waitBegan, secondReturned};
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, INFINITE), WAIT_OBJECT_0)
        << "the second lock returned without waiting";
    EXPECT_EQ(WaitForSingleObject(secondReturned, 0), (DWORD)WAIT_TIMEOUT) << "the second lock did not wait";
    released = true;
    unlockUnpackDirectory(first);
    // Not a time limit on the lock: only a guard against a release that
    // never lets the second one in, which would hang the test.
    if (WaitForSingleObject(secondReturned, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the release let nobody in";
        second.detach();
        return;
    }
    second.join();
    processCalls = systemProcessCalls;
    EXPECT_TRUE(releasedBeforeSecond) << "the second lock was taken before the first was released";
    EXPECT_FALSE(heldByAnother(directory));
    CloseHandle(waitBegan);
    CloseHandle(secondReturned);
}

TEST(UnpackLock, AMutexLeftByAnEndedHolderIsTakenOver)
{
    std::wstring directory = freshDirectory(L"abandoned");
    std::thread holder([&] { lockUnpackDirectory(directory.c_str()); });  // never released
    holder.join();
    HANDLE taken = lockUnpackDirectory(directory.c_str());
    EXPECT_NE(taken, nullptr);
    EXPECT_TRUE(heldByAnother(directory));
    unlockUnpackDirectory(taken);
}

// Whoever held the lock may have written into a directory this run made
// while it waited: once the lock is held, only directories made after it
// vouch for what lies below them.
TEST(UnpackLock, DirectoriesMadeBeforeTheLockNoLongerCountAsThisRunsOwn)
{
    std::wstring directory = freshDirectory(L"made-before");
    std::wstring before = directory + L"\\before", after = directory + L"\\after";
    knownDirectoryCount = 0;
    ASSERT_TRUE(ensureDirectory(before.c_str()));
    EXPECT_TRUE(liesInDirectoryMadeThisRun((before + L"\\app.exe").c_str()));
    HANDLE lock = lockUnpackDirectory(directory.c_str());
    EXPECT_FALSE(liesInDirectoryMadeThisRun((before + L"\\app.exe").c_str()));
    ASSERT_TRUE(ensureDirectory(after.c_str()));
    EXPECT_TRUE(liesInDirectoryMadeThisRun((after + L"\\app.exe").c_str()));
    unlockUnpackDirectory(lock);
    knownDirectoryCount = 0;
}

// A holder that does not let go: the waiter's first wait ends at the notice
// time (here at once, as the system would after the time had passed), and
// the holder lets go only once the waiter waits again.
static HANDLE secondWaitBegan;
static std::vector<DWORD> noticeWaits;
static DWORD WINAPI waitPastTheNotice(HANDLE handle, DWORD milliseconds)
{
    noticeWaits.push_back(milliseconds);
    if (milliseconds != INFINITE)
        return systemProcessCalls.waitForSingleObject(handle, 0);
    SetEvent(secondWaitBegan);
    return systemProcessCalls.waitForSingleObject(handle, INFINITE);
}

static std::wstring noticeDirectory()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"unpack-lock-notice";
}

static void printWaits(HANDLE lock)
{
    printf("%s;", lock != nullptr ? "taken" : "none");
    for (DWORD milliseconds : noticeWaits)
        printf(" %lu", milliseconds);
}

SCENARIO(unpackLockHeldPastTheNotice)
{
    std::wstring directory = noticeDirectory();
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    secondWaitBegan = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE lock = lockUnpackDirectory(directory.c_str());
        SetEvent(held);
        WaitForSingleObject(secondWaitBegan, 120000);  // a guard, should the waiter never wait again
        unlockUnpackDirectory(lock);
    });
    WaitForSingleObject(held, INFINITE);
    processCalls.waitForSingleObject = waitPastTheNotice;
    HANDLE lock = lockUnpackDirectory(directory.c_str());
    holder.join();
    printWaits(lock);
}

SCENARIO(unpackLockFree)
{
    processCalls.waitForSingleObject = waitPastTheNotice;
    printWaits(lockUnpackDirectory(noticeDirectory().c_str()));
}

TEST(UnpackLock, ALongWaitIsNamedOnceOnStandardErrorAndGoesOn)
{
    std::string directory;
    for (wchar_t unit : noticeDirectory())
        directory += (char)unit;
    ScenarioResult held = runScenario("unpackLockHeldPastTheNotice");
    EXPECT_EQ(held.exitCode, 0u);
    EXPECT_EQ(held.out, "taken; 10000 4294967295");
    EXPECT_EQ(held.err, "Waiting for another launcher to finish unpacking into '" + directory + "'.\r\n");

    ScenarioResult free = runScenario("unpackLockFree");
    EXPECT_EQ(free.exitCode, 0u);
    EXPECT_EQ(free.out, "taken; 10000");
    EXPECT_EQ(free.err, "");
}
