// parallel_writes MODE PAYLOAD-FILE OUT-DIR [WRITERS RING-KIB [PIECE-KIB]]:
// would a first start gain from writing files on other threads while one
// thread decodes? Each mode unpacks a payload file (as the bench's workloads
// leave it) into OUT-DIR, which must not exist yet, and the bench driver times
// the whole process.
//
// Modes:
//   decode    the entry stream parsed, every content byte decoded and copied
//             into a 32 KiB buffer, nothing written: the decoder's floor
//   serial    the launcher's first start at its fewest calls: per file its
//             missing parent directories (CreateDirectoryW, each directory
//             once), CreateFileW CREATE_NEW, WriteFile in 32 KiB pieces,
//             CloseHandle, all on the decoding thread
//   parallel  the decoding thread copies contents into a ring of fixed
//             buffers (RING-KIB in all, PIECE-KIB each, default 32) and hands
//             them to WRITERS threads. Each file goes to one writer, the
//             least busy when its entry starts: a file that fits in one
//             buffer is handed over whole, a larger one streamed in pieces, in
//             order. The writer makes the directories, opens, writes and
//             closes, with the calls of the serial mode.
//
// One line on standard output at the end: the entries, the bytes, the
// process's memory counters (under Wine PrivateUsage is the current value, no
// peak; nothing is freed before the end, so it is the peak of the buffers),
// and where the threads waited. Exit status 0, or 3 with a line on standard
// error when a call fails.
#include "../windows/unpack_stream.h"

#include <psapi.h>

namespace {

using unpack::copyPiece;
using unpack::Entry;
using unpack::fail;
using unpack::nameCapacity;
using unpack::readEntry;
using unpack::take;

const unsigned maxWriters = 16;

LARGE_INTEGER frequency;
double nowMs()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

unsigned long long entries, contentBytes;

// The serial unpack: decoded and written on one thread, in the copy
// buffer's pieces.
void runSerial()
{
    static Entry entry;
    static unsigned char buffer[copyPiece];
    while (readEntry(entry)) {
        entries++;
        contentBytes += entry.size;
        HANDLE file = unpack::createTarget(entry.name, entry.units);
        for (uint64_t left = entry.size; left > 0;) {
            size_t piece = left < copyPiece ? (size_t)left : copyPiece;
            take(buffer, piece);
            unpack::writeAll(file, buffer, piece, copyPiece);
            left -= piece;
        }
        CloseHandle(file);
    }
}

// ---- parallel: one decoding thread, writers fed through a ring of buffers ----
//
// Every item holds one buffer, so at most `slotCount` items are in flight and
// each writer's queue needs no more room than that. The first item of a file
// carries its name at the start of its buffer. One lock guards the free list
// and the queues; a thread is woken only when it sleeps, the decoder only once
// a quarter of the buffers are free again, so that it decodes in runs instead
// of one piece per wake-up.

struct Item {
    unsigned slot;
    unsigned nameUnits;  // first item of a file: its name's units, at the start of the buffer
    size_t contentOffset;
    size_t length;       // content bytes
    bool first, last;
};

struct Writer {
    Item *queue;  // slotCount items
    size_t head, count;
    unsigned outstanding;  // items queued or being written
    bool sleeping;
    CONDITION_VARIABLE work;
    HANDLE thread;
    double waitMs;
};

SRWLOCK ringLock = SRWLOCK_INIT;
CONDITION_VARIABLE slotFreed = CONDITION_VARIABLE_INIT;
unsigned char *ring;
size_t pieceSize;
unsigned slotCount, wakeThreshold;
unsigned *freeSlots;
unsigned freeCount;
bool decoderSleeping, finished;
unsigned writerCount;
Writer writers[maxWriters];
double decoderWaitMs;

unsigned char *slotBytes(unsigned slot)
{
    return ring + (size_t)slot * pieceSize;
}

unsigned acquireSlot()
{
    AcquireSRWLockExclusive(&ringLock);
    if (freeCount == 0) {
        double started = nowMs();
        while (freeCount == 0) {
            decoderSleeping = true;
            SleepConditionVariableSRW(&slotFreed, &ringLock, INFINITE, 0);
        }
        decoderSleeping = false;
        decoderWaitMs += nowMs() - started;
    }
    unsigned slot = freeSlots[--freeCount];
    ReleaseSRWLockExclusive(&ringLock);
    return slot;
}

void releaseSlot(unsigned slot, Writer &writer)
{
    AcquireSRWLockExclusive(&ringLock);
    freeSlots[freeCount++] = slot;
    writer.outstanding--;
    bool wake = decoderSleeping && freeCount >= wakeThreshold;
    ReleaseSRWLockExclusive(&ringLock);
    if (wake)
        WakeConditionVariable(&slotFreed);
}

unsigned leastBusyWriter()
{
    static unsigned rotation;
    AcquireSRWLockShared(&ringLock);
    unsigned best = rotation % writerCount;
    for (unsigned step = 1; step < writerCount; step++) {
        unsigned candidate = (rotation + step) % writerCount;
        if (writers[candidate].outstanding < writers[best].outstanding)
            best = candidate;
    }
    ReleaseSRWLockShared(&ringLock);
    rotation++;
    return best;
}

void hand(unsigned index, const Item &item)
{
    Writer &writer = writers[index];
    AcquireSRWLockExclusive(&ringLock);
    writer.queue[(writer.head + writer.count) % slotCount] = item;
    writer.count++;
    writer.outstanding++;
    bool wake = writer.sleeping;
    ReleaseSRWLockExclusive(&ringLock);
    if (wake)
        WakeConditionVariable(&writer.work);
}

// False once the decoder has finished and the queue is empty.
bool nextItem(Writer &writer, Item &item)
{
    AcquireSRWLockExclusive(&ringLock);
    double started = nowMs();
    while (writer.count == 0 && !finished) {
        writer.sleeping = true;
        SleepConditionVariableSRW(&writer.work, &ringLock, INFINITE, 0);
    }
    writer.sleeping = false;
    writer.waitMs += nowMs() - started;
    bool have = writer.count > 0;
    if (have) {
        item = writer.queue[writer.head];
        writer.head = (writer.head + 1) % slotCount;
        writer.count--;
    }
    ReleaseSRWLockExclusive(&ringLock);
    return have;
}

DWORD WINAPI writerThread(void *argument)
{
    Writer &writer = *(Writer *)argument;
    HANDLE file = INVALID_HANDLE_VALUE;
    Item item;
    while (nextItem(writer, item)) {
        unsigned char *bytes = slotBytes(item.slot);
        if (item.first)
            file = unpack::createTarget((const wchar_t *)bytes, item.nameUnits);
        unpack::writeAll(file, bytes + item.contentOffset, item.length, copyPiece);
        releaseSlot(item.slot, writer);
        if (item.last)
            CloseHandle(file);
    }
    return 0;
}

void startWriters(unsigned count, size_t ringBytes, size_t piece)
{
    writerCount = count;
    pieceSize = piece;
    slotCount = (unsigned)(ringBytes / piece);
    if (count == 0 || count > maxWriters || slotCount < 2 || piece < 2 * nameCapacity * sizeof(wchar_t) + 64)
        fail("bad writer count, ring or piece size");
    wakeThreshold = slotCount / 4 > 0 ? slotCount / 4 : 1;
    ring = (unsigned char *)malloc(slotCount * piece);
    freeSlots = (unsigned *)malloc(slotCount * sizeof(unsigned));
    if (!ring || !freeSlots)
        fail("out of memory");
    for (unsigned slot = 0; slot < slotCount; slot++)
        freeSlots[freeCount++] = slotCount - 1 - slot;
    for (unsigned index = 0; index < count; index++) {
        Writer &writer = writers[index];
        writer.queue = (Item *)malloc(slotCount * sizeof(Item));
        if (!writer.queue)
            fail("out of memory");
        InitializeConditionVariable(&writer.work);
        writer.thread =
            CreateThread(nullptr, 256 * 1024, writerThread, &writer, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!writer.thread)
            fail("cannot start a writer");
    }
}

void decodeForWriters()
{
    static Entry entry;
    while (readEntry(entry)) {
        entries++;
        contentBytes += entry.size;
        unsigned writer = leastBusyWriter();
        uint64_t left = entry.size;
        bool first = true;
        do {
            unsigned slot = acquireSlot();
            unsigned char *bytes = slotBytes(slot);
            size_t offset = 0;
            if (first) {
                offset = (entry.units + 1) * sizeof(wchar_t);
                memcpy(bytes, entry.name, offset);
            }
            size_t length = pieceSize - offset;
            if (left < length)
                length = (size_t)left;
            take(bytes + offset, length);
            left -= length;
            hand(writer, {slot, (unsigned)entry.units, offset, length, first, left == 0});
            first = false;
        } while (left > 0);
    }
    AcquireSRWLockExclusive(&ringLock);
    finished = true;
    ReleaseSRWLockExclusive(&ringLock);
    for (unsigned index = 0; index < writerCount; index++) {
        WakeConditionVariable(&writers[index].work);
        WaitForSingleObject(writers[index].thread, INFINITE);
    }
}

double processorMs(const FILETIME &time)
{
    return (double)(((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime) / 10000.0;
}

void report(const char *mode, double ms)
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&counters, sizeof counters);
    printf("pw mode=%s entries=%llu bytes=%llu inner-ms=%.1f self-private=%llu self-pagefile=%llu "
           "self-peak-pagefile=%llu self-ws=%llu user-ms=%.0f kernel-ms=%.0f decoder-wait-ms=%.1f writer-wait-ms=",
           mode, entries, contentBytes, ms, (unsigned long long)counters.PrivateUsage,
           (unsigned long long)counters.PagefileUsage, (unsigned long long)counters.PeakPagefileUsage,
           (unsigned long long)counters.PeakWorkingSetSize, processorMs(user), processorMs(kernel), decoderWaitMs);
    for (unsigned index = 0; index < writerCount; index++)
        printf("%s%.1f", index ? "," : "", writers[index].waitMs);
    printf("%s\n", writerCount ? "" : "-");
    fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    unpack::programName = "parallel_writes";
    QueryPerformanceFrequency(&frequency);
    if (argc < 4)
        fail("usage: parallel_writes decode|serial|parallel PAYLOAD-FILE OUT-DIR [WRITERS RING-KIB [PIECE-KIB]]");
    const wchar_t *mode = argv[1];
    double started = nowMs();
    unpack::openPayload(argv[2]);
    if (wcscmp(mode, L"decode") == 0) {
        entries = unpack::decodeAll(contentBytes);
        report("decode", nowMs() - started);
    } else if (wcscmp(mode, L"serial") == 0) {
        unpack::makeOutDirectory(argv[3]);
        runSerial();
        report("serial", nowMs() - started);
    } else if (wcscmp(mode, L"parallel") == 0 && argc >= 6) {
        unpack::makeOutDirectory(argv[3]);
        size_t piece = argc >= 7 ? (size_t)_wtoi(argv[6]) * 1024 : copyPiece;
        startWriters((unsigned)_wtoi(argv[4]), (size_t)_wtoi(argv[5]) * 1024, piece);
        decodeForWriters();
        report("parallel", nowMs() - started);
    } else {
        fail("unknown mode or missing arguments");
    }
    return 0;
}
