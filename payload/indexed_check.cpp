#include "payload/indexed_check.h"

#include <string.h>
#include <wchar.h>

#include "payload/directory_creation.h"
#include "payload/extraction.h"
#include "payload/file_checksum.h"
#include "payload/file_system.h"
#include "payload/processor_count.h"
#include "payload/record_format.h"
#include "payload/unpack_directory.h"
#include "paths/long_path.h"

enum {
    // Entries a thread takes at once: few enough that the threads end close
    // together, enough that taking them costs nothing beside the files.
    checkChunkEntries = 16,
    // Below this many entries a thread costs more to start than it saves.
    threadedCheckEntries = 64,
    // A thread's frames: a target path, its long form, the file calls.
    checkStackBytes = 262144,
};

// The check in progress. A thread still starting when the check has ended
// holds an older generation and takes nothing.
static struct {
    SRWLOCK lock;
    CONDITION_VARIABLE threadsDone;
    uintptr_t generation;
    const PayloadIndex *index;
    unsigned char *states;
    volatile LONG nextChunk;
    unsigned threadsWorking;
} check;

const IndexedCheckCalls systemIndexedCheckCalls = {CreateThread, GetProcessAffinityMask};
IndexedCheckCalls indexedCheckCalls = systemIndexedCheckCalls;

// The entry's target path, as the extraction builds it; false where it
// would not fit, which the extraction then reports in payload order.
static bool entryPath(const IndexedEntry *entry, wchar_t *path)
{
    wchar_t name[entryNameCapacity];
    indexedEntryName(entry, (EntryNameUnit *)name);
    return unpackDirectoryPath(name, entry->nameUnits, path);
}

// `openError`, where given, is set to the open's error when it found
// nothing.
static IndexedEntryState compareEntry(const IndexedEntry *entry, DWORD *openError = nullptr)
{
    wchar_t path[targetPathCapacity];
    if (unpackStopHook != nullptr || !entryPath(entry, path))
        return entryDiffers;
    if (onlyThisRunWritesAt(path))
        return entryMissing;
    bool foundNothing = false;
    if (fileChecksum(path, entry->size, &foundNothing) == comparableChecksum(entry->checksum))
        return entryMatches;
    if (foundNothing && openError != nullptr)
        *openError = fileSystemCalls.getLastError();
    return foundNothing ? entryMissing : entryDiffers;
}

static void compareChunks(void)
{
    uint32_t entries = check.index->entryCount;
    for (;;) {
        // The first entry was compared before the threads.
        uint64_t first = 1 + (uint64_t)(InterlockedIncrement(&check.nextChunk) - 1) * checkChunkEntries;
        if (first >= entries)
            return;
        uint64_t end = first + checkChunkEntries < entries ? first + checkChunkEntries : entries;
        for (uint64_t entry = first; entry < end; entry++)
            check.states[entry] = (unsigned char)compareEntry(&check.index->entries[entry]);
    }
}

static DWORD WINAPI checkThread(void *generation)
{
    AcquireSRWLockExclusive(&check.lock);
    bool current = (uintptr_t)generation == check.generation;
    if (current)
        check.threadsWorking++;
    ReleaseSRWLockExclusive(&check.lock);
    if (!current)
        return 0;
    compareChunks();
    AcquireSRWLockExclusive(&check.lock);
    if (--check.threadsWorking == 0)
        WakeAllConditionVariable(&check.threadsDone);
    ReleaseSRWLockExclusive(&check.lock);
    return 0;
}

static unsigned checkThreads(uint32_t entries)
{
    if (entries < threadedCheckEntries)
        return 1;
    unsigned processors = usableProcessors(indexedCheckCalls.getProcessAffinityMask);
    return processors < (unsigned)maxCheckThreads ? processors : (unsigned)maxCheckThreads;
}

static uintptr_t beginCheck(const PayloadIndex *index, unsigned char *states)
{
    AcquireSRWLockExclusive(&check.lock);
    uintptr_t generation = ++check.generation;
    check.index = index;
    check.states = states;
    check.nextChunk = 0;
    check.threadsWorking = 0;
    ReleaseSRWLockExclusive(&check.lock);
    return generation;
}

// This thread works too, and then waits only for threads that took part;
// one that starts after the work is gone takes nothing.
static void compareOnThreads(const PayloadIndex *index, unsigned char *states)
{
    uintptr_t generation = beginCheck(index, states);
    unsigned threads = checkThreads(index->entryCount);
    for (unsigned started = 1; started < threads; started++) {
        HANDLE thread = indexedCheckCalls.createThread(nullptr, checkStackBytes, checkThread, (void *)generation,
                                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr)
            break;
        CloseHandle(thread);
    }
    compareChunks();
    AcquireSRWLockExclusive(&check.lock);
    while (check.threadsWorking > 0)
        SleepConditionVariableSRW(&check.threadsDone, &check.lock, INFINITE, 0);
    check.generation++;
    ReleaseSRWLockExclusive(&check.lock);
}

// A first start finds no unpack directory, and nothing of it is there to
// compare. The first entry tells: where its open found no directory on the
// way, and it lies at the top, or its directory's own attributes say so,
// every entry is missing, and none is asked about.
static bool unpackDirectoryMissing(const IndexedEntry *first, IndexedEntryState state, DWORD openError)
{
    if (state != entryMissing || openError != ERROR_PATH_NOT_FOUND)
        return false;
    if (memchr(first->name, '\\', 2 * (size_t)first->nameUnits) == nullptr)
        return true;
    wchar_t longForm[longPathCapacity];
    DWORD attributes =
        fileSystemCalls.getFileAttributes(longPathForm(unpackDirectory, filePathLimit, longForm, longPathCapacity));
    DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? fileSystemCalls.getLastError() : 0;
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

void compareFilesWithIndex(const PayloadIndex *index, unsigned char *states, bool *wanted)
{
    DWORD openError = 0;
    states[0] = (unsigned char)compareEntry(&index->entries[0], &openError);
    if (unpackDirectoryMissing(&index->entries[0], (IndexedEntryState)states[0], openError))
        memset(states, entryMissing, index->entryCount);
    else
        compareOnThreads(index, states);
    for (uint32_t frame = 0; frame < index->frameCount; frame++)
        wanted[frame] = false;
    for (uint32_t entry = 0; entry < index->entryCount; entry++)
        if (states[entry] != entryMatches)
            wanted[index->entries[entry].frame] = true;
}
