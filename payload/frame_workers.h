// The frames of an indexed payload (payload/payload_index.h) decoded and
// their files written on several threads: each wanted frame is taken whole
// by one worker, which decodes it, checks every entry it holds against the
// index and writes, closes and checks the files the extraction opened for
// it, while the extraction opens the files in payload order.
//
//   extraction (payload order)            worker w (frames in turn)
//   openTargetForWriting(e)               decode frame f, entry by entry:
//   handOpenedFile(e, file)   ------->      e's file: write, close, CRC
//   ...                                     an entry that matches: skip
//   finishFrameWorkers()      <-------      every frame done
//
// A failure found anywhere waits, before its line is written, until every
// entry before its own is done, and a failure found earlier in payload
// order goes first: the one reported is the one a start in payload order
// would have met first, and the other threads are kept still while the
// process ends.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "payload/payload_index.h"
#include "payload/record_format.h"

enum {
    maxFrameWorkers = 4,
    workerPieceBytes = 32768,
    // Files opened and not yet written at most: the extraction waits beyond.
    openAheadLimit = 256,
};

// The calls the workers are made with; a test may replace an entry to see
// a start without threads or with fewer processors, and must put it back.
struct FrameWorkerCalls {
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                 LPVOID argument, DWORD flags, LPDWORD threadId);
    BOOL(WINAPI *getProcessAffinityMask)(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
};
extern FrameWorkerCalls frameWorkerCalls;
extern const FrameWorkerCalls systemFrameWorkerCalls;

// Starts up to maxFrameWorkers workers (never more than the processors the
// process may use, nor than the wanted frames) on the frames `wanted`
// names. `states` (payload/indexed_check.h) tells which entries to write;
// `facts`, when not null, gets each written file's facts for the record.
// Returns false, with nothing started or held, where the memory or a
// decoder cannot be had; where no thread can be, the frames are worked on
// the extraction's thread (frameOpened). Needs: everything given stays as
// it is until finishFrameWorkers; unpackDirectory set.
bool startFrameWorkers(const unsigned char *region, const PayloadIndex *index, const unsigned char *states,
                       const bool *wanted, FileFacts *facts);

// Tells the workers which entry the extraction is at, so that a failure it
// meets there is held to payload order.
void noteExtractionAt(uint32_t entry);

// Hands the file opened for `entry` (one the workers write) to its frame's
// worker. Waits first while openAheadLimit handed files are not yet done.
void handOpenedFile(uint32_t entry, HANDLE file);

// Says that every file of `frame` to be written was handed on. Where no
// worker thread could be had, the frame is decoded and its files written
// here and now, in payload order.
void frameOpened(uint32_t frame);

// Returns once no worker is in the middle of a file and none starts one,
// for a stop: what was written so far is whole. resumeFrameWorkers lets them
// go on.
void pauseFrameWorkers(void);
void resumeFrameWorkers(void);

// Waits until every wanted frame is done, and frees the workers. When it
// returns no worker touches anything given; a failure has ended the process
// before.
void finishFrameWorkers(void);
