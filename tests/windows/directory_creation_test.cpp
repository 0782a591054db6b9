/*
 * Checks how directories are made one by one, for a whole parent path, and how the run keeps track
 * of those it made, without touching the disk. The tests swap entries in the global call tables
 * fileSystemCalls and pathSystemCalls for fakes that answer from a set of names and log every
 * creation attempt. The code under test keeps its state in the global table knownDirectories, so
 * its count has to go back to zero before each independent case. Inputs that end the process run
 * as named scenarios, judged by exit code and output.
 */
#include "payload/directory_creation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "paths/path_system.h"
#include "payload/file_system.h"
#include "self_process.h"

// A file system of names only: a directory can be made when its parent
// exists (a drive always does) and is not read-only, and every call is
// recorded in order.
struct FakeDirectories {
    // Names match unit for unit, so another letter case is another entry. Nothing here tells a
    // plain file from a directory.
    std::set<std::wstring> existing;
    // Blocks creation directly below these names only; a name already in existing is still
    // reported as existing.
    std::set<std::wstring> readOnly;
    std::vector<std::wstring> calls;
    DWORD lastError = 0;
};
// The replaced calls have no context parameter, so they reach the current test's state through
// this pointer. It must be set before the first faked call.
static FakeDirectories *fake;

static std::wstring parentOf(const std::wstring &path)
{
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The order of the checks decides the error: an existing name wins over a read-only parent, and a
// read-only parent over a missing one. With Q: read-only, Q:\a is denied, while Q:\a\b fails
// because Q:\a is missing.
static BOOL WINAPI fakeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    std::wstring text = path;
    // Logged before the outcome is known, so refused attempts count as calls too.
    fake->calls.push_back(text);
    std::wstring parent = parentOf(text);
    bool parentIsDrive = parent.size() == 2 && parent[1] == L':';
    if (fake->existing.count(text))
        fake->lastError = ERROR_ALREADY_EXISTS;
    else if (fake->readOnly.count(parent))
        fake->lastError = ERROR_ACCESS_DENIED;
    else if (!parentIsDrive && !fake->existing.count(parent))
        fake->lastError = ERROR_PATH_NOT_FOUND;
    else {
        fake->existing.insert(text);
        return TRUE;
    }
    return FALSE;
}

// Has to be replaced together with createDirectory, since the real GetLastError knows nothing of
// the fake's failures.
static DWORD WINAPI fakeGetLastError(void)
{
    return fake->lastError;
}

static const wchar_t fakeHome[] = L"Q:\\home\\user";

static HRESULT WINAPI fakeFolderPath(HWND, int, HANDLE, DWORD, LPWSTR path)
{
    wcscpy(path, fakeHome);
    return S_OK;
}

static HRESULT WINAPI failingFolderPath(HWND, int, HANDLE, DWORD, LPWSTR)
{
    return E_FAIL;
}

// Every test starts a fresh run: an empty table (the old copies are simply
// dropped), the fake directories, and {HOME} at a fixed place.
class DirectoryCreation : public testing::Test {
protected:
    FakeDirectories directories;

    void SetUp() override
    {
        knownDirectoryCount = 0;
        fake = &directories;
        fileSystemCalls.createDirectory = fakeCreateDirectory;
        fileSystemCalls.getLastError = fakeGetLastError;
        pathSystemCalls.getFolderPath = fakeFolderPath;
    }
    // Restoring the whole tables also undoes a call that a test body replaced midway.
    void TearDown() override
    {
        fileSystemCalls = systemFileSystemCalls;
        pathSystemCalls = systemPathCalls;
        knownDirectoryCount = 0;
        fake = nullptr;
    }
    // Reads only up to the count, so entries left behind by an earlier run don't show.
    std::vector<std::wstring> table() const
    {
        return std::vector<std::wstring>(knownDirectories, knownDirectories + knownDirectoryCount);
    }
};

// Both lib and root fail at first because their parents are missing. Making .vexa succeeds, as app
// exists, and root and lib are then tried again: five calls. The walk stops there, so app is
// neither asked for nor remembered.
TEST_F(DirectoryCreation, WalksUpToTheFirstLevelThatCanBeMadeThenCreatesTheRestTopDown)
{
    directories.existing = {L"D:\\Tools", L"D:\\Tools\\app"};
    const std::wstring root = L"D:\\Tools\\app\\.vexa\\runtime-1.0.12";
    ensureParentDirectories((root + L"\\lib\\x.dll").c_str());
    EXPECT_EQ(directories.calls, (std::vector<std::wstring>{root + L"\\lib", root, L"D:\\Tools\\app\\.vexa", root,
                                                            root + L"\\lib"}));
    EXPECT_EQ(table(), (std::vector<std::wstring>{fakeHome, L"D:\\Tools\\app\\.vexa", root, root + L"\\lib"}));

    directories.calls.clear();
    ensureParentDirectories((root + L"\\lib\\y.dll").c_str());
    ensureParentDirectories((root + L"\\z.dll").c_str());
    EXPECT_TRUE(directories.calls.empty()) << "known directories go to the system again";
}

// Where nothing can be made the walk goes up to the drive, which is never
// passed to the system, and tries each level again on the way down.
TEST_F(DirectoryCreation, ANothingCanBeMadeWalkStopsAtTheDriveAndRemembersNothing)
{
    directories.readOnly = {L"Q:"};
    ensureParentDirectories(L"Q:\\a\\b\\file");
    EXPECT_EQ(directories.calls, (std::vector<std::wstring>{L"Q:\\a\\b", L"Q:\\a", L"Q:\\a", L"Q:\\a\\b"}));
    EXPECT_EQ(table(), (std::vector<std::wstring>{fakeHome}));
}

// Home is not in existing, so passing it to the system would show up as a call. The walk finds it
// in the table instead, and the level below is tried once on the way up and once on the way down.
TEST_F(DirectoryCreation, TheHomeDirectoryEndsTheWalkWithoutAnySystemCall)
{
    directories.readOnly = {fakeHome};
    ensureParentDirectories(L"Q:\\home\\user\\new\\file");
    EXPECT_EQ(directories.calls, (std::vector<std::wstring>{L"Q:\\home\\user\\new", L"Q:\\home\\user\\new"}));

    directories.calls.clear();
    EXPECT_TRUE(ensureDirectory(fakeHome));
    EXPECT_TRUE(directories.calls.empty());
}

TEST_F(DirectoryCreation, TheTableIsSeededOnceWithHomeAtTheFirstCall)
{
    EXPECT_EQ(knownDirectoryCount, 0);
    // A drive needs no table entry, yet even this call seeds the table first.
    EXPECT_TRUE(ensureDirectory(L"C:"));
    EXPECT_EQ(table(), (std::vector<std::wstring>{fakeHome}));
    pathSystemCalls.getFolderPath = failingFolderPath;  // a second seeding would fail now
    EXPECT_TRUE(ensureDirectory(L"C:"));
    EXPECT_EQ(table(), (std::vector<std::wstring>{fakeHome}));
}

struct SingleDirectoryCase {
    const char *what;
    const wchar_t *path;
    bool result;
    bool systemAsked;
    bool remembered;
};

// ERROR_ALREADY_EXISTS counts as success and is remembered, even for a plain file. Table lookup is
// case-sensitive, so home in other letters costs a system call and gets its own entry.
TEST_F(DirectoryCreation, OneDirectoryIsFoundCreatedOrRefusedAsTheSystemAnswers)
{
    static const SingleDirectoryCase cases[] = {
        {"a drive", L"C:", true, false, false},
        {"three units, colon second", L"C:x", false, true, false},
        {"home, unit for unit", L"Q:\\home\\user", true, false, false},
        {"home in other letter case", L"Q:\\HOME\\user", true, true, true},
        {"a plain file of that name", L"Q:\\home\\user\\file.txt", true, true, true},
        {"made anew", L"Q:\\home\\user\\new", true, true, true},
        {"parent missing", L"Q:\\home\\user\\gone\\new", false, true, false},
        {"parent read-only", L"Q:\\locked\\new", false, true, false},
    };
    for (const SingleDirectoryCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh table and fresh names, because a path made or remembered by one
        // row would change the calls of the next.
        knownDirectoryCount = 0;
        directories.existing = {L"Q:\\HOME\\user", L"Q:\\home\\user", L"Q:\\home\\user\\file.txt", L"Q:\\locked"};
        directories.readOnly = {L"Q:\\locked"};
        directories.calls.clear();
        EXPECT_EQ(ensureDirectory(c.path), c.result);
        EXPECT_EQ(directories.calls.size(), c.systemAsked ? 1u : 0u);
        std::vector<std::wstring> expected = {fakeHome};
        if (c.remembered)
            expected.push_back(c.path);
        EXPECT_EQ(table(), expected);
    }
}

TEST_F(DirectoryCreation, AFullTableStillCreatesButAsksTheSystemEveryTime)
{
    // Starts at 1 because the first call also puts home in slot 0. The last index, 1023, therefore
    // lands in the last of 1024 slots.
    for (int index = 1; index < knownDirectoriesCapacity; index++)
        ASSERT_TRUE(ensureDirectory((L"Q:\\d" + std::to_wstring(index)).c_str()));
    ASSERT_EQ(knownDirectoryCount, knownDirectoriesCapacity);
    EXPECT_EQ(std::wstring(knownDirectories[knownDirectoriesCapacity - 1]), L"Q:\\d1023");

    directories.calls.clear();
    EXPECT_TRUE(ensureDirectory(L"Q:\\extra"));
    EXPECT_TRUE(ensureDirectory(L"Q:\\extra"));
    EXPECT_TRUE(ensureDirectory(L"Q:\\d1023"));
    // The second request for extra finds it existing but still reaches the system, as there was no
    // slot for it; d1023 is answered from the table.
    EXPECT_EQ(directories.calls, (std::vector<std::wstring>{L"Q:\\extra", L"Q:\\extra"}));
    EXPECT_EQ(knownDirectoryCount, knownDirectoriesCapacity);
}

// A directory the run made vouches for everything below it; one it found
// already there, a name that only begins like it, another letter case, or a
// table set back for a new run does not.
TEST_F(DirectoryCreation, OnlyWhatLiesInADirectoryThisRunMadeCountsAsMade)
{
    directories.existing = {L"D:\\app"};
    ASSERT_TRUE(ensureDirectory(L"D:\\app"));
    // Makes lib and then sub. The path other\y.dll below counts as made although other never was,
    // because lib vouches for it; library fails because a match must end at a separator or at the
    // end of the path.
    ensureParentDirectories(L"D:\\app\\lib\\sub\\x.dll");
    const struct {
        const wchar_t *path;
        bool made;
    } cases[] = {
        {L"D:\\app\\lib", true},
        {L"D:\\app\\lib\\sub\\x.dll", true},
        {L"D:\\app\\lib\\other\\y.dll", true},
        {L"D:\\app", false},
        {L"D:\\app\\z.dll", false},
        {L"D:\\app\\library\\x.dll", false},
        {L"D:\\app\\LIB\\x.dll", false},
        {L"D:", false},
        {fakeHome, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(liesInDirectoryMadeThisRun(c.path), c.made) << std::string(c.path, c.path + wcslen(c.path));
    knownDirectoryCount = 0;
    EXPECT_FALSE(liesInDirectoryMadeThisRun(L"D:\\app\\lib")) << "a new run";
}

struct ParentCase {
    const char *what;
    const wchar_t *path;
    std::vector<std::wstring> calls;
};

TEST_F(DirectoryCreation, OnlyABackslashAfterTheFirstUnitSeparatesLevels)
{
    const ParentCase cases[] = {
        {"no backslash", L"file", {}},
        {"backslash only in the first unit", L"\\file", {}},
        {"forward slashes", L"Q:/a/b/file", {}},
        {"forward slashes inside a level", L"Q:\\a/b\\file", {L"Q:\\a/b"}},
        {"doubled backslash", L"Q:\\a\\\\file", {L"Q:\\a\\", L"Q:\\a", L"Q:\\a\\"}},
    };
    for (const ParentCase &c : cases) {
        SCOPED_TRACE(c.what);
        knownDirectoryCount = 0;
        directories.existing.clear();
        directories.calls.clear();
        ensureParentDirectories(c.path);
        EXPECT_EQ(directories.calls, c.calls);
    }
}

// Deep paths where nothing exists walk every level; the walk must not need
// room per level beyond what the thread has.
TEST_F(DirectoryCreation, TheLongestPathWalksEveryLevelBothWays)
{
    std::wstring path = L"Q:";
    while (path.size() + 2 <= 4095)
        path += L"\\a";
    // The loop stops at 4094 units, so one more letter brings the path to exactly 4095, the
    // longest length accepted.
    path.resize(4095, L'a');
    directories.readOnly = {L"Q:"};
    ensureParentDirectories(path.c_str());
    // The last backslash precedes the file name and adds no level. That leaves 2045 levels, each
    // refused once going up and once coming down: 4090 calls.
    size_t levels = std::count(path.begin() + 1, path.end(), L'\\') - 1;
    EXPECT_EQ(directories.calls.size(), 2 * levels);
}

SCENARIO(directoryPathTooLong)
{
    FakeDirectories directories;
    fake = &directories;
    fileSystemCalls.createDirectory = fakeCreateDirectory;
    fileSystemCalls.getLastError = fakeGetLastError;
    // Three units plus 4093 make 4096, one more than the longest path accepted.
    std::wstring path = L"Q:\\" + std::wstring(4093, L'a');
    ensureParentDirectories(path.c_str());
}

SCENARIO(homeCannotBeExpanded)
{
    FakeDirectories directories;
    fake = &directories;
    fileSystemCalls.createDirectory = fakeCreateDirectory;
    fileSystemCalls.getLastError = fakeGetLastError;
    pathSystemCalls.getFolderPath = failingFolderPath;
    // The path has nothing to do with home; seeding the table on first use is enough to need the
    // expansion.
    ensureParentDirectories(L"Q:\\a\\file");
}

TEST(DirectoryCreationEnd, APathBeyondTheBoundAborts)
{
    ScenarioResult result = runScenario("directoryPathTooLong");
    // The C runtime's abort ends a process with exit code 3. This case must also print nothing,
    // unlike the failed home expansion.
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.out + result.err, "");
}

TEST(DirectoryCreationEnd, AHomeThatCannotBeExpandedAbortsWithTheSpecMessage)
{
    ScenarioResult result = runScenario("homeCannotBeExpanded");
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{HOME}'.\r\n");
}
