// A start's wait for its own version's in-use file: as long as a removal
// holds it, and never past the unpack lock's notice time, after which the
// start says so and goes on.
#include "launcher/version_removal.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "launcher/unpack_lock.h"
#include "fresh_directory.h"
#include "self_process.h"

namespace {

// A clock that moves only when the wait sleeps.
LONGLONG clockMilliseconds;
HANDLE holder = INVALID_HANDLE_VALUE;
LONGLONG letGoAt = -1;  // when the holder closes its handle; -1 never

BOOL WINAPI fakeCounter(LARGE_INTEGER *count)
{
    count->QuadPart = clockMilliseconds;
    return TRUE;
}

BOOL WINAPI fakeFrequency(LARGE_INTEGER *frequency)
{
    frequency->QuadPart = 1000;
    return TRUE;
}

// Past twice the notice time the wait is taken as endless.
VOID WINAPI fakeSleep(DWORD milliseconds)
{
    clockMilliseconds += milliseconds;
    if (letGoAt >= 0 && clockMilliseconds >= letGoAt && holder != INVALID_HANDLE_VALUE) {
        CloseHandle(holder);
        holder = INVALID_HANDLE_VALUE;
    }
    if (clockMilliseconds > 2 * unpackLockNoticeMilliseconds) {
        printf("endless");
        fflush(stdout);
        ExitProcess(3);
    }
}

std::wstring inUsePath(const std::wstring &directory) { return directory + L"\\.onefile-in-use"; }

// Another program holds the directory's in-use file without sharing.
std::wstring holdAsAnotherProgram(const wchar_t *name)
{
    std::wstring directory = freshTempDirectory(name);
    holder = CreateFileW(inUsePath(directory).c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    versionRemovalCalls.queryPerformanceCounter = fakeCounter;
    versionRemovalCalls.queryPerformanceFrequency = fakeFrequency;
    versionRemovalCalls.sleep = fakeSleep;
    return directory;
}

// Whether this start holds the file now: a second opening that shares
// nothing is refused.
const char *heldByTheStart(const std::wstring &directory)
{
    HANDLE probe = CreateFileW(inUsePath(directory).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? "held" : "missing";
    CloseHandle(probe);
    return "free";
}

const unsigned char identity[16] = {1};

SCENARIO(inUseFileHeldForGood)
{
    std::wstring directory = holdAsAnotherProgram(L"version-in-use-held");
    holdVersionInUse(directory.c_str(), identity, 1);
    CloseHandle(holder);
    printf("waited %lld, %s\n%ls", (long long)clockMilliseconds, heldByTheStart(directory),
           inUsePath(directory).c_str());
}

SCENARIO(inUseFileLetGoSoon)
{
    std::wstring directory = holdAsAnotherProgram(L"version-in-use-let-go");
    letGoAt = 60;
    holdVersionInUse(directory.c_str(), identity, 1);
    printf("waited %lld, %s", (long long)clockMilliseconds, heldByTheStart(directory));
}

}  // namespace

// A holder that never lets go delays the start by the notice time, which
// names the file, and the start goes on without it; one that lets go
// within it (a removal) is waited for without a word.
TEST(VersionRemoval, AStartWaitsForItsInUseFileNoLongerThanTheNoticeAndSaysSo)
{
    ScenarioResult held = runScenario("inUseFileHeldForGood");
    EXPECT_EQ(held.exitCode, 0u);
    size_t lineEnd = held.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << held.out;
    EXPECT_EQ(held.out.substr(0, lineEnd), "waited 10000, free\r");
    EXPECT_EQ(held.err, "Going on without holding '" + held.out.substr(lineEnd + 1) +
                            "', which another program keeps open.\r\n");

    ScenarioResult soon = runScenario("inUseFileLetGoSoon");
    EXPECT_EQ(soon.exitCode, 0u);
    EXPECT_EQ(soon.out, "waited 60, held");
    EXPECT_EQ(soon.err, "");
}
