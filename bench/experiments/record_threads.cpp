// record_threads DIR [ROUNDS]: what the quick check's record check costs on
// one thread and on several, over the unpack directory DIR of a launcher
// built with --check quick that has made its record, and what each other way
// of asking the file system about the recorded files would cost.
//
// Part 1, the crossover: for the first N files of the record, the check's
// work as the launcher shares it out (whoever is free takes the next share,
// this thread first; each thread starts the next with the same stack
// reservation; each share reads the record at positions through one handle
// into its own 64 KiB buffer and asks GetFileAttributesExW about every k-th
// file; the last share done wakes this thread), with 1, 2, 3 and 4 shares,
// thread starts included. The launcher's own threshold keeps
// smaller records on one thread, so it cannot show where threads begin to
// pay for the check alone; this part can.
//
// Part 2, the launcher's own code: unpackRecordHolds over the whole record
// with the process given one processor (one share) and with all it has
// (alike below the launcher's threshold of 8,192 entries); then the same
// with every GetFileAttributesExW answered from what the system said before
// the rounds, which leaves the check's own work, and with every one failing,
// which leaves the record's validating pass.
//
// Part 3, other ways to the same facts: each compares every recorded file's
// attributes (without the archive bit), size, creation and last-write time
// with what the file system says now, from the record already in memory:
//   attributes      GetFileAttributesExW per file, on this thread
//   find-runs       FindFirstFileExW (FindExInfoBasic,
//                   FIND_FIRST_EX_LARGE_FETCH) / FindNextFileW over the
//                   directory of each run of record entries that share one,
//                   in record order: a directory that the record's order
//                   interrupts is listed once per run
//   find-dirs       the same, each directory listed once (the record taken
//                   as grouped by directory, which it is not)
//   ids-both, full, ids-extd
//                   per directory one CreateFileW, GetFileInformationByHandleEx
//                   with FileIdBothDirectoryInfo, FileFullDirectoryInfo or
//                   FileIdExtdDirectoryInfo into a 64 KiB buffer until no
//                   more, CloseHandle
//   full-2t, -4t    full with the directories shared out over threads
//                   (whoever is free takes the next), thread starts included
//   dir-times       GetFileAttributesExW per directory only, its last-write
//                   time against the one read before the rounds: the
//                   shortcut's cost (it does not see a file written in place)
//   names, read-sum the launcher's own work beside the queries: every
//                   name's review (entryNameVerdict) once, and the record
//                   read through one 64 KiB buffer at positions with its CRC
//                   (the validating pass's reading; each share reads it again)
// Every listing is matched against the recorded names of its directory
// through a table of them made per directory, made and probed inside the
// timed work; a recorded file the listing does not show, or shows with other
// facts, counts as a difference (there should be none).
//
// Rounds interleave the variants, so that load on the machine falls on all
// of them alike, with a pause before each so that no thread of the one
// before is still ending; each figure is the median over the rounds with
// the lowest and highest, in microseconds unless marked.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "paths/entry_name.h"
#include "payload/file_system.h"
#include "payload/unpack_directory.h"
#include "payload/quick_check.h"

namespace {

LARGE_INTEGER frequency;

double now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1e6 / (double)frequency.QuadPart;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median [lowest-highest]" of values divided by `scale`.
std::string spread(std::vector<double> values, double scale, const char *format)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[96];
    std::string one = format;
    snprintf(text, sizeof text, (one + " [" + one + "-" + one + "]").c_str(), median(values) / scale,
             values.front() / scale, values.back() / scale);
    return text;
}

std::string readWhole(const std::wstring &path)
{
    std::string bytes;
    FILE *in = _wfopen(path.c_str(), L"rb");
    if (in == nullptr)
        return bytes;
    char chunk[65536];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.append(chunk, count);
    fclose(in);
    return bytes;
}

// The record's header: magic, digest, payload length, version order,
// application identity (payload/record_format.h).
enum { recordHeaderBytes = 16 + 16 + 8 + 8 + 16 };

uint64_t number(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int index = count - 1; index >= 0; index--)
        value = (value << 8) | (unsigned char)bytes[at + index];
    return value;
}

// ---- part 1: the shares, without the launcher's threshold -----------------

std::vector<std::wstring> files;  // full paths, in record order
std::wstring recordPath;
size_t recordBytes;
size_t shareCount, fileCount;
HANDLE recordFile;
unsigned char buffers[4][65536];

// As the launcher runs them: whoever is free takes the next share, each
// thread starts the next one first, and the last share done wakes this one.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE allDone = CONDITION_VARIABLE_INIT;
size_t taken, done, threadsToStart, generation;

void runShare(size_t first)
{
    OVERLAPPED position = {};
    DWORD got = 0;
    for (size_t offset = 0; offset < recordBytes; offset += got) {
        position.Offset = (DWORD)offset;
        if (!ReadFile(recordFile, buffers[first], sizeof buffers[first], &got, &position) || got == 0)
            break;
    }
    for (size_t index = first; index < fileCount; index += shareCount) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        GetFileAttributesExW(files[index].c_str(), GetFileExInfoStandard, &data);
    }
}

void runShares(size_t mine)
{
    for (;;) {
        AcquireSRWLockExclusive(&lock);
        bool any = mine == generation && taken < shareCount;
        size_t share = taken;
        if (any)
            taken++;
        ReleaseSRWLockExclusive(&lock);
        if (!any)
            return;
        runShare(share);
        AcquireSRWLockExclusive(&lock);
        if (++done == shareCount)
            WakeAllConditionVariable(&allDone);
        ReleaseSRWLockExclusive(&lock);
    }
}

DWORD WINAPI shareThread(void *argument);

void startNext(size_t mine)
{
    AcquireSRWLockExclusive(&lock);
    bool wanted = mine == generation && threadsToStart > 0 && taken < shareCount;
    if (wanted)
        threadsToStart--;
    ReleaseSRWLockExclusive(&lock);
    if (!wanted)
        return;
    HANDLE thread = CreateThread(nullptr, 256 * 1024, shareThread, (void *)mine, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
}

DWORD WINAPI shareThread(void *argument)
{
    startNext((size_t)argument);
    runShares((size_t)argument);
    return 0;
}

double sharedCheck(size_t count, size_t shares)
{
    double started = now();
    recordFile = CreateFileW(recordPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    AcquireSRWLockExclusive(&lock);
    size_t mine = ++generation;
    fileCount = count;
    shareCount = shares;
    taken = done = 0;
    threadsToStart = shares - 1;
    ReleaseSRWLockExclusive(&lock);
    startNext(mine);
    runShares(mine);
    AcquireSRWLockExclusive(&lock);
    while (done < shareCount)
        SleepConditionVariableSRW(&allDone, &lock, INFINITE, 0);
    generation++;
    ReleaseSRWLockExclusive(&lock);
    CloseHandle(recordFile);
    return now() - started;
}

// ---- part 3: other ways to the same facts ----------------------------------

enum { listingBytes = 65536 };

struct Recorded {
    std::wstring name;  // as the record holds it
    std::wstring leaf;  // the name within its directory
    size_t directory;
    uint32_t attributes;
    uint64_t size, creationTime, lastWriteTime;
};

std::vector<Recorded> recorded;                  // in record order
std::vector<std::wstring> directories;           // full paths, in order of first use
std::vector<std::vector<size_t>> runs;           // record entries of each run, in record order
std::vector<std::vector<size_t>> byDirectory;    // record entries of each directory
std::vector<size_t> runDirectory;                // the directory of each run
std::vector<uint64_t> directoryWriteTimes;       // read before the rounds

uint64_t joined(DWORD high, DWORD low)
{
    return ((uint64_t)high << 32) | low;
}

uint64_t joined(LARGE_INTEGER value)
{
    return (uint64_t)value.QuadPart;
}

bool factsMatch(const Recorded &entry, DWORD attributes, uint64_t size, uint64_t creation, uint64_t lastWrite)
{
    return (attributes & ~(DWORD)FILE_ATTRIBUTE_ARCHIVE) == entry.attributes && size == entry.size &&
           creation == entry.creationTime && lastWrite == entry.lastWriteTime;
}

wchar_t folded(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? (wchar_t)(unit - 32) : unit;
}

uint32_t nameHash(const wchar_t *name, size_t units)
{
    uint32_t hash = 2166136261u;
    for (size_t index = 0; index < units; index++)
        hash = (hash ^ (uint32_t)folded(name[index])) * 16777619u;
    return hash;
}

// The recorded names of one directory (or run), as a listing is matched
// against them: open addressing with a stamp per slot, so that no table is
// cleared between directories. Names compare without ASCII case, as the
// file system finds them.
struct NameTable {
    std::vector<uint32_t> stamps;
    std::vector<size_t> slots;
    std::vector<bool> seen;
    uint32_t stamp = 0;
    size_t mask = 0;
    const std::vector<size_t> *group = nullptr;
    size_t matched = 0, differences = 0;

    void fill(const std::vector<size_t> &entries)
    {
        size_t capacity = 16;
        while (capacity < 2 * entries.size())
            capacity *= 2;
        if (stamps.size() < capacity) {
            stamps.assign(capacity, 0);
            slots.assign(capacity, 0);
        }
        if (seen.size() < recorded.size())
            seen.assign(recorded.size(), false);
        mask = capacity - 1;
        stamp++;
        group = &entries;
        matched = differences = 0;
        for (size_t entry : entries) {
            const std::wstring &leaf = recorded[entry].leaf;
            size_t slot = nameHash(leaf.data(), leaf.size()) & mask;
            while (stamps[slot] == stamp)
                slot = (slot + 1) & mask;
            stamps[slot] = stamp;
            slots[slot] = entry;
            seen[entry] = false;
        }
    }

    // One listed file; names the record does not hold are left alone.
    void listed(const wchar_t *name, size_t units, DWORD attributes, uint64_t size, uint64_t creation,
                uint64_t lastWrite)
    {
        for (size_t slot = nameHash(name, units) & mask; stamps[slot] == stamp; slot = (slot + 1) & mask) {
            const Recorded &entry = recorded[slots[slot]];
            if (entry.leaf.size() != units)
                continue;
            size_t index = 0;
            while (index < units && folded(entry.leaf[index]) == folded(name[index]))
                index++;
            if (index < units || seen[slots[slot]])
                continue;
            seen[slots[slot]] = true;
            matched++;
            if (!factsMatch(entry, attributes, size, creation, lastWrite))
                differences++;
            return;
        }
    }

    // Differences: the ones seen plus every recorded file not listed.
    size_t finish() const { return differences + (group->size() - matched); }
};

size_t attributesWay()
{
    size_t differences = 0;
    for (size_t index = 0; index < recorded.size(); index++) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        const Recorded &entry = recorded[index];
        if (!GetFileAttributesExW(files[index].c_str(), GetFileExInfoStandard, &data) ||
            !factsMatch(entry, data.dwFileAttributes, joined(data.nFileSizeHigh, data.nFileSizeLow),
                        joined(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                        joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)))
            differences++;
    }
    return differences;
}

size_t findOne(const std::wstring &directory, const std::vector<size_t> &group, NameTable &table)
{
    table.fill(group);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return group.size();
    do
        table.listed(data.cFileName, wcslen(data.cFileName), data.dwFileAttributes,
                     joined(data.nFileSizeHigh, data.nFileSizeLow),
                     joined(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime),
                     joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
    while (FindNextFileW(find, &data));
    FindClose(find);
    return table.finish();
}

NameTable mainTable;

size_t findRunsWay()
{
    size_t differences = 0;
    for (size_t run = 0; run < runs.size(); run++)
        differences += findOne(directories[runDirectory[run]], runs[run], mainTable);
    return differences;
}

size_t findDirectoriesWay()
{
    size_t differences = 0;
    for (size_t directory = 0; directory < directories.size(); directory++)
        differences += findOne(directories[directory], byDirectory[directory], mainTable);
    return differences;
}

DWORD listingError;  // of the last listing that gave nothing at all

// One directory through GetFileInformationByHandleEx with the listing class
// `Info` (`restart` first, then `more`) into `buffer`.
template <typename Info>
size_t listOne(size_t directory, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS more,
               unsigned char *buffer, NameTable &table)
{
    const std::vector<size_t> &group = byDirectory[directory];
    table.fill(group);
    HANDLE handle = CreateFileW(directories[directory].c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return group.size();
    FILE_INFO_BY_HANDLE_CLASS kind = restart;
    for (; GetFileInformationByHandleEx(handle, kind, buffer, listingBytes); kind = more)
        for (size_t at = 0;;) {
            const Info *entry = (const Info *)(buffer + at);
            table.listed(entry->FileName, entry->FileNameLength / sizeof(wchar_t), entry->FileAttributes,
                         joined(entry->EndOfFile), joined(entry->CreationTime), joined(entry->LastWriteTime));
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    if (kind == restart)
        listingError = GetLastError();
    CloseHandle(handle);
    return table.finish();
}

alignas(8) unsigned char listing[listingBytes];

template <typename Info>
size_t listEveryDirectory(FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS more)
{
    size_t differences = 0;
    for (size_t directory = 0; directory < directories.size(); directory++)
        differences += listOne<Info>(directory, restart, more, listing, mainTable);
    return differences;
}

size_t idsBothWay()
{
    return listEveryDirectory<FILE_ID_BOTH_DIR_INFO>(FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo);
}

size_t fullWay()
{
    return listEveryDirectory<FILE_FULL_DIR_INFO>(FileFullDirectoryRestartInfo, FileFullDirectoryInfo);
}

size_t idsExtdWay()
{
    return listEveryDirectory<FILE_ID_EXTD_DIR_INFO>(FileIdExtdDirectoryRestartInfo, FileIdExtdDirectoryInfo);
}

// full on threads: each takes the next directory nobody has taken.
volatile LONG nextDirectory, listedDifferences;

DWORD WINAPI listingThread(void *)
{
    NameTable table;
    std::vector<unsigned char> buffer(listingBytes);
    LONG differences = 0;
    for (LONG directory; (directory = InterlockedIncrement(&nextDirectory) - 1) < (LONG)directories.size();)
        differences += (LONG)listOne<FILE_FULL_DIR_INFO>((size_t)directory, FileFullDirectoryRestartInfo,
                                                         FileFullDirectoryInfo, buffer.data(), table);
    InterlockedExchangeAdd(&listedDifferences, differences);
    return 0;
}

size_t fullOnThreads(int threads)
{
    nextDirectory = listedDifferences = 0;
    HANDLE handles[4];
    for (int thread = 1; thread < threads; thread++)
        handles[thread] = CreateThread(nullptr, 256 * 1024, listingThread, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    listingThread(nullptr);
    for (int thread = 1; thread < threads; thread++)
        if (handles[thread] != nullptr) {
            WaitForSingleObject(handles[thread], INFINITE);
            CloseHandle(handles[thread]);
        }
    return (size_t)listedDifferences;
}

size_t full2Way() { return fullOnThreads(2); }
size_t full4Way() { return fullOnThreads(4); }

uint64_t directoryWriteTime(const std::wstring &directory)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(directory.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
}

size_t directoryTimesWay()
{
    size_t differences = 0;
    for (size_t directory = 0; directory < directories.size(); directory++)
        if (directoryWriteTime(directories[directory]) != directoryWriteTimes[directory])
            differences++;
    return differences;
}

// The launcher's work per entry besides the query: each name's review.
size_t namesWay()
{
    size_t refused = 0;
    for (const Recorded &entry : recorded)
        if (entryNameVerdict((const EntryNameUnit *)entry.name.data(), entry.name.size()) != entryNameAcceptable)
            refused++;
    return refused;
}

// The validating pass's reading: the whole record through one 64 KiB buffer
// at positions, summed.
size_t readSumWay()
{
    HANDLE file = CreateFileW(recordPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    uLong crc = crc32(0, nullptr, 0);
    OVERLAPPED position = {};
    DWORD got = 0;
    for (size_t offset = 0; offset < recordBytes; offset += got) {
        position.Offset = (DWORD)offset;
        if (!ReadFile(file, listing, sizeof listing, &got, &position) || got == 0)
            break;
        crc = crc32(crc, listing, got);
    }
    CloseHandle(file);
    return crc == 0 ? 1 : 0;
}

struct Way {
    const char *name;
    size_t (*run)();
    std::vector<double> spent;
    size_t differences;
    DWORD error;
};

Way ways[] = {{"attributes", attributesWay, {}, 0, 0}, {"find-runs", findRunsWay, {}, 0, 0},
              {"find-dirs", findDirectoriesWay, {}, 0, 0}, {"ids-both", idsBothWay, {}, 0, 0},
              {"full", fullWay, {}, 0, 0}, {"ids-extd", idsExtdWay, {}, 0, 0},
              {"full-2t", full2Way, {}, 0, 0}, {"full-4t", full4Way, {}, 0, 0},
              {"dir-times", directoryTimesWay, {}, 0, 0}, {"names", namesWay, {}, 0, 0},
              {"read-sum", readSumWay, {}, 0, 0}};

// The record's entries with their facts, split into directory and leaf, and
// grouped into runs (record order) and directories.
void groupRecord(const std::string &record, const std::wstring &dir)
{
    std::vector<std::wstring> seenDirectories;
    for (size_t at = recordHeaderBytes;;) {
        size_t units = (size_t)number(record, at, 2);
        if (units == 0)
            break;
        std::wstring name;
        for (size_t index = 0; index < units; index++)
            name.push_back((wchar_t)number(record, at + 2 + 2 * index, 2));
        files.push_back(dir + L"\\" + name);
        size_t facts = at + 2 + 2 * units;
        Recorded entry;
        size_t slash = name.find_last_of(L"\\/");
        std::wstring directory = slash == std::wstring::npos ? dir : dir + L"\\" + name.substr(0, slash);
        entry.name = name;
        entry.leaf = slash == std::wstring::npos ? name : name.substr(slash + 1);
        entry.attributes = (uint32_t)number(record, facts, 4);
        entry.size = number(record, facts + 4, 8);
        entry.creationTime = number(record, facts + 12, 8);
        entry.lastWriteTime = number(record, facts + 20, 8);
        size_t known = std::find(directories.begin(), directories.end(), directory) - directories.begin();
        if (known == directories.size()) {
            directories.push_back(directory);
            byDirectory.emplace_back();
        }
        entry.directory = known;
        if (runs.empty() || runDirectory.back() != known) {
            runs.emplace_back();
            runDirectory.push_back(known);
        }
        runs.back().push_back(recorded.size());
        byDirectory[known].push_back(recorded.size());
        recorded.push_back(entry);
        at = facts + 28;
    }
    for (const std::wstring &directory : directories)
        directoryWriteTimes.push_back(directoryWriteTime(directory));
}

// ---- part 2: the launcher's code ------------------------------------------

DWORD_PTR forcedMask;

BOOL WINAPI forcedAffinity(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask)
{
    BOOL ok = systemRecordCheckCalls.getProcessAffinityMask(process, processMask, systemMask);
    if (forcedMask != 0)
        *processMask = forcedMask;
    return ok;
}

// What GetFileAttributesExW said of each recorded file before the rounds,
// answered from memory: unpackRecordHolds then costs its own work alone
// (reading, validating, the names, the paths, the threads). No heap, so that
// threads do not meet on its lock.
std::unordered_map<std::wstring_view, WIN32_FILE_ATTRIBUTE_DATA> answers;  // keys in files

// Every query fails: the check stops at its first file, after the record's
// validating pass.
BOOL WINAPI refusedAttributes(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID)
{
    return FALSE;
}

BOOL WINAPI rememberedAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID information)
{
    auto found = answers.find(std::wstring_view(path));
    if (found == answers.end())
        return FALSE;
    *(WIN32_FILE_ATTRIBUTE_DATA *)information = found->second;
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 100;
    int rounds = argc > 2 ? _wtoi(argv[2]) : 15;
    QueryPerformanceFrequency(&frequency);
    std::wstring dir = argv[1];
    recordPath = dir + L"\\.onefile-record";
    std::string record = readWhole(recordPath);
    if (record.size() < recordHeaderBytes + 10)
        return 101;
    recordBytes = record.size();
    groupRecord(record, dir);
    unsigned char digest[16];
    memcpy(digest, record.data() + 16, 16);
    uint64_t payloadLength = number(record, 32, 8);

    std::vector<size_t> counts;
    for (size_t count : {16, 32, 64, 96, 128, 192, 256, 384, 512, 1024, 2048})
        if (count < files.size())
            counts.push_back(count);
    counts.push_back(files.size());
    std::vector<std::vector<double>> part1(counts.size() * 4);
    std::vector<double> oneShare, allShares, oneShareAnswered, allSharesAnswered, validating;
    for (const std::wstring &path : files) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            answers[std::wstring_view(path)] = data;
    }
    wcscpy(unpackDirectory, dir.c_str());
    recordCheckCalls.getProcessAffinityMask = forcedAffinity;
    static wchar_t launchTarget[targetPathCapacity];
    bool held = true;
    for (int round = -1; round < rounds; round++) {  // round -1 warms the caches
        for (size_t c = 0; c < counts.size(); c++)
            for (size_t shares = 1; shares <= 4; shares++) {
                Sleep(20);  // the last variant's threads are gone
                double spent = sharedCheck(counts[c], shares);
                if (round >= 0)
                    part1[c * 4 + shares - 1].push_back(spent);
            }
        for (bool answered : {false, true})
            for (DWORD_PTR mask : {(DWORD_PTR)1, (DWORD_PTR)0}) {
                forcedMask = mask;
                fileSystemCalls.getFileAttributesEx =
                    answered ? rememberedAttributes : systemFileSystemCalls.getFileAttributesEx;
                Sleep(20);
                double started = now();
                held = unpackRecordHolds(digest, payloadLength, launchTarget) && held;
                double spent = now() - started;
                fileSystemCalls.getFileAttributesEx = systemFileSystemCalls.getFileAttributesEx;
                if (round >= 0)
                    (answered ? (mask == 1 ? oneShareAnswered : allSharesAnswered)
                              : (mask == 1 ? oneShare : allShares))
                        .push_back(spent);
            }
        forcedMask = 1;
        fileSystemCalls.getFileAttributesEx = refusedAttributes;
        Sleep(20);
        double started = now();
        bool refusedHeld = unpackRecordHolds(digest, payloadLength, launchTarget);
        double spent = now() - started;
        fileSystemCalls.getFileAttributesEx = systemFileSystemCalls.getFileAttributesEx;
        held = !refusedHeld && held;
        if (round >= 0)
            validating.push_back(spent);
        for (Way &way : ways) {
            Sleep(20);
            listingError = 0;
            double started = now();
            way.differences = way.run();
            double spent = now() - started;
            way.error = listingError;
            if (round >= 0)
                way.spent.push_back(spent);
        }
    }
    double count = (double)files.size();
    printf("%zu entries in %zu directories, %zu runs of one directory in record order; %d rounds\n", files.size(),
           directories.size(), runs.size(), rounds);
    printf("files   1 share   2 shares   3 shares   4 shares   (us, medians)\n");
    for (size_t c = 0; c < counts.size(); c++) {
        printf("%5zu", counts[c]);
        for (size_t shares = 1; shares <= 4; shares++)
            printf(" %9.0f", median(part1[c * 4 + shares - 1]));
        printf("\n");
    }
    printf("\nthe whole record, ms [lowest-highest] and us per file (median):\n");
    for (size_t shares = 1; shares <= 4; shares++) {
        const std::vector<double> &spent = part1[(counts.size() - 1) * 4 + shares - 1];
        printf("  GetFileAttributesExW, %zu share%s  %s ms  %.1f us/file\n", shares, shares > 1 ? "s" : " ",
               spread(spent, 1000, "%.1f").c_str(), median(spent) / count);
    }
    printf("  unpackRecordHolds, one processor  %s ms  %.1f us/file\n", spread(oneShare, 1000, "%.1f").c_str(),
           median(oneShare) / count);
    printf("  unpackRecordHolds, all processors  %s ms  %.1f us/file%s\n", spread(allShares, 1000, "%.1f").c_str(),
           median(allShares) / count, held ? "" : " (the record did not hold)");
    printf("  the same, the queries answered from memory: one processor %s ms, all processors %s ms\n",
           spread(oneShareAnswered, 1000, "%.1f").c_str(), spread(allSharesAnswered, 1000, "%.1f").c_str());
    printf("  the same, every query failing (the validating pass and one query): %s ms\n",
           spread(validating, 1000, "%.1f").c_str());
    bool listingsHeld = true;
    for (const Way &way : ways) {
        printf("  %-10s %s ms  %s us/file", way.name, spread(way.spent, 1000, "%.1f").c_str(),
               spread(way.spent, count, "%.1f").c_str());
        if (way.error != 0)
            printf("  (a listing failed: error %lu)", (unsigned long)way.error);
        else if (way.differences > 0)
            printf("  (%zu differences)", way.differences);
        printf("\n");
        listingsHeld = listingsHeld && (way.differences == 0 || way.error != 0);
    }
    return held && listingsHeld ? 0 : 1;
}
