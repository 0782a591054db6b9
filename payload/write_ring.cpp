#include "payload/write_ring.h"

#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "base/payload_format.h"

// The writer's frames are the extraction's and the record's: a few paths of
// 4096 units and the failure line; a reservation of its own keeps the
// thread from taking the process's default of 1 MiB or more.
enum { writerStackBytes = 262144 };

struct SlotFacts {
    HANDLE file;
    size_t nameStart;
    uint32_t storedChecksum;
    unsigned length;
    unsigned pathSlot;
    bool last;
};

// Slots head .. head + count - 1 (modulo ringSlots) are passed and not yet
// written; paths pathHead .. pathHead + pathCount - 1 belong to files not yet
// ended. Files end in the order they began, so both rings only move forward.
// Everything but the contents and paths themselves is guarded by `lock`.
struct Ring {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    unsigned char (*contents)[ringPieceCapacity];
    wchar_t (*paths)[targetPathCapacity];
    SlotFacts facts[ringSlots];
    unsigned head, count, pathHead, pathCount;
    RingPieceWriter writer;
    DWORD writerThread;
    bool threaded, made;
    // A failure found on the writer thread, and the decoding thread held
    // still for it; the decoding thread reporting a failure of its own.
    bool writerFailing, decoderParked, decoderReporting;
};

static Ring ring;

const WriteRingCalls systemWriteRingCalls = {VirtualAlloc, CreateThread, SleepConditionVariableSRW};
WriteRingCalls writeRingCalls = systemWriteRingCalls;

// Without a ring, the one slot the decoding thread writes from itself.
static unsigned char directSlot[ringPieceCapacity];
static wchar_t directPath[targetPathCapacity];

// The decoding thread's file: the one its next pieces belong to.
static HANDLE passingFile;
static size_t passingNameStart;
static uint32_t passingChecksum;
static unsigned passingPathSlot;

static void lockRing(void)
{
    AcquireSRWLockExclusive(&ring.lock);
}

static void unlockRing(void)
{
    ReleaseSRWLockExclusive(&ring.lock);
}

static void waitForChange(void)
{
    writeRingCalls.sleepConditionVariableSRW(&ring.changed, &ring.lock, INFINITE, 0);
}

static void announceChange(void)
{
    WakeAllConditionVariable(&ring.changed);
}

static RingPiece pieceOf(unsigned slot, const SlotFacts &facts)
{
    return RingPiece{facts.file,    ring.paths[facts.pathSlot], facts.nameStart, facts.storedChecksum,
                     ring.contents[slot], facts.length,         facts.last};
}

// The thread stays for the process: a later run (a test's) reuses it.
[[noreturn]] static DWORD WINAPI writeRingPieces(void *)
{
    lockRing();
    for (;;) {
        while (ring.count == 0)
            waitForChange();
        unsigned slot = ring.head;
        SlotFacts facts = ring.facts[slot];
        unlockRing();
        RingPiece piece = pieceOf(slot, facts);
        ring.writer(&piece);
        lockRing();
        ring.head = (slot + 1) % ringSlots;
        ring.count--;
        if (facts.last) {
            ring.pathHead = (ring.pathHead + 1) % ringPathSlots;
            ring.pathCount--;
        }
        announceChange();
    }
}

// Never returns: the writer thread is reporting a failure found earlier in
// the stream and ends the process.
[[noreturn]] static void parkDecoder(void)
{
    ring.decoderParked = true;
    announceChange();
    for (;;)
        waitForChange();
}

// Called with the lock held, on the decoding thread.
static void waitUntil(bool (*ready)(void))
{
    while (!ring.writerFailing && !ready())
        waitForChange();
    if (ring.writerFailing)
        parkDecoder();
}

static bool slotFree(void)
{
    return ring.count < ringSlots;
}

static bool pathFree(void)
{
    return ring.pathCount < ringPathSlots;
}

static bool settled(void)
{
    return ring.count == 0;
}

// A line is about to be written. On the writer thread it is a failure found
// before anything the decoding thread still works on, so that thread is
// stopped first; on the decoding thread, everything passed before is
// written first, since a failure there comes first.
static void keepFailureOrder(void)
{
    lockRing();
    if (GetCurrentThreadId() == ring.writerThread) {
        ring.writerFailing = true;
        announceChange();
        while (!ring.decoderParked && !ring.decoderReporting)
            waitForChange();
    } else if (!ring.decoderReporting) {
        waitUntil(settled);
        ring.decoderReporting = true;
    }
    unlockRing();
}

// The memory comes from the system at the first file written: a start that
// writes nothing has none of it.
static bool makeRing(void)
{
    size_t contentBytes = (size_t)ringSlots * ringPieceCapacity;
    size_t pathBytes = (size_t)ringPathSlots * targetPathCapacity * sizeof(wchar_t);
    unsigned char *memory =
        (unsigned char *)writeRingCalls.virtualAlloc(nullptr, contentBytes + pathBytes, MEM_COMMIT | MEM_RESERVE,
                                                     PAGE_READWRITE);
    if (memory == nullptr)
        return false;
    ring.contents = (unsigned char (*)[ringPieceCapacity])memory;
    ring.paths = (wchar_t (*)[targetPathCapacity])(memory + contentBytes);
    HANDLE thread = writeRingCalls.createThread(nullptr, writerStackBytes, writeRingPieces, nullptr,
                                                STACK_SIZE_PARAM_IS_A_RESERVATION, &ring.writerThread);
    if (thread == nullptr) {
        VirtualFree(memory, 0, MEM_RELEASE);
        return false;
    }
    CloseHandle(thread);
    failureLineGate = keepFailureOrder;
    return true;
}

void openWriteRing(RingPieceWriter writer)
{
    ring.writer = writer;
    ring.decoderReporting = false;
    if (ring.threaded)
        failureLineGate = keepFailureOrder;
}

void ringFile(HANDLE file, const wchar_t *path, size_t nameStart, uint32_t storedChecksum)
{
    if (!ring.made) {
        ring.made = true;
        ring.threaded = makeRing();
    }
    passingFile = file;
    passingNameStart = nameStart;
    passingChecksum = storedChecksum;
    if (!ring.threaded) {
        memcpy(directPath, path, (wcslen(path) + 1) * sizeof(wchar_t));
        return;
    }
    lockRing();
    waitUntil(pathFree);
    passingPathSlot = (ring.pathHead + ring.pathCount) % ringPathSlots;
    ring.pathCount++;
    unlockRing();
    memcpy(ring.paths[passingPathSlot], path, (wcslen(path) + 1) * sizeof(wchar_t));
}

unsigned char *ringSpace(void)
{
    if (!ring.threaded)
        return directSlot;
    lockRing();
    waitUntil(slotFree);
    unsigned slot = (ring.head + ring.count) % ringSlots;
    unlockRing();
    return ring.contents[slot];
}

void passRingPiece(unsigned length, bool last)
{
    if (!ring.threaded) {
        RingPiece piece{passingFile, directPath, passingNameStart, passingChecksum, directSlot, length, last};
        ring.writer(&piece);
        return;
    }
    lockRing();
    unsigned slot = (ring.head + ring.count) % ringSlots;
    ring.facts[slot] = SlotFacts{passingFile, passingNameStart, passingChecksum, length, passingPathSlot, last};
    ring.count++;
    announceChange();
    unlockRing();
}

void settleRing(void)
{
    if (!ring.threaded)
        return;
    lockRing();
    waitUntil(settled);
    unlockRing();
}

void closeWriteRing(void)
{
    settleRing();
    failureLineGate = nullptr;
}
