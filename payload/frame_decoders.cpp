#include "payload/frame_decoders.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "base/error_report.h"
#include "base/payload_format.h"

// A decoder's frames are zstd's own: its stack holds the decoder's frames
// and little else.
enum { decoderStackBytes = 131072 };

enum SlotPhase { slotIdle, slotDecoding, slotFinished };

// One decoder and the ring its frame's bytes pass through. `produced` and
// `consumed` count the current frame's bytes; everything but the ring's
// bytes is guarded by the lock. Only the decoder touches `input` and the
// zstd context while the phase is slotDecoding. Each side wakes the other
// only when it waits: the decoder when bytes came, the extraction when half
// the ring is free again or the slot has a new frame.
struct FrameSlot {
    ZSTD_DCtx *decoder;
    unsigned char *ring;
    ZSTD_inBuffer input;
    uint64_t decodedSize;
    uint64_t produced, consumed;
    unsigned ordinal;  // which wanted frame the slot is on
    SlotPhase phase;
    bool started, failed, threaded;
    CONDITION_VARIABLE bytesCame, roomMade;
    bool readerWaits, decoderWaits;
};

static struct {
    SRWLOCK lock;
    CONDITION_VARIABLE threadsEnded;
    FrameSlot slots[maxFrameDecoders];
    unsigned slotCount, threadsRunning;
    bool closing, open;
    const unsigned char *region;
    const PayloadIndex *index;
    // The wanted frames in payload order, and the one being read.
    uint32_t *wantedFrames;
    unsigned wantedCount, reading;
} decoders;

const FrameDecoderCalls systemFrameDecoderCalls = {CreateThread, GetProcessAffinityMask, malloc};
FrameDecoderCalls frameDecoderCalls = systemFrameDecoderCalls;

unsigned usableProcessors(BOOL(WINAPI *getProcessAffinityMask)(HANDLE, PDWORD_PTR, PDWORD_PTR))
{
    DWORD_PTR processMask = 0, systemMask = 0;
    if (!getProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return 1;
    unsigned processors = (unsigned)__builtin_popcountll((unsigned long long)processMask);
    return processors < 1 ? 1 : processors;
}

static void lockDecoders(void)
{
    AcquireSRWLockExclusive(&decoders.lock);
}

static void unlockDecoders(void)
{
    ReleaseSRWLockExclusive(&decoders.lock);
}

static void waitOn(CONDITION_VARIABLE *variable, bool *waiting)
{
    *waiting = true;
    SleepConditionVariableSRW(variable, &decoders.lock, INFINITE, 0);
    *waiting = false;
}

static void wakeReader(FrameSlot *slot)
{
    if (slot->readerWaits)
        WakeConditionVariable(&slot->bytesCame);
}

static void wakeDecoder(FrameSlot *slot)
{
    if (slot->decoderWaits)
        WakeConditionVariable(&slot->roomMade);
}

// ---- decoding ---------------------------------------------------------------

// Called with the lock held, by whoever decodes the slot, once per frame.
static void startSlotFrame(FrameSlot *slot)
{
    const IndexedFrame *frame = &decoders.index->frames[decoders.wantedFrames[slot->ordinal]];
    ZSTD_DCtx_reset(slot->decoder, ZSTD_reset_session_only);
    slot->input = {decoders.region + frame->offset, (size_t)frame->compressedSize, 0};
    slot->decodedSize = frame->decodedSize;
    slot->started = true;
}

static void finishSlotFrame(FrameSlot *slot, bool failed)
{
    slot->failed = failed;
    slot->phase = slotFinished;
    wakeReader(slot);
}

// The room the decoder may fill next: free, in one piece of the ring, and
// one byte more than the frame may hold, so that a frame that decodes to
// more than its index says shows.
static size_t roomInRing(const FrameSlot *slot)
{
    uint64_t free = frameSlotBytes - (slot->produced - slot->consumed);
    uint64_t toEnd = frameSlotBytes - slot->produced % frameSlotBytes;
    uint64_t allowed = slot->decodedSize + 1 - slot->produced;
    uint64_t room = free < toEnd ? free : toEnd;
    return (size_t)(room < allowed ? room : allowed);
}

// One call of the decoder into the free room; with the lock held, which it
// lets go of around the call. Needs room in the ring.
static void decodeStep(FrameSlot *slot)
{
    ZSTD_outBuffer output = {slot->ring + slot->produced % frameSlotBytes, roomInRing(slot), 0};
    unlockDecoders();
    size_t result = ZSTD_decompressStream(slot->decoder, &output, &slot->input);
    lockDecoders();
    slot->produced += output.pos;
    if (output.pos > 0)
        wakeReader(slot);
    bool inputLeft = slot->input.pos < slot->input.size;
    if (ZSTD_isError(result) || slot->produced > slot->decodedSize)
        finishSlotFrame(slot, true);
    else if (result == 0)
        finishSlotFrame(slot, inputLeft || slot->produced != slot->decodedSize);
    else if (!inputLeft && output.pos < output.size)
        finishSlotFrame(slot, true);  // cut short: the decoder wants input there is none of
}

static bool ringFull(const FrameSlot *slot)
{
    return slot->produced - slot->consumed == frameSlotBytes;
}

static DWORD WINAPI decodeFrames(void *argument)
{
    FrameSlot *slot = (FrameSlot *)argument;
    lockDecoders();
    for (;;) {
        while (!decoders.closing && (slot->phase != slotDecoding || ringFull(slot)))
            waitOn(&slot->roomMade, &slot->decoderWaits);
        if (decoders.closing)
            break;
        if (!slot->started)
            startSlotFrame(slot);
        decodeStep(slot);
    }
    if (--decoders.threadsRunning == 0)
        WakeAllConditionVariable(&decoders.threadsEnded);
    unlockDecoders();
    return 0;
}

// ---- opening and closing ------------------------------------------------------

static bool allocateSlot(FrameSlot *slot)
{
    memset(slot, 0, sizeof *slot);  // its condition variables initialised too
    slot->ring = (unsigned char *)frameDecoderCalls.allocate(frameSlotBytes);
    slot->decoder = ZSTD_createDCtx();
    if (slot->ring != nullptr && slot->decoder != nullptr &&
        !ZSTD_isError(ZSTD_DCtx_setParameter(slot->decoder, ZSTD_d_windowLogMax, payloadMaxWindowLog)))
        return true;
    ZSTD_freeDCtx(slot->decoder);
    free(slot->ring);
    return false;
}

static void assignOrdinal(FrameSlot *slot, unsigned ordinal)
{
    slot->ordinal = ordinal;
    slot->produced = slot->consumed = 0;
    slot->started = slot->failed = false;
    slot->phase = ordinal < decoders.wantedCount ? slotDecoding : slotIdle;
}

static unsigned slotsWanted(unsigned wantedCount)
{
    unsigned processors = usableProcessors(frameDecoderCalls.getProcessAffinityMask);
    unsigned slots = processors < (unsigned)maxFrameDecoders ? processors : (unsigned)maxFrameDecoders;
    return slots < wantedCount ? slots : wantedCount;
}

// One processor, or one frame, gains nothing from a thread: one slot is
// decoded by the extraction itself.
static void startDecoderThreads(void)
{
    if (decoders.slotCount < 2)
        return;
    for (unsigned index = 0; index < decoders.slotCount; index++) {
        FrameSlot *slot = &decoders.slots[index];
        HANDLE thread = frameDecoderCalls.createThread(nullptr, decoderStackBytes, decodeFrames, slot,
                                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr)
            continue;
        CloseHandle(thread);
        lockDecoders();
        slot->threaded = true;
        decoders.threadsRunning++;
        unlockDecoders();
    }
}

static bool listWantedFrames(const PayloadIndex *index, const bool *wanted)
{
    decoders.wantedFrames = (uint32_t *)frameDecoderCalls.allocate((size_t)index->frameCount * sizeof(uint32_t));
    if (decoders.wantedFrames == nullptr)
        return false;
    decoders.wantedCount = 0;
    for (uint32_t frame = 0; frame < index->frameCount; frame++)
        if (wanted[frame])
            decoders.wantedFrames[decoders.wantedCount++] = frame;
    return true;
}

bool openFrameDecoders(const unsigned char *region, const PayloadIndex *index, const bool *wanted)
{
    closeFrameDecoders();
    decoders.region = region;
    decoders.index = index;
    decoders.closing = false;
    decoders.reading = 0;
    decoders.slotCount = 0;
    if (!listWantedFrames(index, wanted))
        return false;
    // A warm start whose files all match decodes nothing and needs no slot.
    unsigned slots = slotsWanted(decoders.wantedCount);
    while (decoders.slotCount < slots && allocateSlot(&decoders.slots[decoders.slotCount]))
        decoders.slotCount++;
    if (decoders.slotCount == 0 && slots > 0) {
        free(decoders.wantedFrames);
        return false;
    }
    for (unsigned index = 0; index < decoders.slotCount; index++)
        assignOrdinal(&decoders.slots[index], index);
    decoders.open = true;
    startDecoderThreads();
    return true;
}

void closeFrameDecoders(void)
{
    if (!decoders.open)
        return;
    lockDecoders();
    decoders.closing = true;
    for (unsigned index = 0; index < decoders.slotCount; index++)
        WakeConditionVariable(&decoders.slots[index].roomMade);
    while (decoders.threadsRunning > 0)
        SleepConditionVariableSRW(&decoders.threadsEnded, &decoders.lock, INFINITE, 0);
    unlockDecoders();
    for (unsigned index = 0; index < decoders.slotCount; index++) {
        ZSTD_freeDCtx(decoders.slots[index].decoder);
        free(decoders.slots[index].ring);
    }
    free(decoders.wantedFrames);
    decoders.slotCount = 0;
    decoders.open = false;
}

// ---- reading ------------------------------------------------------------------

static FrameSlot *readingSlot(void)
{
    return &decoders.slots[decoders.reading % decoders.slotCount];
}

[[noreturn]] static void refuseDamagedFrame(void)
{
    unlockDecoders();
    fatalError("Error, couldn't decode attached data.");
}

void enterFrame(uint32_t frame)
{
    if (decoders.reading >= decoders.wantedCount || decoders.wantedFrames[decoders.reading] != frame)
        fatalError("Error, couldn't decode attached data.");
}

// Bytes are there to read, or the frame has none left to give. A slot
// without a thread is decoded here.
static void awaitBytes(FrameSlot *slot)
{
    while (slot->produced == slot->consumed && slot->phase == slotDecoding) {
        if (slot->threaded) {
            waitOn(&slot->bytesCame, &slot->readerWaits);
            continue;
        }
        if (!slot->started)
            startSlotFrame(slot);
        decodeStep(slot);
    }
}

void readFrameBytes(void *destination, uint64_t count)
{
    FrameSlot *slot = readingSlot();
    unsigned char *target = (unsigned char *)destination;
    lockDecoders();
    while (count > 0) {
        awaitBytes(slot);
        uint64_t available = slot->produced - slot->consumed;
        if (available == 0)
            refuseDamagedFrame();
        uint64_t toEnd = frameSlotBytes - slot->consumed % frameSlotBytes;
        uint64_t piece = available < toEnd ? available : toEnd;
        if (piece > count)
            piece = count;
        const unsigned char *from = slot->ring + slot->consumed % frameSlotBytes;
        unlockDecoders();
        memcpy(target, from, (size_t)piece);
        lockDecoders();
        slot->consumed += piece;
        target += piece;
        count -= piece;
        if (slot->produced - slot->consumed <= frameSlotBytes / 2)
            wakeDecoder(slot);
    }
    unlockDecoders();
}

// The frame must end where its entries end: the decoder is asked once more
// when it has not said so yet, and any byte it gives is one too many.
void leaveFrame(void)
{
    FrameSlot *slot = readingSlot();
    lockDecoders();
    awaitBytes(slot);
    if (slot->failed || slot->produced != slot->consumed || slot->phase != slotFinished)
        refuseDamagedFrame();
    assignOrdinal(slot, decoders.reading + decoders.slotCount);
    decoders.reading++;
    wakeDecoder(slot);
    unlockDecoders();
}
