// The quick check: whether the unpack directory still shows what its record
// (payload/record_format.h) says of every file, so that a start need not
// decode the payload.
#pragma once

#include <stdint.h>

#include <windows.h>

// The thread calls of the record check, behind a table so that tests can
// refuse a thread or give the process fewer processors.
struct RecordCheckCalls {
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                 LPVOID argument, DWORD flags, LPDWORD threadId);
    BOOL(WINAPI *getProcessAffinityMask)(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
};

// The calls the check makes; a test may replace entries and must put them
// back.
extern RecordCheckCalls recordCheckCalls;
extern const RecordCheckCalls systemRecordCheckCalls;

// Whether the record in the unpack directory belongs to the payload with
// `digest` and `payloadLength`, is whole, names only entries the launcher
// would write, and every file still shows the attributes, size, creation
// and last-write times recorded, one GetFileAttributesExW each. The whole
// record is read and checked first, so a damaged or foreign one costs no
// file query. From 8,192 entries on the queries are shared out over up to
// four threads, this one included, never more than the processors the
// process may use. Work that no
// thread has taken (one could not be created, or has not started yet) is
// done on this one, and the first difference stops them all. Every thread reads the record through the one
// handle opened here, which refuses writers, so a record renamed over this
// one meanwhile is never mixed in. On true, `launchTargetOut`
// (targetPathCapacity units) holds the first entry's path. Never fails: a
// missing, damaged or foreign record, or any difference, is false and
// leaves `launchTargetOut` as it was. Needs unpackDirectory set and the unpack
// lock held, so that no writer's record is half-trusted. When it returns no
// thread of it touches the record, the files or its buffers any more; one
// may still be on its way out.
bool unpackRecordHolds(const unsigned char *digest, uint64_t payloadLength, wchar_t *launchTargetOut);
