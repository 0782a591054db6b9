#include "payload/frame_workers.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include "base/error_report.h"
#include "base/payload_format.h"
#include "payload/extraction.h"
#include "payload/file_checksum.h"
#include "payload/file_system.h"
#include "payload/processor_count.h"
#include "payload/indexed_check.h"
#include "payload/unpack_directory.h"

// A worker's frames: zstd's decoder, a target path, the failure line.
enum { workerStackBytes = 262144 };

// One worker: its decoder reading one frame at a time through its own
// window of decoded bytes, and the entry it is at.
struct FrameWorker {
    DWORD thread;
    ZSTD_DCtx *decoder;
    ZSTD_inBuffer input;
    unsigned char window[workerPieceBytes];
    unsigned char piece[workerPieceBytes];
    size_t available, cursor;
    bool frameEnded, filledWindow;
    uint32_t entry;
    uLong crc;
};

// The run, under its lock. `done[f]` counts the entries of frame f done;
// `prefix` is the number of entries before which every one is done.
static struct {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    const unsigned char *region;
    const PayloadIndex *index;
    const unsigned char *states;
    const bool *wanted;
    FileFacts *facts;
    uint32_t *wantedFrames;
    unsigned wantedCount, nextFrame;
    HANDLE *handles;
    uint32_t *done;
    uint32_t prefix, prefixFrame, failing, extractionAt;
    unsigned handedNotDone, workersRunning, workersStill, waiters;
    bool paused;
    FrameWorker *workers;
    unsigned workerCount;
    // No worker thread: the one worker record is worked on this thread.
    bool onThisThread;
} run;

const FrameWorkerCalls systemFrameWorkerCalls = {CreateThread, GetProcessAffinityMask};
FrameWorkerCalls frameWorkerCalls = systemFrameWorkerCalls;

static void lockRun(void)
{
    AcquireSRWLockExclusive(&run.lock);
}

static void unlockRun(void)
{
    ReleaseSRWLockExclusive(&run.lock);
}

static void waitForChange(void)
{
    run.waiters++;
    SleepConditionVariableSRW(&run.changed, &run.lock, INFINITE, 0);
    run.waiters--;
}

static void announceChange(void)
{
    if (run.waiters > 0)
        WakeAllConditionVariable(&run.changed);
}

// ---- payload order ----------------------------------------------------------

static FrameWorker *workerOfThisThread(void)
{
    DWORD thread = GetCurrentThreadId();
    for (unsigned index = 0; index < run.workerCount; index++)
        if (run.workers[index].thread == thread)
            return &run.workers[index];
    return nullptr;
}

// Before any failure line: the one at the lowest entry goes, once every
// entry before it is done; any other thread that fails is kept still.
// The one let through stops the workers at their next file, so that the
// files they have begun end whole before the process does. A waiting worker
// counts as still for a stop.
static void keepPayloadOrder(void)
{
    FrameWorker *worker = workerOfThisThread();
    lockRun();
    uint32_t entry = worker != nullptr ? worker->entry : run.extractionAt;
    if (entry < run.failing)
        run.failing = entry;
    announceChange();
    run.workersStill += worker != nullptr;
    while (run.failing == entry && run.prefix < entry)
        waitForChange();
    while (run.failing < entry)
        waitForChange();
    run.workersStill -= worker != nullptr;
    run.paused = true;
    unlockRun();
}

// Called with the lock held.
static void advancePrefix(void)
{
    const PayloadIndex *index = run.index;
    while (run.prefixFrame < index->frameCount &&
           run.done[run.prefixFrame] == index->frames[run.prefixFrame].entryCount)
        run.prefixFrame++;
    run.prefix = run.prefixFrame < index->frameCount
                     ? index->frames[run.prefixFrame].firstEntry + run.done[run.prefixFrame]
                     : index->entryCount;
}

static void markDone(uint32_t entry)
{
    run.done[run.index->entries[entry].frame]++;
    advancePrefix();
    announceChange();
}

// ---- one worker's reading of its frame ---------------------------------------

[[noreturn]] static void refuseDamage(void)
{
    fatalError("Error, couldn't decode attached data.");
}

static void refillWindow(FrameWorker *worker)
{
    ZSTD_outBuffer output = {worker->window, sizeof worker->window, 0};
    size_t result = ZSTD_decompressStream(worker->decoder, &output, &worker->input);
    if (ZSTD_isError(result))
        refuseDamage();
    worker->frameEnded = result == 0;
    worker->available = output.pos;
    worker->cursor = 0;
    worker->filledWindow = output.pos == output.size;
}

static void readBytes(FrameWorker *worker, void *destination, uint64_t count)
{
    unsigned char *target = (unsigned char *)destination;
    while (count > 0) {
        if (worker->cursor < worker->available) {
            size_t piece = worker->available - worker->cursor;
            piece = piece < count ? piece : (size_t)count;
            if (target != nullptr) {
                memcpy(target, worker->window + worker->cursor, piece);
                target += piece;
            }
            worker->cursor += piece;
            count -= piece;
        } else if (worker->input.pos < worker->input.size || worker->filledWindow) {
            refillWindow(worker);
        } else {
            refuseDamage();
        }
    }
}

// The frame ends where its entries end: nothing decoded after them, the
// decoder at the frame's end (its checksum verified), its bytes all used.
static void finishFrame(FrameWorker *worker, const IndexedFrame *frame)
{
    worker->entry = frame->firstEntry + frame->entryCount;
    while (worker->cursor == worker->available && !worker->frameEnded) {
        size_t consumed = worker->input.pos;
        refillWindow(worker);
        if (worker->available == 0 && worker->input.pos == consumed && !worker->frameEnded)
            refuseDamage();
    }
    if (worker->cursor < worker->available || worker->input.pos < worker->input.size)
        refuseDamage();
}

static uint64_t littleEndian(const unsigned char *bytes, unsigned count)
{
    uint64_t value = 0;
    for (unsigned index = count; index > 0; index--)
        value = (value << 8) | bytes[index - 1];
    return value;
}

// The entry as its frame holds it must be the one the index describes.
static void checkEntryHeader(FrameWorker *worker, const IndexedEntry *entry)
{
    unsigned char bytes[2 * maxEntryNameUnits + entryFixedBytes];
    size_t nameBytes = 2 * (size_t)entry->nameUnits;
    readBytes(worker, bytes, nameBytes + entryFixedBytes);
    if (memcmp(bytes, entry->name, nameBytes) != 0 || bytes[nameBytes] != 0 || bytes[nameBytes + 1] != 0 ||
        littleEndian(bytes + nameBytes + 2, 8) != entry->size ||
        littleEndian(bytes + nameBytes + 10, 4) != entry->checksum)
        refuseDamage();
}

// ---- one worker's writing of a file --------------------------------------------

static void addWork(uint64_t amount)
{
    InterlockedExchangeAdd64((volatile LONG64 *)&unpackWorkDone, (LONG64)amount);
}

// Waits between entries while a stop is being made, and for the file the
// extraction opens for `entry`.
static HANDLE awaitFile(uint32_t entry)
{
    lockRun();
    run.workersStill++;
    announceChange();
    while (run.paused || run.handles[entry] == nullptr)
        waitForChange();
    run.workersStill--;
    HANDLE file = run.handles[entry];
    unlockRun();
    return file;
}

static void awaitGoOn(void)
{
    lockRun();
    run.workersStill++;
    announceChange();
    while (run.paused)
        waitForChange();
    run.workersStill--;
    unlockRun();
}

static void refuseWrongContents(const IndexedEntry *entry, uint32_t contents)
{
    wchar_t name[entryNameCapacity];
    indexedEntryName(entry, (EntryNameUnit *)name);
    refuseWrittenContents(name, contents, entry->checksum);
}

static void noteFacts(uint32_t entry)
{
    wchar_t name[entryNameCapacity], path[targetPathCapacity];
    indexedEntryName(&run.index->entries[entry], (EntryNameUnit *)name);
    if (!unpackDirectoryPath(name, wcslen(name), path) || !recordedFactsOf(path, &run.facts[entry]))
        run.facts[entry].attributes = INVALID_FILE_ATTRIBUTES;
}

static void writeFile(FrameWorker *worker, uint32_t entry, HANDLE file)
{
    const IndexedEntry *item = &run.index->entries[entry];
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t left = item->size; left > 0;) {
        size_t piece = left < workerPieceBytes ? (size_t)left : (size_t)workerPieceBytes;
        readBytes(worker, worker->piece, piece);
        DWORD written = 0;
        if (!fileSystemCalls.writeFile(file, worker->piece, (DWORD)piece, &written, nullptr))
            failUnpackWrite();
        crc = crc32(crc, worker->piece, (uInt)piece);
        left -= piece;
        addWork(piece);
    }
    fileSystemCalls.closeHandle(file);
    if (comparableChecksum((uint32_t)crc) != comparableChecksum(item->checksum))
        refuseWrongContents(item, (uint32_t)crc);
    if (run.facts != nullptr)
        noteFacts(entry);
}

static void workEntry(FrameWorker *worker, uint32_t entry)
{
    const IndexedEntry *item = &run.index->entries[entry];
    worker->entry = entry;
    checkEntryHeader(worker, item);
    if (run.states[entry] == entryMatches) {
        awaitGoOn();
        readBytes(worker, nullptr, item->size);
        addWork(item->size);
    } else {
        writeFile(worker, entry, awaitFile(entry));
    }
    addWork(unpackFileWork);
    lockRun();
    if (run.states[entry] != entryMatches)
        run.handedNotDone--;
    markDone(entry);
    unlockRun();
}

static void workFrame(FrameWorker *worker, uint32_t frame)
{
    const IndexedFrame *record = &run.index->frames[frame];
    ZSTD_DCtx_reset(worker->decoder, ZSTD_reset_session_only);
    worker->input = {run.region + record->offset, (size_t)record->compressedSize, 0};
    worker->available = worker->cursor = 0;
    worker->frameEnded = worker->filledWindow = false;
    for (uint32_t entry = record->firstEntry; entry < record->firstEntry + record->entryCount; entry++)
        workEntry(worker, entry);
    if (frame + 1 == run.index->frameCount) {
        unsigned char marker[endMarkerBytes];
        worker->entry = run.index->entryCount;
        readBytes(worker, marker, endMarkerBytes);
        if (marker[0] != 0 || marker[1] != 0)
            refuseDamage();
    }
    finishFrame(worker, record);
}

static DWORD WINAPI workFrames(void *argument)
{
    FrameWorker *worker = (FrameWorker *)argument;
    lockRun();
    worker->thread = GetCurrentThreadId();
    for (;;) {
        if (run.nextFrame == run.wantedCount)
            break;
        uint32_t frame = run.wantedFrames[run.nextFrame++];
        unlockRun();
        workFrame(worker, frame);
        lockRun();
    }
    run.workersRunning--;
    announceChange();
    unlockRun();
    return 0;
}

// ---- starting and ending ---------------------------------------------------------

static bool allocateRun(const PayloadIndex *index, const bool *wanted)
{
    size_t frames = index->frameCount, entries = index->entryCount;
    size_t bytes = frames * sizeof(uint32_t) * 2 + entries * sizeof(HANDLE) + maxFrameWorkers * sizeof(FrameWorker);
    unsigned char *memory = (unsigned char *)calloc(1, bytes);
    if (memory == nullptr)
        return false;
    run.handles = (HANDLE *)memory;
    run.workers = (FrameWorker *)(memory + entries * sizeof(HANDLE));
    run.wantedFrames = (uint32_t *)(memory + entries * sizeof(HANDLE) + maxFrameWorkers * sizeof(FrameWorker));
    run.done = run.wantedFrames + frames;
    run.wantedCount = 0;
    for (uint32_t frame = 0; frame < frames; frame++) {
        if (wanted[frame])
            run.wantedFrames[run.wantedCount++] = frame;
        else
            run.done[frame] = index->frames[frame].entryCount;
    }
    return true;
}

// A worker's decoder, with the window limit every reader of a payload has;
// false, with nothing held, where it cannot be had.
static bool makeDecoder(FrameWorker *worker)
{
    worker->decoder = ZSTD_createDCtx();
    if (worker->decoder != nullptr &&
        !ZSTD_isError(ZSTD_DCtx_setParameter(worker->decoder, ZSTD_d_windowLogMax, payloadMaxWindowLog)))
        return true;
    ZSTD_freeDCtx(worker->decoder);
    worker->decoder = nullptr;
    return false;
}

static unsigned workersWanted(void)
{
    unsigned workers = usableProcessors(frameWorkerCalls.getProcessAffinityMask);
    workers = workers < (unsigned)maxFrameWorkers ? workers : (unsigned)maxFrameWorkers;
    return workers < run.wantedCount ? workers : run.wantedCount;
}

static void startWorkers(void)
{
    unsigned wanted = workersWanted();
    for (unsigned index = 0; index < wanted; index++) {
        FrameWorker *worker = &run.workers[run.workerCount];
        if (!makeDecoder(worker))
            break;
        lockRun();
        run.workersRunning++;
        run.workerCount++;
        unlockRun();
        HANDLE thread = frameWorkerCalls.createThread(nullptr, workerStackBytes, workFrames, worker,
                                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread != nullptr) {
            CloseHandle(thread);
            continue;
        }
        lockRun();
        run.workersRunning--;
        run.workerCount--;
        unlockRun();
        ZSTD_freeDCtx(worker->decoder);
        break;
    }
}

bool startFrameWorkers(const unsigned char *region, const PayloadIndex *index, const unsigned char *states,
                       const bool *wanted, FileFacts *facts)
{
    memset(&run, 0, sizeof run);
    run.region = region;
    run.index = index;
    run.states = states;
    run.wanted = wanted;
    run.facts = facts;
    run.failing = UINT32_MAX;
    if (!allocateRun(index, wanted))
        return false;
    advancePrefix();
    if (run.wantedCount == 0)
        return true;
    // In place before the first worker can fail.
    failureLineGate = keepPayloadOrder;
    startWorkers();
    if (run.workerCount > 0)
        return true;
    failureLineGate = nullptr;
    if (!makeDecoder(&run.workers[0])) {
        free(run.handles);
        return false;
    }
    run.onThisThread = true;
    return true;
}

void frameOpened(uint32_t frame)
{
    if (run.onThisThread && run.wanted[frame])
        workFrame(&run.workers[0], frame);
}

void noteExtractionAt(uint32_t entry)
{
    lockRun();
    run.extractionAt = entry;
    unlockRun();
}

void handOpenedFile(uint32_t entry, HANDLE file)
{
    lockRun();
    while (run.handedNotDone >= openAheadLimit && !run.onThisThread)
        waitForChange();
    run.handles[entry] = file;
    run.handedNotDone++;
    announceChange();
    unlockRun();
}

void pauseFrameWorkers(void)
{
    lockRun();
    run.paused = !run.onThisThread;
    while (run.workersStill < run.workersRunning)
        waitForChange();
    unlockRun();
}

void resumeFrameWorkers(void)
{
    lockRun();
    run.paused = false;
    announceChange();
    unlockRun();
}

void finishFrameWorkers(void)
{
    lockRun();
    while (run.workersRunning > 0)
        waitForChange();
    unlockRun();
    releaseFrameWorkers();
}

void releaseFrameWorkers(void)
{
    failureLineGate = nullptr;
    if (run.handles == nullptr)
        return;
    for (unsigned index = 0; index < run.workerCount + (run.onThisThread ? 1 : 0); index++)
        ZSTD_freeDCtx(run.workers[index].decoder);
    free(run.handles);
    run.handles = nullptr;
    run.workerCount = 0;
    run.onThisThread = false;
}
