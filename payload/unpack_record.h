// The record of the unpack directory: after a start that found the whole
// payload sound, what the file system said of each file the extraction
// left. The quick check compares those facts instead of decoding the
// payload and checksumming every file; a later version's start removes the
// files that still show them (launcher/version_removal.h). Beside it, the
// in-use file names the application that claimed the directory
// (claimUnpackDirectory).
//
// The record is one file, UNPACK_RECORD_NAME (paths/entry_name.h) at the top
// of the unpack directory, a name no entry may have. It is written as
// UNPACK_RECORD_PARTIAL_NAME beside it and renamed into place, so a record
// on disk is always whole. Layout, little-endian:
//   header   16 bytes "onefile-record:3", the payload's 16-byte digest, u64
//            payload length, u64 version order, the 16-byte application
//            identity (zeros: no later version removes it), then the
//            unpack directory's last two levels, its folder's name and its
//            own with a backslash between, as the launcher's spec gave
//            them: a u16 count of units (0..1023; 0: not known) and the
//            units
//   entry    u16 name units n (1..1023), n UTF-16 units, u32 attributes,
//            u64 size, u64 creation time, u64 last-write time; the first
//            entry is the launch target
//   trailer  u16 0, u32 entry count, u32 CRC-32 of every byte before it
// It is written through one fixed 64 KiB buffer, an entry at a time, and
// read through one such buffer per thread that checks it, so no record needs
// the heap whatever the number of entries.
// Checksums and digest mark damage and foreign payloads; they are not a
// security boundary (whoever can write the directory can write a record).
// Depends on: payload/file_system, paths/entry_name, paths/long_path,
// payload/unpack_directory, zlib, kernel32.
#pragma once

#include <stdint.h>

#include <windows.h>

enum { payloadDigestBytes = 16 };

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
// one meanwhile is never mixed in. On true, launchTarget
// (payload/extraction.h) holds the first entry's path. Never fails: a
// missing, damaged or foreign record, or any difference, is false and
// leaves launchTarget as it was. Needs unpackDirectory set and the unpack
// lock held, so that no writer's record is half-trusted. When it returns no
// thread of it touches the record, the files or its buffers any more; one
// may still be on its way out.
bool unpackRecordHolds(const unsigned char *digest, uint64_t payloadLength);

// Whether the unpack directory holds a record whose header names this
// payload and `identity` (16 bytes): the full check then need not write
// one again. Reads the header only; never fails (false). Needs the unpack
// lock held.
bool unpackRecordIsOwn(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity);

// Whether the unpack directory is this application's to unpack into: its
// in-use file (UNPACK_IN_USE_NAME) names `identity` (16 bytes), or named
// none and now does. False when it names another application, or names
// none while the directory's record names another: the two applications'
// keys agree, and the default spec gave both this directory. The claim is
// made before the first file is written, so a first start that was killed
// leaves it too. Where the file cannot be read or written the directory
// counts as this one's, as it did before any claim. Needs the unpack lock
// held, so that of two starts at once one claims and the other reads the
// claim, and the in-use file held (holdVersionInUse), so that no removal
// takes it meanwhile.
bool claimUnpackDirectory(const unsigned char *identity);

// The claim's bytes at the start of the in-use file. A removal of the
// directory keeps its place in the length of the file beyond them, which
// the claim never reads.
enum { inUseClaimBytes = 32 };

// Starts a new record for this extraction, to be filled by noteEntryInPlace
// and put in place by commitUnpackRecord. Without it both do nothing.
// `identity` (16 bytes) and `versionOrder` name the application and
// version whose directory this is.
void beginUnpackRecord(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity,
                       uint64_t versionOrder);

// One file as a record of another directory names it.
struct RecordedFile {
    wchar_t name[1024];
    uint32_t attributes;  // without the archive bit
    uint64_t size, creationTime, lastWriteTime;
};

// Opens the record at `recordPath` (another version's directory) for its
// removal: true when it is whole (header, every name one the extraction
// would write, count and CRC), names `identity` (16 bytes, not zeros), a
// version order below `versionOrder`, and as its directory and folder the
// two levels of `recordPath` above the record, in any letter case: a copy,
// a backup or a renamed directory lies elsewhere than its record says, and
// a record of another format is never opened. One record at a time, on one
// thread; its own buffer, so it runs beside the main thread's record work.
bool openOlderVersionRecord(const wchar_t *recordPath, const unsigned char *identity, uint64_t versionOrder);

// The next file of the open record; false after the last one.
bool nextRecordedFile(RecordedFile *file);

// Closes the record openOlderVersionRecord opened; harmless when none is.
void closeOlderVersionRecord(void);

// Makes the partial record now, as the first noteEntryInPlace would, if a
// record is being written and none was made yet; a failure spoils the
// record as there. Needs the unpack directory to exist. After it, noting
// an entry touches only the record's own file and the entry's.
void readyUnpackRecord(void);

// Adds what the file system says of the entry `name` now at `targetPath`
// (unpackDirectory, a backslash, `name`). The first call creates the partial
// record, after removing whatever stands at its name (a link is removed,
// never followed). A failing call only spoils this record: the start goes
// on, and the next one runs the full check again. A start that ends through
// exit() before commitUnpackRecord (a failure reported on the way) removes
// the partial record as it ends; one that is killed or aborts leaves it to
// the next start, which removes it first.
void noteEntryInPlace(const wchar_t *name, const wchar_t *targetPath);

// Finishes the record and renames it over UNPACK_RECORD_NAME
// (MOVEFILE_REPLACE_EXISTING). Call only once the whole payload proved
// sound. A record spoilt on the way is removed instead; nothing fails.
void commitUnpackRecord(void);
