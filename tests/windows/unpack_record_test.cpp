// The quick check's record check with many entries, in this process: a real
// record file made here, and the file system's answers for the entries from
// the file-call table, so that a test chooses what each file shows, counts
// every query and sees which thread made it. The fakes are called from the
// check's threads at once: they only read what the test set up before, and
// count with atomics or under a lock.
#include "payload/quick_check.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "payload/extraction.h"
#include "payload/directory_claim.h"
#include "payload/file_system.h"
#include "payload/older_version_record.h"
#include "payload/record_format.h"
#include "payload/unpack_directory.h"
#include "fresh_directory.h"

namespace {

// ---- records made here ----------------------------------------------------

struct Facts {
    std::wstring name;
    uint32_t attributes;
    uint64_t size, creationTime, lastWriteTime;
};

void put(std::string &out, uint64_t value, int count)
{
    for (int index = 0; index < count; index++)
        out.push_back((char)(value >> (8 * index)));
}

const char digestByte = 'D';
const uint64_t payloadLength = 123456;

std::string header(char digest = digestByte, uint64_t length = payloadLength)
{
    std::string out = "onefile-record:3" + std::string(16, digest);
    put(out, length, 8);
    put(out, 0, 8);
    out += std::string(16, '\0');
    put(out, 0, 2);  // the folder and directory it was written for: none
    return out;
}

std::string entryBytes(const Facts &facts, size_t unitsShown = 0)
{
    std::string out;
    put(out, unitsShown != 0 ? unitsShown : facts.name.size(), 2);
    for (wchar_t unit : facts.name)
        put(out, unit, 2);
    put(out, facts.attributes, 4);
    put(out, facts.size, 8);
    put(out, facts.creationTime, 8);
    put(out, facts.lastWriteTime, 8);
    return out;
}

// Closes `body` (header and entries) with the trailer, its CRC right.
std::string sealed(const std::string &body, uint32_t count)
{
    std::string out = body;
    put(out, 0, 2);
    put(out, count, 4);
    put(out, crc32(0, (const Bytef *)out.data(), (uInt)out.size()), 4);
    return out;
}

std::string recordOf(const std::vector<Facts> &entries)
{
    std::string body = header();
    for (const Facts &facts : entries)
        body += entryBytes(facts);
    return sealed(body, (uint32_t)entries.size());
}

// `count` entries in 23 directories, each with facts of its own.
std::vector<Facts> manyEntries(size_t count)
{
    std::vector<Facts> entries;
    for (size_t index = 0; index < count; index++) {
        std::wstring name = index == 0 ? L"app.exe"
                                       : L"lib\\d" + std::to_wstring(index % 23) + L"\\module-" +
                                             std::to_wstring(index) + L".js";
        entries.push_back({name, FILE_ATTRIBUTE_NORMAL, 1000 + index, 0x01d0000000000000ull + index * 7,
                           0x01d0000000000000ull + index * 11});
    }
    return entries;
}

// ---- the file system the check sees ---------------------------------------

// What each path shows; set before a check, only read during it.
std::map<std::wstring, WIN32_FILE_ATTRIBUTE_DATA> shown;
std::map<std::wstring, size_t> indexOfPath;

std::atomic<int> queries;
std::mutex threadsLock;
std::set<DWORD> askingThreads;
std::vector<int> timesAsked;  // per entry, under threadsLock

// Each thread's first query waits until this many threads have asked, so a
// test can see every share run on a thread of its own (0: no wait).
size_t threadsToMeet;
HANDLE allMet;

// Queries of the shares other than `differingShare` wait until the query
// about `differingPath` is done, so that a test can count what runs after a
// difference (empty path: no wait).
std::wstring differingPath;
size_t differingShare, shareCountSeen;
HANDLE differenceAsked;
std::atomic<int> queriesAfterDifference;

// Waits above that ran out: the check did not run its shares side by side.
std::atomic<int> waitsGivenUp;

WIN32_FILE_ATTRIBUTE_DATA dataOf(const Facts &facts)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    data.dwFileAttributes = facts.attributes | FILE_ATTRIBUTE_ARCHIVE;
    data.nFileSizeLow = (DWORD)facts.size;
    data.nFileSizeHigh = (DWORD)(facts.size >> 32);
    data.ftCreationTime = {(DWORD)facts.creationTime, (DWORD)(facts.creationTime >> 32)};
    data.ftLastWriteTime = {(DWORD)facts.lastWriteTime, (DWORD)(facts.lastWriteTime >> 32)};
    return data;
}

void noteAsker(const std::wstring &path)
{
    std::lock_guard<std::mutex> hold(threadsLock);
    bool fresh = askingThreads.insert(GetCurrentThreadId()).second;
    auto found = indexOfPath.find(path);
    if (found != indexOfPath.end())
        timesAsked[found->second]++;
    if (fresh && threadsToMeet != 0 && askingThreads.size() == threadsToMeet)
        SetEvent(allMet);
}

BOOL WINAPI fakeFacts(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID information)
{
    queries++;
    std::wstring text(path);
    bool first;
    {
        std::lock_guard<std::mutex> hold(threadsLock);
        first = askingThreads.count(GetCurrentThreadId()) == 0;
    }
    noteAsker(text);
    // Generous bounds: they end a broken run instead of hanging it (after
    // one wait runs out none waits again), and a sound one never comes near
    // them.
    if (first && threadsToMeet != 0 && waitsGivenUp == 0 && WaitForSingleObject(allMet, 60000) != WAIT_OBJECT_0)
        waitsGivenUp++;
    if (!differingPath.empty()) {
        auto found = indexOfPath.find(text);
        size_t share = found == indexOfPath.end() ? 0 : found->second % shareCountSeen;
        if (text == differingPath) {
            SetEvent(differenceAsked);
        } else if (share != differingShare) {
            if (waitsGivenUp == 0 && WaitForSingleObject(differenceAsked, 60000) != WAIT_OBJECT_0)
                waitsGivenUp++;
            queriesAfterDifference++;
        }
    }
    auto found = shown.find(text);
    if (found == shown.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    *(WIN32_FILE_ATTRIBUTE_DATA *)information = found->second;
    return TRUE;
}

std::atomic<int> threadsCreated, threadsRefused;
int refuseFromThread = -1;  // the first creation (counted from 0) refused; -1: none

HANDLE WINAPI countedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                  LPVOID argument, DWORD flags, LPDWORD threadId)
{
    int number = threadsCreated++;
    if (refuseFromThread >= 0 && number >= refuseFromThread) {
        threadsRefused++;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return systemRecordCheckCalls.createThread(security, stackBytes, start, argument, flags, threadId);
}

DWORD_PTR processorsMask;  // 0: the process's own

BOOL WINAPI maskedAffinity(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask)
{
    BOOL got = systemRecordCheckCalls.getProcessAffinityMask(process, processMask, systemMask);
    if (processorsMask != 0)
        *processMask = processorsMask;
    return got;
}

const wchar_t sentinelTarget[] = L"C:\\left\\as\\it\\was.exe";

class UnpackRecordCheck : public testing::Test {
protected:
    std::wstring directory;

    void SetUp() override
    {
        directory = freshTempDirectory(L"unpack-record");
        wcscpy(unpackDirectory, directory.c_str());
        fileSystemCalls.getFileAttributesEx = fakeFacts;
        recordCheckCalls = {countedCreateThread, maskedAffinity};
        allMet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        differenceAsked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        fileSystemCalls = systemFileSystemCalls;
        recordCheckCalls = systemRecordCheckCalls;
        DeleteFileW(recordPath().c_str());
        DeleteFileW((directory + L"\\other-record").c_str());
        RemoveDirectoryW(directory.c_str());
        CloseHandle(allMet);
        CloseHandle(differenceAsked);
        threadsToMeet = 0;
        differingPath.clear();
        refuseFromThread = -1;
        processorsMask = 0;
    }

    std::wstring recordPath() const { return directory + L"\\.onefile-record"; }

    std::wstring pathOf(const Facts &facts) const { return directory + L"\\" + facts.name; }

    void writeRecord(const std::string &bytes, const std::wstring &path = L"")
    {
        FILE *out = _wfopen((path.empty() ? recordPath() : path).c_str(), L"wb");
        ASSERT_NE(out, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }

    // The files show `entries`, the record says `entries` too.
    void showAndRecord(const std::vector<Facts> &entries)
    {
        showOnly(entries);
        writeRecord(recordOf(entries));
    }

    void showOnly(const std::vector<Facts> &entries)
    {
        shown.clear();
        indexOfPath.clear();
        for (size_t index = 0; index < entries.size(); index++) {
            shown[pathOf(entries[index])] = dataOf(entries[index]);
            indexOfPath[pathOf(entries[index])] = index;
        }
    }

    bool check()
    {
        queries = 0;
        queriesAfterDifference = 0;
        waitsGivenUp = 0;
        threadsCreated = threadsRefused = 0;
        askingThreads.clear();
        timesAsked.assign(indexOfPath.size(), 0);
        ResetEvent(allMet);
        ResetEvent(differenceAsked);
        wcscpy(launchTarget, sentinelTarget);
        unsigned char digest[payloadDigestBytes];
        memset(digest, digestByte, sizeof digest);
        return unpackRecordHolds(digest, payloadLength, launchTarget);
    }

    bool everyEntryAskedOnce() const
    {
        for (int times : timesAsked)
            if (times != 1)
                return false;
        return true;
    }
};

}  // namespace

TEST_F(UnpackRecordCheck, ManyEntriesAreSharedOutOverThreadsAsTheirNumberAndTheProcessorsAllow)
{
    struct {
        size_t entries;
        DWORD_PTR processors;  // 0: the process's own (this machine has at least 4)
        size_t threads;        // this one included
    } cases[] = {
        {8191, 0, 1}, {8192, 0, 4}, {9000, 0x1, 1}, {9000, 0x5, 2}, {9000, 0x70, 3},
    };
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    ASSERT_GE(system.dwNumberOfProcessors, 4u) << "these cases need four processors";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, processor mask " + std::to_string(c.processors));
        std::vector<Facts> entries = manyEntries(c.entries);
        showAndRecord(entries);
        processorsMask = c.processors;
        threadsToMeet = c.threads > 1 ? c.threads : 0;
        EXPECT_TRUE(check());
        EXPECT_EQ(std::wstring(launchTarget), pathOf(entries[0]));
        EXPECT_TRUE(everyEntryAskedOnce());
        EXPECT_EQ(queries, (int)c.entries);
        EXPECT_EQ(askingThreads.size(), c.threads);
        EXPECT_EQ(threadsCreated, (int)c.threads - 1);
        EXPECT_EQ(waitsGivenUp, 0);
    }
}

TEST_F(UnpackRecordCheck, AnyOneFileThatDiffersOrIsMissingInAnyShareFailsTheCheck)
{
    const size_t count = 8192;  // four shares of 2,048
    std::vector<Facts> entries = manyEntries(count);
    std::string record = recordOf(entries);
    struct {
        const char *what;
        void (*change)(Facts &);
    } kinds[] = {
        {"size", [](Facts &f) { f.size++; }},
        {"last-write time", [](Facts &f) { f.lastWriteTime++; }},
        {"creation time", [](Facts &f) { f.creationTime--; }},
        {"hidden attribute", [](Facts &f) { f.attributes |= FILE_ATTRIBUTE_HIDDEN; }},
        {"missing", nullptr},
    };
    // The first entry (this thread's share), the first of each other share,
    // the middle, and the last two (the last shares' ends).
    for (size_t position : {(size_t)0, (size_t)1, (size_t)2, (size_t)3, count / 2 + 1, count - 2, count - 1})
        for (const auto &kind : kinds) {
            SCOPED_TRACE(std::string(kind.what) + " of entry " + std::to_string(position));
            std::vector<Facts> onDisk = entries;
            showOnly(onDisk);
            if (kind.change != nullptr) {
                kind.change(onDisk[position]);
                shown[pathOf(onDisk[position])] = dataOf(onDisk[position]);
            } else {
                shown.erase(pathOf(onDisk[position]));
            }
            writeRecord(record);
            EXPECT_FALSE(check());
            EXPECT_EQ(std::wstring(launchTarget), sentinelTarget);
        }
    // The archive bit alone is no difference.
    showOnly(entries);
    shown[pathOf(entries[count - 1])].dwFileAttributes &= ~(DWORD)FILE_ATTRIBUTE_ARCHIVE;
    EXPECT_TRUE(check());
}

TEST_F(UnpackRecordCheck, TheFirstDifferenceStopsEveryOtherShareAtItsNextEntry)
{
    const size_t count = 8192;
    std::vector<Facts> entries = manyEntries(count);
    for (size_t position : {(size_t)0, (size_t)402, count - 1}) {
        SCOPED_TRACE(position);
        showAndRecord(entries);
        shown[pathOf(entries[position])].nFileSizeLow ^= 1;
        differingPath = pathOf(entries[position]);
        shareCountSeen = 4;
        differingShare = position % 4;
        threadsToMeet = 0;
        EXPECT_FALSE(check());
        EXPECT_EQ(waitsGivenUp, 0);
        // The other shares wait at their first query until the difference
        // is asked about, then run only in the moment before its share
        // marks it (a query or two each here); without the stop they would
        // ask 6,000 more.
        EXPECT_LT(queriesAfterDifference, (int)count / 4);
        EXPECT_GE(queries, (int)(position / 4 + 1));
    }
}

TEST_F(UnpackRecordCheck, ADamagedOrForeignRecordCostsNoFileQueryWhereverItsFaultLies)
{
    const size_t count = 3000;  // about 200 KiB: faults well past the first 64 KiB read
    std::vector<Facts> entries = manyEntries(count);
    showOnly(entries);
    std::string whole = recordOf(entries);
    ASSERT_GT(whole.size(), 3u * 65536);
    std::string body = header();
    for (size_t index = 0; index + 1 < count; index++)
        body += entryBytes(entries[index]);
    auto withLast = [&](const std::string &last) { return sealed(body + last, (uint32_t)count); };
    Facts climbing = entries[count - 1];
    climbing.name = L"lib\\..\\..\\outside.js";
    Facts forbidden = entries[count - 1];
    forbidden.name = L"lib\\d1\\a:stream";
    Facts reserved = entries[count - 1];
    reserved.name = L".onefile-record";
    std::string flipped = whole;
    flipped[whole.size() - 40] ^= 0x04;
    std::string middleFlipped = whole;
    middleFlipped[whole.size() / 2] ^= 0x10;
    std::string countOff = sealed(body + entryBytes(entries[count - 1]), (uint32_t)count + 1);
    std::string trailerEarly = sealed(body, (uint32_t)count - 1) + entryBytes(entries[count - 1]);
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"a byte of the last entry flipped", flipped},
        {"a byte in the middle flipped", middleFlipped},
        {"the last name climbs out (its CRC right)", withLast(entryBytes(climbing))},
        {"the last name has a colon (its CRC right)", withLast(entryBytes(forbidden))},
        {"the last name is the record's own (its CRC right)", withLast(entryBytes(reserved))},
        {"the last name's count past the longest name", withLast(entryBytes(entries[count - 1], 1024))},
        {"a count that is off", countOff},
        {"bytes after the trailer", trailerEarly},
        {"a byte after the trailer", whole + "x"},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"cut before the trailer", body},
        {"cut in the trailer", whole.substr(0, whole.size() - 3)},
        {"another payload's digest", sealed(header('E') + body.substr(header().size()), (uint32_t)count - 1)},
        {"another payload length", sealed(header(digestByte, payloadLength + 1) + body.substr(header().size()),
                                          (uint32_t)count - 1)},
        {"another format", "onefile-record:1" + whole.substr(16)},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeRecord(c.bytes);
        EXPECT_FALSE(check());
        EXPECT_EQ(queries, 0);
        EXPECT_EQ(threadsCreated, 0);
        EXPECT_EQ(std::wstring(launchTarget), sentinelTarget);
    }
    DeleteFileW(recordPath().c_str());
    EXPECT_FALSE(check());
    EXPECT_EQ(queries, 0);
    // And the whole record holds, so each case failed on its own fault.
    writeRecord(whole);
    EXPECT_TRUE(check());
}

TEST_F(UnpackRecordCheck, SharesWhoseThreadsCannotBeCreatedAreDoneOnThisThread)
{
    const size_t count = 8192;
    std::vector<Facts> entries = manyEntries(count);
    for (int refusedFrom : {0, 1, 2}) {
        SCOPED_TRACE("threads refused from the creation numbered " + std::to_string(refusedFrom));
        showAndRecord(entries);
        refuseFromThread = refusedFrom;
        EXPECT_TRUE(check());
        EXPECT_EQ(std::wstring(launchTarget), pathOf(entries[0]));
        EXPECT_TRUE(everyEntryAskedOnce());
        // A refused creation is the last one tried (a later one is tried
        // only while a share is left, so this thread may finish first).
        EXPECT_LE(threadsCreated, refusedFrom + 1);
        EXPECT_LE(threadsRefused, 1);
        EXPECT_LE(askingThreads.size(), (size_t)refusedFrom + 1);
        if (refusedFrom == 0) {
            EXPECT_EQ(threadsRefused, 1);
            EXPECT_EQ(askingThreads, std::set<DWORD>{GetCurrentThreadId()});
        }
        // A difference in any share is still found.
        for (size_t position : {(size_t)1, (size_t)2, (size_t)3, count - 1}) {
            SCOPED_TRACE(position);
            shown[pathOf(entries[position])].ftLastWriteTime.dwLowDateTime ^= 1;
            EXPECT_FALSE(check());
            shown[pathOf(entries[position])] = dataOf(entries[position]);
        }
    }
}

namespace {

// From the first query on, the record's name leads to `replacement`, as
// after a launcher of another session renamed its record over this one:
// what is opened by that name then is the other record, while a handle
// opened before still reads the first. Wine refuses that rename while the
// record is open here, Windows does not, so the name's move is played
// through the file-call table.
std::wstring replacement, replacedRecord;
std::atomic<bool> renamed;
std::atomic<int> recordOpens;

BOOL WINAPI renamingFacts(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    renamed = true;
    return fakeFacts(path, level, information);
}

HANDLE WINAPI renamedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    bool record = replacedRecord == path;
    if (record)
        recordOpens++;
    return systemFileSystemCalls.createFile(record && renamed ? replacement.c_str() : path, access, share, security,
                                            disposition, flags, templateFile);
}

}  // namespace

TEST_F(UnpackRecordCheck, ARecordRenamedOverThisOneDuringTheCheckIsNeverMixedIn)
{
    const size_t count = 8192;  // four shares, each reading about 690 KB in eleven pieces
    std::vector<Facts> entries = manyEntries(count);
    // Every entry but the first share's is recorded off by a second in one
    // record, and right in the other: a share that read the other record
    // would come to the other answer.
    std::vector<Facts> off = entries;
    for (size_t index = 0; index < count; index++)
        if (index % 4 != 0)
            off[index].lastWriteTime += 10000000;
    replacement = directory + L"\\other-record";
    replacedRecord = recordPath();
    fileSystemCalls.getFileAttributesEx = renamingFacts;
    fileSystemCalls.createFile = renamedCreateFile;
    struct {
        const char *what;
        const std::vector<Facts> &checked, &renamedOver;
        bool holds;
    } cases[] = {
        {"a true record, a false one renamed over it", entries, off, true},
        {"a false record, a true one renamed over it", off, entries, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        showOnly(entries);
        writeRecord(recordOf(c.checked));
        writeRecord(recordOf(c.renamedOver), replacement);
        renamed = false;
        recordOpens = 0;
        EXPECT_EQ(check(), c.holds);
        EXPECT_EQ(recordOpens, 1);
        EXPECT_EQ(std::wstring(launchTarget), c.holds ? pathOf(entries[0]) : sentinelTarget);
    }
}

// ---- whose directory it is ---------------------------------------------------

namespace {

const std::string ownIdentity(16, 'O'), otherIdentity(16, 'X');

std::string claimOf(const std::string &identity)
{
    return "onefile-in-use:1" + identity;
}

// The first bytes of a record of `magic`'s format naming `identity`: all a
// claim reads of it.
std::string recordHeaderNaming(const std::string &magic, const std::string &identity)
{
    std::string out = magic + std::string(16, digestByte);
    put(out, payloadLength, 8);
    put(out, 1, 8);
    return out + identity;
}

BOOL WINAPI failingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

std::string contentsOf(const std::wstring &path)
{
    FILE *in = _wfopen(path.c_str(), L"rb");
    if (in == nullptr)
        return "(missing)";
    std::string bytes;
    char buffer[256];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, count);
    fclose(in);
    return bytes;
}

void writeBytes(const std::wstring &path, const std::string &bytes)
{
    FILE *out = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

}  // namespace

// A start's claim of its directory: an in-use file that names this
// application, or none, makes it this one's (and then names it, whatever
// was there, beside the handles that hold the file); one whole claim of
// another application, or a record of another's beside an unclaimed file,
// makes it another's. A file that cannot be read or is missing leaves the
// start as it was before any claim.
TEST(UnpackDirectoryClaim, TheInUseFileOrTheRecordTellsWhoseTheDirectoryIs)
{
    struct {
        const char *name;
        const char *inUse;  // null: no in-use file
        std::string inUseBytes, recordBytes;
        bool readFails, own;
        std::string after;  // the in-use file afterwards
    } cases[] = {
        {"unclaimed", "", "", "", false, true, claimOf(ownIdentity)},
        {"claimed by this one", "", claimOf(ownIdentity), "", false, true, claimOf(ownIdentity)},
        {"claimed by another", "", claimOf(otherIdentity), "", false, false, claimOf(otherIdentity)},
        {"a claim cut short", "", claimOf(otherIdentity).substr(0, 20), "", false, true, claimOf(ownIdentity)},
        {"another's claim with a removal's place after it", "", claimOf(otherIdentity) + "x", "", false, false,
         claimOf(otherIdentity) + "x"},
        {"this one's claim with a removal's place after it", "", claimOf(ownIdentity) + "xy", "", false, true,
         claimOf(ownIdentity) + "xy"},
        {"unclaimed, the record another's", "", "", recordHeaderNaming("onefile-record:3", otherIdentity), false,
         false, ""},
        {"unclaimed, an earlier format's record another's", "", "",
         recordHeaderNaming("onefile-record:2", otherIdentity), false, false, ""},
        {"unclaimed, the record naming none", "", "", recordHeaderNaming("onefile-record:3", std::string(16, '\0')),
         false, true, claimOf(ownIdentity)},
        {"unclaimed, the record this one's", "", "", recordHeaderNaming("onefile-record:3", ownIdentity), false,
         true, claimOf(ownIdentity)},
        {"no in-use file", nullptr, "", "", false, true, "(missing)"},
        {"an in-use file that cannot be read", "", claimOf(otherIdentity), "", true, true, claimOf(otherIdentity)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring directory = freshTempDirectory(L"claim");
        wcscpy(unpackDirectory, directory.c_str());
        std::wstring inUse = directory + L"\\.onefile-in-use", record = directory + L"\\.onefile-record";
        if (c.inUse != nullptr)
            writeBytes(inUse, c.inUseBytes);
        if (!c.recordBytes.empty())
            writeBytes(record, c.recordBytes);
        // Held as a launcher of the version holds it while the claim is read.
        HANDLE held = CreateFileW(inUse.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.readFails)
            fileSystemCalls.readFile = failingRead;
        EXPECT_EQ(claimUnpackDirectory((const unsigned char *)ownIdentity.data()), c.own);
        fileSystemCalls = systemFileSystemCalls;
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(contentsOf(inUse), c.after);
        DeleteFileW(inUse.c_str());
        DeleteFileW(record.c_str());
        RemoveDirectoryW(directory.c_str());
    }
}

namespace {

// A whole record of one file for `identity` and version order 1, naming
// `place` (its folder and directory) as the directory it was written for.
std::string olderRecordNaming(const std::string &identity, const std::wstring &place)
{
    std::string body = "onefile-record:3" + std::string(16, digestByte);
    put(body, payloadLength, 8);
    put(body, 1, 8);
    body += identity;
    put(body, place.size(), 2);
    for (wchar_t unit : place)
        put(body, unit, 2);
    body += entryBytes({L"app.exe", FILE_ATTRIBUTE_NORMAL, 3, 1, 2});
    return sealed(body, 1);
}

}  // namespace

// Only a whole record of this application's older version, lying where it
// says it was written, opens for its removal; an identity of zeros names no
// application, so not even a start that carries zeros takes such a record.
TEST(OlderVersionRecord, OnlyThisApplicationsOlderVersionInItsOwnPlaceOpens)
{
    const std::string zeros(16, '\0');
    struct {
        const char *name;
        std::string recordIdentity, ownIdentity;
        std::wstring place;
        uint64_t ownOrder;
        bool opens;
    } cases[] = {
        {"this application's older version", ownIdentity, ownIdentity, L"App-1\\1.0", 2, true},
        {"another application's", otherIdentity, ownIdentity, L"App-1\\1.0", 2, false},
        {"the same version", ownIdentity, ownIdentity, L"App-1\\1.0", 1, false},
        {"a copy: written for another directory", ownIdentity, ownIdentity, L"App-1\\0.9", 2, false},
        {"written for another folder", ownIdentity, ownIdentity, L"App-2\\1.0", 2, false},
        {"the place in another letter case", ownIdentity, ownIdentity, L"APP-1\\1.0", 2, true},
        {"zeros on both sides", zeros, zeros, L"App-1\\1.0", 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring top = freshTempDirectory(L"older-record");
        CreateDirectoryW((top + L"\\App-1").c_str(), nullptr);
        CreateDirectoryW((top + L"\\App-1\\1.0").c_str(), nullptr);
        std::wstring record = top + L"\\App-1\\1.0\\.onefile-record";
        writeBytes(record, olderRecordNaming(c.recordIdentity, c.place));
        EXPECT_EQ(openOlderVersionRecord(record.c_str(), (const unsigned char *)c.ownIdentity.data(), c.ownOrder),
                  c.opens);
        RecordedFile file;
        if (c.opens) {
            ASSERT_TRUE(nextRecordedFile(&file));
            EXPECT_EQ(std::wstring(file.name), L"app.exe");
            EXPECT_FALSE(nextRecordedFile(&file));
        }
        closeOlderVersionRecord();
        DeleteFileW(record.c_str());
        RemoveDirectoryW((top + L"\\App-1\\1.0").c_str());
        RemoveDirectoryW((top + L"\\App-1").c_str());
        RemoveDirectoryW(top.c_str());
    }
}
