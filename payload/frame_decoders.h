// The frames of an indexed payload (payload/payload_index.h), decoded ahead
// of the extraction on threads of their own, and read back in payload order.
//
//   decoder slot s                         the extraction (one thread)
//   wanted frames s, s + K, s + 2K ...     enterFrame(f)     next wanted frame
//   decodes into its ring of               readFrameBytes()  from f's slot
//   frameSlotBytes, waits while full  ---> leaveFrame()      f ended exactly;
//                                                            the slot moves on
//
// K slots, as many as the processors the process may use, at most
// maxFrameDecoders, at most the number of wanted frames. With one processor
// or one wanted frame, or where a slot's thread cannot be had, the
// extraction decodes that slot's frames itself as it reads them. A decoder
// never reports anything: damage it finds is kept in its slot and reported
// by the extraction when it reads that frame, so failures come in payload
// order. Depends on: payload/payload_index, base/error_report, zstd.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "payload/payload_index.h"

enum { maxFrameDecoders = 4, frameSlotBytes = 262144 };

// The calls the decoders are made with; a test may replace an entry to see
// a start without threads, with fewer processors or without memory, and
// must put it back.
struct FrameDecoderCalls {
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                 LPVOID argument, DWORD flags, LPDWORD threadId);
    BOOL(WINAPI *getProcessAffinityMask)(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
    void *(*allocate)(size_t bytes);
};
extern FrameDecoderCalls frameDecoderCalls;
extern const FrameDecoderCalls systemFrameDecoderCalls;

// The processors the process may use, at least 1.
unsigned usableProcessors(BOOL(WINAPI *getProcessAffinityMask)(HANDLE, PDWORD_PTR, PDWORD_PTR));

// Starts decoding the frames of `index` that `wanted` (one flag per frame)
// names, from `region` (the payload after its header). Returns false, with
// nothing made, when not one slot can be allocated; the caller then reads
// the payload as one stream. Needs: `region`, `index` and `wanted` stay as
// they are until closeFrameDecoders.
bool openFrameDecoders(const unsigned char *region, const PayloadIndex *index, const bool *wanted);

// Makes `frame` the one read from: the next wanted frame after the last one
// left (the first wanted one at first).
void enterFrame(uint32_t frame);

// Copies the next `count` bytes of the frame entered. Fails: fatalError
// "Error, couldn't decode attached data." when its decoder found damage or
// the frame holds no more bytes.
void readFrameBytes(void *destination, uint64_t count);

// Ends the frame entered: every byte it decodes to was read and the decoder
// reached its end (its content checksum verified). Fails as readFrameBytes.
void leaveFrame(void);

// Stops every decoder thread, waits until none touches its slot, and frees
// the slots. Harmless when none is open.
void closeFrameDecoders(void);
