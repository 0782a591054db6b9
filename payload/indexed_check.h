// The full check of an indexed payload without decoding it: each entry's
// file compared with what the index says of it (size, and the CRC-32 over
// the whole file), on several threads, so that only the frames that hold an
// entry that differs need decoding.
#pragma once

#include <windows.h>

#include "payload/payload_index.h"

// What the check found of one entry's file.
enum IndexedEntryState : unsigned char {
    entryMatches,  // of the entry's size, with its checksum
    entryDiffers,  // something else, unreadable, or not compared
    entryMissing,  // nothing stands at its name, or it lies in a directory this run made
};

// The thread calls of the check; a test may replace them and must put them
// back.
struct IndexedCheckCalls {
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                 LPVOID argument, DWORD flags, LPDWORD threadId);
    BOOL(WINAPI *getProcessAffinityMask)(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
};
extern IndexedCheckCalls indexedCheckCalls;
extern const IndexedCheckCalls systemIndexedCheckCalls;

// At most this many threads compare, this one included.
enum { maxCheckThreads = 8 };

// Sets states[e] for every entry e of `index` and wanted[f] for every frame
// f: true where the frame holds an entry that does not match. Needs
// unpackDirectory set, index->namesApart (an entry's file is no other's),
// and nothing else writing below the unpack directory meanwhile. The files
// are shared out over up to maxCheckThreads threads, never more than the
// processors the process may use; work no thread took is done on this one.
// Once a stop is asked for (unpackStopHook), the entries not yet compared
// count as differing. Never fails: a file that cannot be compared differs.
// When it returns, no thread of it touches the index or the arrays.
void compareFilesWithIndex(const PayloadIndex *index, unsigned char *states, bool *wanted);
