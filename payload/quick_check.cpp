#include "payload/quick_check.h"

#include <string.h>

#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/file_system.h"
#include "payload/processor_count.h"
#include "payload/record_format.h"
#include "payload/unpack_directory.h"

// The quick check trusts a record of its own payload, whoever wrote it:
// every writer records only after the whole payload proved sound.
static bool headerBelongs(RecordReader *reader, const unsigned char *digest, uint64_t payloadLength,
                          uint64_t *entriesOffset)
{
    static RecordHeader header;
    bool belongs = readRecordHeader(reader, &header) && memcmp(header.digest, digest, payloadDigestBytes) == 0 &&
                   header.payloadLength == payloadLength;
    *entriesOffset = header.entriesOffset;
    return belongs;
}

// An entry's name (its count already read, at most maxEntryNameUnits): one
// the extraction would write, whose path below the unpack directory fits.
static bool nameAcceptable(RecordReader *reader, size_t nameUnits, wchar_t *path)
{
    wchar_t name[entryNameCapacity];
    readRecordNameUnits(reader, name, nameUnits);
    return !reader->failed && entryNameVerdict(name, nameUnits) == entryNameAcceptable &&
           unpackDirectoryPath(name, nameUnits, path);
}

// The whole record in one pass, before any file is asked about: header,
// every name, count and CRC. On true, *entries is the number of entries,
// *entriesOffset where the first starts and firstPath its path.
static bool recordIsWhole(HANDLE file, const unsigned char *digest, uint64_t payloadLength, uint32_t *entries,
                          uint64_t *entriesOffset, wchar_t *firstPath)
{
    RecordReader reader = recordReaderAt(file, recordBuffer, 0, true);
    if (!headerBelongs(&reader, digest, payloadLength, entriesOffset))
        return false;
    wchar_t path[targetPathCapacity];
    for (*entries = 0;; ++*entries) {
        size_t nameUnits = (size_t)readRecordNumber(&reader, 2);
        if (reader.failed || nameUnits > maxEntryNameUnits)
            return false;
        if (nameUnits == 0)
            return recordTrailerHolds(&reader, *entries);
        if (!nameAcceptable(&reader, nameUnits, *entries == 0 ? firstPath : path) || *entries == UINT32_MAX)
            return false;
        skipRecordBytes(&reader, recordFactBytes);
    }
}

// ---- comparing, on up to maxRecordShares threads -----------------------------

// Share s of n asks about entries s, s + n, s + 2n...: every share has a part
// of every directory, so none waits on one slow directory alone. Whoever is
// free takes the next share not yet taken, this thread first: under Wine a
// thread takes milliseconds to start, and a share whose thread is late or
// never starts is done here meanwhile. Each
// thread starts the next one before its own work, so that this thread waits
// for one creation only. The first difference stops every share at its next
// entry. Shares end with a condition variable rather than a wait for the
// threads' exit, which under Wine costs milliseconds more.
enum {
    maxRecordShares = 4,
    // From this many entries on the threads share the queries. The check
    // alone gains from far fewer (bench/experiments/record_threads.cpp), but
    // under Wine a start whose check made threads spent more after it, in
    // starting and running the child, than the check saved, until the
    // entries were several thousand (bench/README, change 16).
    threadedRecordEntries = 8192,
    // The stack holds a share's name and path buffers (entryNameCapacity,
    // targetPathCapacity and longPathCapacity units) and the file call's
    // frames.
    shareStackBytes = 256 * 1024,
};

static unsigned char shareBuffers[maxRecordShares - 1][recordBufferBytes];

// The check in progress, under its lock. A thread still starting when the
// check has ended holds an older generation and takes nothing.
static struct {
    SRWLOCK lock;
    CONDITION_VARIABLE sharesDone;
    uintptr_t generation;
    HANDLE file;
    uint32_t entries;
    uint64_t entriesOffset;
    unsigned shares, taken, done, threadsToStart;
    volatile LONG differs;
} check;

const RecordCheckCalls systemRecordCheckCalls = {CreateThread, GetProcessAffinityMask};
RecordCheckCalls recordCheckCalls = systemRecordCheckCalls;

static bool differenceFound(void)
{
    return InterlockedCompareExchange(&check.differs, 0, 0) != 0;
}

static bool factsHold(RecordReader *reader, const wchar_t *path)
{
    FileFacts recorded;
    recorded.attributes = (uint32_t)readRecordNumber(reader, 4);
    recorded.size = readRecordNumber(reader, 8);
    recorded.creationTime = readRecordNumber(reader, 8);
    recorded.lastWriteTime = readRecordNumber(reader, 8);
    FileFacts now;
    return !reader->failed && recordedFactsOf(path, &now) && now.attributes == recorded.attributes &&
           now.size == recorded.size && now.creationTime == recorded.creationTime &&
           now.lastWriteTime == recorded.lastWriteTime;
}

// The bytes are the ones validated, read again through the same handle;
// their bounds and names are checked again all the same.
static bool shareHolds(unsigned share)
{
    unsigned char *buffer = share == 0 ? recordBuffer : shareBuffers[share - 1];
    RecordReader reader = recordReaderAt(check.file, buffer, check.entriesOffset, false);
    wchar_t path[targetPathCapacity];
    for (uint32_t index = 0; index < check.entries; index++) {
        size_t nameUnits = (size_t)readRecordNumber(&reader, 2);
        if (reader.failed || nameUnits == 0 || nameUnits > maxEntryNameUnits)
            return false;
        if (index % check.shares != share) {
            skipRecordBytes(&reader, 2 * nameUnits + recordFactBytes);
            continue;
        }
        if (differenceFound() || !nameAcceptable(&reader, nameUnits, path) || !factsHold(&reader, path))
            return false;
    }
    return !reader.failed;
}

static bool takeShare(uintptr_t generation, unsigned *share)
{
    AcquireSRWLockExclusive(&check.lock);
    bool taken = generation == check.generation && check.taken < check.shares;
    if (taken)
        *share = check.taken++;
    ReleaseSRWLockExclusive(&check.lock);
    return taken;
}

static void finishShare(bool holds)
{
    if (!holds)
        InterlockedExchange(&check.differs, 1);
    AcquireSRWLockExclusive(&check.lock);
    if (++check.done == check.shares)
        WakeAllConditionVariable(&check.sharesDone);
    ReleaseSRWLockExclusive(&check.lock);
}

static void runShares(uintptr_t generation)
{
    unsigned share;
    while (takeShare(generation, &share))
        finishShare(shareHolds(share));
}

static DWORD WINAPI shareThread(void *generation);

// Starts one more thread while one is wanted and a share is left for it.
// A thread that cannot be created starts no other.
static void startNextThread(uintptr_t generation)
{
    AcquireSRWLockExclusive(&check.lock);
    bool wanted = generation == check.generation && check.threadsToStart > 0 && check.taken < check.shares;
    if (wanted)
        check.threadsToStart--;
    ReleaseSRWLockExclusive(&check.lock);
    if (!wanted)
        return;
    HANDLE thread = recordCheckCalls.createThread(nullptr, shareStackBytes, shareThread, (void *)generation,
                                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
}

static DWORD WINAPI shareThread(void *generation)
{
    startNextThread((uintptr_t)generation);
    runShares((uintptr_t)generation);
    return 0;
}

static unsigned shareCount(uint32_t entries)
{
    if (entries < threadedRecordEntries)
        return 1;
    unsigned processors = usableProcessors(recordCheckCalls.getProcessAffinityMask);
    return processors < (unsigned)maxRecordShares ? processors : (unsigned)maxRecordShares;
}

static uintptr_t beginCheck(HANDLE file, uint32_t entries, uint64_t entriesOffset)
{
    unsigned shares = shareCount(entries);
    AcquireSRWLockExclusive(&check.lock);
    uintptr_t generation = ++check.generation;
    check.file = file;
    check.entries = entries;
    check.entriesOffset = entriesOffset;
    check.shares = shares;
    check.taken = check.done = 0;
    check.threadsToStart = shares - 1;
    check.differs = 0;
    ReleaseSRWLockExclusive(&check.lock);
    return generation;
}

// Every file against its facts; returns once every share is done, and no
// thread takes anything after that.
static bool filesShowRecord(HANDLE file, uint32_t entries, uint64_t entriesOffset)
{
    uintptr_t generation = beginCheck(file, entries, entriesOffset);
    startNextThread(generation);
    runShares(generation);
    AcquireSRWLockExclusive(&check.lock);
    while (check.done < check.shares)
        SleepConditionVariableSRW(&check.sharesDone, &check.lock, INFINITE, 0);
    check.generation++;
    ReleaseSRWLockExclusive(&check.lock);
    return !differenceFound();
}

bool unpackRecordHolds(const unsigned char *digest, uint64_t payloadLength, wchar_t *launchTargetOut)
{
    wchar_t path[targetPathCapacity], longForm[longPathCapacity];
    if (!unpackDirectoryFilePath(UNPACK_RECORD_NAME, path))
        return false;
    // Writers are refused while it is open, so that the shares all read one
    // record; shared for deletion, so that a launcher of another session
    // (which the lock does not reach) can still rename its record over this
    // one, which the handle then keeps reading.
    HANDLE file = fileSystemCalls.createFile(recordSystemForm(path, longForm), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    wchar_t firstPath[targetPathCapacity];
    uint32_t entries = 0;
    uint64_t entriesOffset = 0;
    bool holds = recordIsWhole(file, digest, payloadLength, &entries, &entriesOffset, firstPath) &&
                 filesShowRecord(file, entries, entriesOffset);
    fileSystemCalls.closeHandle(file);
    if (holds)
        memcpy(launchTargetOut, firstPath, sizeof firstPath);
    return holds;
}
