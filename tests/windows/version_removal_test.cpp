// A start's wait for its own version's in-use file: as long as a removal
// holds it, and never past the unpack lock's notice time, after which the
// start says so and goes on. The removal's schedule: one directory let go
// at the hold bound, the few milliseconds after the child's end, and the
// place kept for the next start. The clock and the waits come from the call
// table, so nothing here depends on how fast the machine is.
#include "launcher/version_removal.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "launcher/unpack_lock.h"
#include "paths/path_spec.h"
#include "payload/unpack_directory.h"
#include "payload/directory_claim.h"
#include "payload/record_writer.h"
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

// The first `deniedOpens` openings are refused as the system refuses a
// file marked for deletion that a removal has not closed yet.
int deniedOpens;
HANDLE WINAPI refusingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (deniedOpens > 0) {
        deniedOpens--;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

void refuseOpenings(int count)
{
    std::wstring directory = freshTempDirectory(L"version-in-use-denied");
    versionRemovalCalls.queryPerformanceCounter = fakeCounter;
    versionRemovalCalls.queryPerformanceFrequency = fakeFrequency;
    versionRemovalCalls.sleep = fakeSleep;
    versionRemovalCalls.createFile = refusingCreateFile;
    deniedOpens = count;
    holdVersionInUse(directory.c_str(), identity, 1);
    printf("waited %lld, %s", (long long)clockMilliseconds, heldByTheStart(directory));
}

SCENARIO(inUseFileDeletePending)
{
    refuseOpenings(2);
}

SCENARIO(inUseFileDeniedForGood)
{
    refuseOpenings(1000);
}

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

// ---- the removal's schedule ------------------------------------------------

// An application's folder with version 1.0 as its launcher left it (files
// and record) and the directory of version 2.0, whose start removes it.
const unsigned char appIdentity[16] = {7, 7, 7};
const std::vector<std::wstring> oldFiles = {L"tool.exe", L"a.txt", L"b.txt", L"c.txt", L"d.txt",
                                            L"e.txt",    L"f.txt", L"g.txt", L"h.txt", L"i.txt"};
const unsigned char oldDigest[16] = {9};

// The folder the test made for its scenarios.
std::wstring folderOfVersions()
{
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", folder, MAX_PATH);
    return folder;
}

std::wstring oldVersion() { return folderOfVersions() + L"\\1.0"; }
std::wstring newVersion() { return folderOfVersions() + L"\\2.0"; }

void makeOldVersion()
{
    CreateDirectoryW(oldVersion().c_str(), nullptr);
    CreateDirectoryW(newVersion().c_str(), nullptr);
    wcscpy(unpackDirectory, oldVersion().c_str());
    beginUnpackRecord(oldDigest, 1000, appIdentity, 1);
    for (const std::wstring &name : oldFiles) {
        std::wstring path = oldVersion() + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        DWORD written = 0;
        WriteFile(file, name.data(), (DWORD)(name.size() * sizeof(wchar_t)), &written, nullptr);
        CloseHandle(file);
        noteEntryInPlace(name.c_str(), path.c_str());
    }
    commitUnpackRecord();
    CloseHandle(CreateFileW(inUsePath(oldVersion()).c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The place a removal keeps past the claim's bytes of 1.0's in-use file;
// 0 while it keeps none.
DWORD inUseMark()
{
    WIN32_FILE_ATTRIBUTE_DATA inUse = {};
    GetFileAttributesExW(inUsePath(oldVersion()).c_str(), GetFileExInfoStandard, &inUse);
    return inUse.nFileSizeLow > inUseClaimBytes ? inUse.nFileSizeLow - inUseClaimBytes : 0;
}

// Every reading of the clock moves it on by this many milliseconds.
LONGLONG clockStep;
BOOL WINAPI steppingCounter(LARGE_INTEGER *count)
{
    count->QuadPart = InterlockedExchangeAdd64(&clockMilliseconds, clockStep);
    return TRUE;
}

// The removal's wait for the child's first moments either sees a child that
// is still running (the delay passed) or waits for the real event; the end
// of the start waits for the removal to end, however long it takes.
bool childRunsOn;
DWORD WINAPI scheduleWait(HANDLE handle, DWORD milliseconds)
{
    if (milliseconds == versionRemovalDelayMilliseconds)
        return childRunsOn ? WAIT_TIMEOUT : WaitForSingleObject(handle, INFINITE);
    return WaitForSingleObject(handle, INFINITE);
}

// Runs 2.0's start around a child that ends once the removal began, or at
// once, and prints what is left of 1.0: its files, the mark its in-use file
// keeps, and whether that file is free again.
void startAndReport(bool childRunning, LONGLONG step)
{
    clockStep = step;
    childRunsOn = childRunning;
    versionRemovalCalls.queryPerformanceCounter = steppingCounter;
    versionRemovalCalls.queryPerformanceFrequency = fakeFrequency;
    versionRemovalCalls.waitForSingleObject = scheduleWait;
    holdVersionInUse(newVersion().c_str(), appIdentity, 2);
    startOlderVersionRemoval();
    // A child that runs on ends once the removal let go of 1.0; the bound
    // is only a guard against a removal that never does.
    for (int polls = 0; childRunning && polls < 6000 && inUseMark() == 0 &&
                        GetFileAttributesW(oldVersion().c_str()) != INVALID_FILE_ATTRIBUTES;
         polls++)
        Sleep(10);
    stopOlderVersionRemoval();
    if (GetFileAttributesW(oldVersion().c_str()) == INVALID_FILE_ATTRIBUTES) {
        printf("gone");
        return;
    }
    int left = 0;
    for (const std::wstring &name : oldFiles)
        left += GetFileAttributesW((oldVersion() + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    printf("left %d, mark %lu, in-use file %s", left, inUseMark(),
           heldByTheStart(oldVersion()) == std::string("free") ? "free" : "held");
}

// The child runs on; the clock moves a second at each reading, so the hold
// bound passes after one file.
SCENARIO(removalLetsGoAtTheHoldBound)
{
    makeOldVersion();
    startAndReport(true, 1000);
}

// The child ended at once; the clock moves a millisecond at each reading,
// so the few milliseconds after the end pass after a few files.
SCENARIO(removalStopsAtItsBudgetAfterTheEnd)
{
    makeOldVersion();
    startAndReport(false, 1);
}

// A later start, with time enough, takes up the rest.
SCENARIO(removalTakenUpByALaterStart)
{
    startAndReport(false, 0);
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

// An opening refused while a removal's deletion of the file is pending is
// tried again a few times; one refused for good lets the start go on at
// once without a word, as it always did.
TEST(VersionRemoval, ARefusedInUseFileIsTriedAgainAFewTimesOnly)
{
    ScenarioResult pending = runScenario("inUseFileDeletePending");
    EXPECT_EQ(pending.exitCode, 0u);
    EXPECT_EQ(pending.out, "waited 40, held");
    EXPECT_EQ(pending.err, "");

    ScenarioResult denied = runScenario("inUseFileDeniedForGood");
    EXPECT_EQ(denied.exitCode, 0u);
    EXPECT_EQ(denied.out, "waited 100, missing");
    EXPECT_EQ(denied.err, "");
}

// Past the hold bound a removal lets go of the directory at the next file,
// as it does once the few milliseconds after the child's end have passed,
// and the in-use file's length keeps how far it came (twice the entries
// gone through); the next start goes on from there to the end.
TEST(VersionRemoval, ARemovalStopsAtItsBoundsAndTheNextStartTakesUpTheRest)
{
    int run = 0;
    for (const char *first : {"removalLetsGoAtTheHoldBound", "removalStopsAtItsBudgetAfterTheEnd"}) {
        SCOPED_TRACE(first);
        std::wstring folder = freshTempDirectory(L"version-removal-schedule-" + std::to_wstring(run++));
        SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", folder.c_str());
        ScenarioResult stopped = runScenario(first);
        EXPECT_EQ(stopped.exitCode, 0u);
        EXPECT_EQ(stopped.err, "");
        int left = -1;
        unsigned long mark = 0;
        char inUse[16] = {};
        ASSERT_EQ(sscanf(stopped.out.c_str(), "left %d, mark %lu, in-use file %15s", &left, &mark, inUse), 3)
            << stopped.out;
        EXPECT_GT(left, 0) << stopped.out;
        EXPECT_LT(left, (int)oldFiles.size()) << stopped.out;
        EXPECT_EQ(mark, 2 * (oldFiles.size() - left)) << stopped.out;
        EXPECT_STREQ(inUse, "free");
        ScenarioResult later = runScenario("removalTakenUpByALaterStart");
        EXPECT_EQ(later.out, "gone");
        EXPECT_EQ(later.err, "");
    }
    SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", nullptr);
}

// ---- a file call that fails -----------------------------------------------

namespace {

// The final path whose end names the object one call fails for, and the
// call: its final path cannot be had, or its deletion is refused.
std::wstring failingEnd;
bool failsFor(HANDLE handle)
{
    wchar_t path[1024];
    DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, 0);
    return length > failingEnd.size() && length < 1024 &&
           std::wstring(path + length - failingEnd.size()) == failingEnd;
}

DWORD WINAPI unresolvedFinalPath(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags)
{
    if (failsFor(file)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return GetFinalPathNameByHandleW(file, path, capacity, flags);
}

BOOL WINAPI refusedDeletion(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD bytes)
{
    if (kind == FileDispositionInfo && failsFor(file)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return SetFileInformationByHandle(file, kind, information, bytes);
}

std::wstring environmentText(const wchar_t *name)
{
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(name, value, MAX_PATH);
    return value;
}

// 2.0's start with time enough, one call failing as ONEFILE_FAILING_CALL
// and ONEFILE_FAILING_END say (the end "folder": the folder of versions);
// prints the files of 1.0 left, whether 1.0 is, and whether the start
// still holds its own directory.
SCENARIO(removalWithAFailingCall)
{
    makeOldVersion();
    failingEnd = environmentText(L"ONEFILE_FAILING_END");
    if (failingEnd == L"folder")
        failingEnd = folderOfVersions().substr(folderOfVersions().rfind(L'\\'));
    if (environmentText(L"ONEFILE_FAILING_CALL") == L"final path")
        versionRemovalCalls.getFinalPathNameByHandle = unresolvedFinalPath;
    else
        versionRemovalCalls.setFileInformationByHandle = refusedDeletion;
    clockStep = 0;
    childRunsOn = false;
    versionRemovalCalls.queryPerformanceCounter = steppingCounter;
    versionRemovalCalls.queryPerformanceFrequency = fakeFrequency;
    versionRemovalCalls.waitForSingleObject = scheduleWait;
    holdVersionInUse(newVersion().c_str(), appIdentity, 2);
    startOlderVersionRemoval();
    stopOlderVersionRemoval();
    printf("left");
    for (const std::wstring &name : oldFiles)
        if (GetFileAttributesW((oldVersion() + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES)
            printf(" %ls", name.c_str());
    printf("; 1.0 %s; 2.0 %s", GetFileAttributesW(oldVersion().c_str()) != INVALID_FILE_ATTRIBUTES ? "kept" : "gone",
           heldByTheStart(newVersion()));
}

}  // namespace

// A file whose final path cannot be had is not known to lie in its place,
// and stays, as one whose deletion is refused does; the rest of its version
// goes, and the directory stays with it. Without the folder's own final
// path nothing goes. The start holds its own directory on.
TEST(VersionRemoval, AFailingFileCallOfTheRemovalRemovesNothingItCannotVouchFor)
{
    const struct {
        const wchar_t *call, *end;
        const char *expected;
    } cases[] = {
        {L"final path", L"\\c.txt", "left c.txt; 1.0 kept; 2.0 held"},
        {L"deletion", L"\\c.txt", "left c.txt; 1.0 kept; 2.0 held"},
        {L"final path", L"folder",
         "left tool.exe a.txt b.txt c.txt d.txt e.txt f.txt g.txt h.txt i.txt; 1.0 kept; 2.0 held"},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << run);
        std::wstring folder = freshTempDirectory(L"version-removal-failing-" + std::to_wstring(run++));
        SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", folder.c_str());
        SetEnvironmentVariableW(L"ONEFILE_FAILING_CALL", c.call);
        SetEnvironmentVariableW(L"ONEFILE_FAILING_END", c.end);
        ScenarioResult removal = runScenario("removalWithAFailingCall");
        EXPECT_EQ(removal.exitCode, 0u);
        EXPECT_EQ(removal.out, c.expected);
        EXPECT_EQ(removal.err, "");
    }
    SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", nullptr);
    SetEnvironmentVariableW(L"ONEFILE_FAILING_CALL", nullptr);
    SetEnvironmentVariableW(L"ONEFILE_FAILING_END", nullptr);
}

// ---- a killed start's leftover -------------------------------------------

namespace {

// One spec (after the test's folder and a backslash) and the directories
// beside its start's own: each as a killed start of the application left
// it (files, record, in-use file) at `unpacked` below the folder, and
// whether a later start removes `sibling`, the folder's entry.
struct LeftoverCase {
    const wchar_t *spec;
    struct Sibling {
        const wchar_t *unpacked, *sibling;
        bool goes;
    } siblings[6];
};
// Process ids under Wine are multiples of four: the odd ones are never the
// start's own.
const LeftoverCase leftoverCases[] = {
    {L"x-{PID}",
     {{L"x-7", L"x-7", true},
      {L"X-9", L"X-9", true},  // letter case does not count
      {L"x-07", L"x-07", false},  // no process id has a leading zero
      {L"x-abc", L"x-abc", false},
      {L"y-9", L"y-9", false},
      {L"x-", L"x-", false}}},
    {L"x-{pid}\\app",
     {{L"x-7\\app", L"x-7", true},  // with the directory between
      {L"x-13", L"x-13", false},      // not where that spec unpacks
      {L"x-11\\other", L"x-11", false}}},
    {L"r{RANDOM}.d",
     {{L"rAbC-_012345.d", L"rAbC-_012345.d", true},
      {L"rAbC.d", L"rAbC.d", false},
      {L"rAbC-_0123456.d", L"rAbC-_0123456.d", false}}},
    {L"t-{TIME_US}",
     {{L"t-000123", L"t-000123", true},
      {L"t-12345", L"t-12345", false}}},
    // A ".." after the value: where its siblings unpack is not told.
    {L"x-{PID}\\app\\..\\b",
     {{L"x-7\\b", L"x-7", false}}},
};
const unsigned char leftoverIdentity[16] = {5, 4, 3};

void makeLeftover(const std::wstring &directory)
{
    size_t cut = directory.rfind(L'\\');
    CreateDirectoryW(directory.substr(0, cut).c_str(), nullptr);
    CreateDirectoryW(directory.c_str(), nullptr);
    wcscpy(unpackDirectory, directory.c_str());
    beginUnpackRecord(oldDigest, 1000, leftoverIdentity, 0);
    for (const wchar_t *name : {L"tool.exe", L"a.txt"}) {
        std::wstring path = directory + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        DWORD written = 0;
        WriteFile(file, name, 2, &written, nullptr);
        CloseHandle(file);
        noteEntryInPlace(name, path.c_str());
    }
    commitUnpackRecord();
    CloseHandle(CreateFileW(inUsePath(directory).c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs a later start of the case named by ONEFILE_LEFTOVER_CASE in the
// folder ONEFILE_VERSIONS_FOLDER, with time enough, and prints for each
// sibling whether it went ("+") or stayed ("-").
SCENARIO(leftoversOfKilledStarts)
{
    wchar_t index[16] = {};
    GetEnvironmentVariableW(L"ONEFILE_LEFTOVER_CASE", index, 16);
    const LeftoverCase &c = leftoverCases[_wtoi(index)];
    std::wstring folder = folderOfVersions();
    static std::wstring spec = folder + L"\\" + c.spec;
    for (const LeftoverCase::Sibling &sibling : c.siblings)
        if (sibling.unpacked != nullptr)
            makeLeftover(folder + L"\\" + sibling.unpacked);
    wchar_t expanded[unpackDirectoryCapacity], own[unpackDirectoryCapacity];
    expandPathSpec(expanded, spec.c_str(), unpackDirectoryCapacity);
    GetFullPathNameW(expanded, unpackDirectoryCapacity, own, nullptr);
    clockStep = 0;
    childRunsOn = false;
    versionRemovalCalls.queryPerformanceCounter = steppingCounter;
    versionRemovalCalls.queryPerformanceFrequency = fakeFrequency;
    versionRemovalCalls.waitForSingleObject = scheduleWait;
    holdVersionInUse(own, leftoverIdentity, 0);
    lookForLeftoversOf(spec.c_str());
    startOlderVersionRemoval();
    stopOlderVersionRemoval();
    for (const LeftoverCase::Sibling &sibling : c.siblings)
        if (sibling.unpacked != nullptr)
            printf("%s", GetFileAttributesW((folder + L"\\" + sibling.sibling).c_str()) == INVALID_FILE_ATTRIBUTES
                             ? "+"
                             : "-");
    printf(" own %s", GetFileAttributesW(own) != INVALID_FILE_ATTRIBUTES ? "kept" : "gone");
}

}  // namespace

// A later start removes a sibling of its start's directory only where the
// spec could have made it: the same text around another value of the same
// placeholder, in the form that placeholder's values take, with the rest of
// the path below it the same; and nothing where a ".." after the value
// leaves the siblings unknown.
TEST(VersionRemoval, ALaterStartRemovesOnlyTheDirectoriesItsSpecCouldHaveMadeForOtherStarts)
{
    for (size_t index = 0; index < sizeof leftoverCases / sizeof leftoverCases[0]; index++) {
        const LeftoverCase &c = leftoverCases[index];
        SCOPED_TRACE(testing::Message() << index);
        std::wstring folder = freshTempDirectory(L"leftover-" + std::to_wstring(index));
        SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", folder.c_str());
        SetEnvironmentVariableW(L"ONEFILE_LEFTOVER_CASE", std::to_wstring(index).c_str());
        ScenarioResult later = runScenario("leftoversOfKilledStarts");
        std::string expected;
        for (const LeftoverCase::Sibling &sibling : c.siblings)
            if (sibling.unpacked != nullptr)
                expected += sibling.goes ? "+" : "-";
        EXPECT_EQ(later.exitCode, 0u);
        EXPECT_EQ(later.out, expected + " own kept");
        EXPECT_EQ(later.err, "");
    }
    SetEnvironmentVariableW(L"ONEFILE_VERSIONS_FOLDER", nullptr);
    SetEnvironmentVariableW(L"ONEFILE_LEFTOVER_CASE", nullptr);
}
