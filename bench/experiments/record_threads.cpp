// record_threads DIR [ROUNDS]: what the quick check's record check costs on
// one thread and on several, over the unpack directory DIR of a launcher
// built with --check quick that has made its record.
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
// (alike below the launcher's threshold of 8,192 entries).
//
// Rounds interleave the variants, so that load on the machine falls on all
// of them alike, with a pause before each so that no thread of the one
// before is still ending; each figure is the median over the rounds, in
// microseconds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/unpack_directory.h"
#include "payload/unpack_record.h"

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

// ---- part 2: the launcher's code ------------------------------------------

DWORD_PTR forcedMask;

BOOL WINAPI forcedAffinity(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask)
{
    BOOL ok = systemRecordCheckCalls.getProcessAffinityMask(process, processMask, systemMask);
    if (forcedMask != 0)
        *processMask = forcedMask;
    return ok;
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
    if (record.size() < 48 + 10)
        return 101;
    recordBytes = record.size();
    for (size_t at = 48;;) {
        size_t units = (size_t)number(record, at, 2);
        if (units == 0)
            break;
        std::wstring name;
        for (size_t index = 0; index < units; index++)
            name.push_back((wchar_t)number(record, at + 2 + 2 * index, 2));
        files.push_back(dir + L"\\" + name);
        at += 2 + 2 * units + 28;
    }
    unsigned char digest[16];
    memcpy(digest, record.data() + 16, 16);
    uint64_t payloadLength = number(record, 32, 8);

    std::vector<size_t> counts;
    for (size_t count : {16, 32, 64, 96, 128, 192, 256, 384, 512, 1024, 2048})
        if (count < files.size())
            counts.push_back(count);
    counts.push_back(files.size());
    std::vector<std::vector<double>> part1(counts.size() * 4);
    std::vector<double> oneShare, allShares;
    wcscpy(unpackDirectory, dir.c_str());
    recordCheckCalls.getProcessAffinityMask = forcedAffinity;
    bool held = true;
    for (int round = -1; round < rounds; round++) {  // round -1 warms the caches
        for (size_t c = 0; c < counts.size(); c++)
            for (size_t shares = 1; shares <= 4; shares++) {
                Sleep(20);  // the last variant's threads are gone
                double spent = sharedCheck(counts[c], shares);
                if (round >= 0)
                    part1[c * 4 + shares - 1].push_back(spent);
            }
        for (DWORD_PTR mask : {(DWORD_PTR)1, (DWORD_PTR)0}) {
            forcedMask = mask;
            Sleep(20);
            double started = now();
            held = unpackRecordHolds(digest, payloadLength) && held;
            double spent = now() - started;
            if (round >= 0)
                (mask == 1 ? oneShare : allShares).push_back(spent);
        }
    }
    printf("files   1 share   2 shares   3 shares   4 shares   (us, median of %d rounds)\n", rounds);
    for (size_t c = 0; c < counts.size(); c++) {
        printf("%5zu", counts[c]);
        for (size_t shares = 1; shares <= 4; shares++)
            printf(" %9.0f", median(part1[c * 4 + shares - 1]));
        printf("\n");
    }
    printf("unpackRecordHolds, %zu entries: one processor %.0f us, all processors %.0f us%s\n", files.size(),
           median(oneShare), median(allShares), held ? "" : " (the record did not hold)");
    return held ? 0 : 1;
}
