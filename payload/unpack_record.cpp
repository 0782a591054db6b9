#include "payload/unpack_record.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "payload/unpack_directory.h"
#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/extraction.h"
#include "payload/file_system.h"
#include "payload/target_file.h"

enum {
    recordBufferBytes = 65536,
    recordMagicBytes = 16,
    identityBytes = 16,
    factBytes = 4 + 8 + 8 + 8,
};

static const char recordMagic[recordMagicBytes + 1] = "onefile-record:3";

static_assert(sizeof(((RecordedFile *)nullptr)->name) / sizeof(wchar_t) == entryNameCapacity,
              "a recorded name fits the name buffer");

// The largest entry the buffer ever holds at once: the name's count, the
// longest name, the facts.
static_assert(2 + 2 * maxEntryNameUnits + factBytes < recordBufferBytes, "an entry fits the buffer");

static unsigned char recordBuffer[recordBufferBytes];

// What GetFileAttributesExW says of a file, as the record keeps it. The
// archive bit is left out: backup programs clear it without touching the
// file.
struct FileFacts {
    uint32_t attributes;
    uint64_t size, creationTime, lastWriteTime;
};

static uint64_t joined(DWORD high, DWORD low)
{
    return ((uint64_t)high << 32) | low;
}

static bool factsOf(const wchar_t *path, FileFacts *facts)
{
    wchar_t longForm[longPathCapacity];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!fileSystemCalls.getFileAttributesEx(longPathForm(path, filePathLimit, longForm, longPathCapacity),
                                             GetFileExInfoStandard, &data))
        return false;
    facts->attributes = data.dwFileAttributes & ~(uint32_t)FILE_ATTRIBUTE_ARCHIVE;
    facts->size = joined(data.nFileSizeHigh, data.nFileSizeLow);
    facts->creationTime = joined(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    facts->lastWriteTime = joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return true;
}

// unpackDirectory, a backslash and `name`; false when that would not fit.
static bool recordPath(const wchar_t *name, size_t nameUnits, wchar_t *path)
{
    size_t directoryUnits = wcslen(unpackDirectory);
    if (directoryUnits + 1 + nameUnits >= targetPathCapacity)
        return false;
    memcpy(path, unpackDirectory, directoryUnits * sizeof(wchar_t));
    path[directoryUnits] = L'\\';
    memcpy(path + directoryUnits + 1, name, nameUnits * sizeof(wchar_t));
    path[directoryUnits + 1 + nameUnits] = 0;
    return true;
}

static bool recordFilePath(const char16_t *name, wchar_t *path)
{
    return recordPath((const wchar_t *)name, wcslen((const wchar_t *)name), path);
}

static const wchar_t *systemForm(const wchar_t *path, wchar_t *buffer)
{
    return longPathForm(path, filePathLimit, buffer, longPathCapacity);
}

// ---- reading --------------------------------------------------------------

// The record as a stream of bytes through one share's buffer, read at
// positions in the one handle the main thread opened, so that every share
// reads the same record whatever is renamed over its name meanwhile. Every
// read is checked against what the file gave; a short file is a damaged
// record. Only the validating pass sums what it reads.
struct RecordReader {
    HANDLE file;
    unsigned char *buffer;
    uint64_t offset;  // of buffer[0] in the file
    DWORD filled, at;
    bool summing;
    uint32_t crc;
    bool failed;
};

static RecordReader readerAt(HANDLE file, unsigned char *buffer, uint64_t offset, bool summing)
{
    RecordReader reader = {file, buffer, offset, 0, 0, summing, 0, false};
    return reader;
}

static bool refill(RecordReader *reader)
{
    if (reader->summing)
        reader->crc = (uint32_t)crc32(reader->crc, reader->buffer, reader->at);
    reader->offset += reader->filled;
    reader->filled = reader->at = 0;
    OVERLAPPED position = {};
    position.Offset = (DWORD)reader->offset;
    position.OffsetHigh = (DWORD)(reader->offset >> 32);
    DWORD count = 0;
    if (!fileSystemCalls.readFile(reader->file, reader->buffer, recordBufferBytes, &count, &position) ||
        count == 0 || count > recordBufferBytes)
        return false;
    reader->filled = count;
    return true;
}

static void readBytes(RecordReader *reader, void *destination, size_t count)
{
    unsigned char *out = (unsigned char *)destination;
    while (count > 0 && !reader->failed) {
        if (reader->at == reader->filled && !refill(reader)) {
            reader->failed = true;
            break;
        }
        size_t piece = reader->filled - reader->at;
        if (piece > count)
            piece = count;
        if (out != nullptr) {
            memcpy(out, reader->buffer + reader->at, piece);
            out += piece;
        }
        reader->at += (DWORD)piece;
        count -= piece;
    }
    if (reader->failed && out != nullptr)
        memset(out, 0, count);
}

static void skipBytes(RecordReader *reader, size_t count)
{
    readBytes(reader, nullptr, count);
}

static uint64_t readNumber(RecordReader *reader, unsigned count)
{
    unsigned char bytes[8];
    readBytes(reader, bytes, count);
    uint64_t value = 0;
    for (unsigned index = count; index > 0; index--)
        value = (value << 8) | bytes[index - 1];
    return value;
}

// A name's units, written low byte first, in one read: a record holds
// thousands of names, and each unit read on its own went through every check
// of readBytes. Needs: nameUnits at most maxEntryNameUnits. A failed read
// gives zero units, as readBytes does.
static void readNameUnits(RecordReader *reader, wchar_t *name, size_t nameUnits)
{
    unsigned char bytes[2 * maxEntryNameUnits];
    readBytes(reader, bytes, 2 * nameUnits);
    for (size_t index = 0; index < nameUnits; index++)
        name[index] = (wchar_t)(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

struct RecordHeader {
    unsigned char digest[payloadDigestBytes];
    uint64_t payloadLength, versionOrder;
    unsigned char identity[identityBytes];
    // The folder and directory the record was written for, as its
    // launcher's spec gave them; 0 units: not known.
    wchar_t place[entryNameCapacity];
    size_t placeUnits;
    uint64_t entriesOffset;  // where the first entry starts
};

static bool readHeader(RecordReader *reader, RecordHeader *header)
{
    unsigned char magic[recordMagicBytes];
    readBytes(reader, magic, sizeof magic);
    readBytes(reader, header->digest, sizeof header->digest);
    header->payloadLength = readNumber(reader, 8);
    header->versionOrder = readNumber(reader, 8);
    readBytes(reader, header->identity, sizeof header->identity);
    header->placeUnits = (size_t)readNumber(reader, 2);
    if (header->placeUnits > maxEntryNameUnits)
        reader->failed = true;
    readNameUnits(reader, header->place, reader->failed ? 0 : header->placeUnits);
    header->entriesOffset = reader->offset + reader->at;
    return !reader->failed && memcmp(magic, recordMagic, recordMagicBytes) == 0;
}

// The quick check trusts a record of its own payload, whoever wrote it:
// every writer records only after the whole payload proved sound.
static bool headerBelongs(RecordReader *reader, const unsigned char *digest, uint64_t payloadLength,
                          uint64_t *entriesOffset)
{
    static RecordHeader header;
    bool belongs = readHeader(reader, &header) && memcmp(header.digest, digest, payloadDigestBytes) == 0 &&
                   header.payloadLength == payloadLength;
    *entriesOffset = header.entriesOffset;
    return belongs;
}

// An entry's name (its count already read, at most maxEntryNameUnits): one
// the extraction would write, whose path below the unpack directory fits.
static bool nameAcceptable(RecordReader *reader, size_t nameUnits, wchar_t *path)
{
    wchar_t name[entryNameCapacity];
    readNameUnits(reader, name, nameUnits);
    return !reader->failed && entryNameVerdict(name, nameUnits) == entryNameAcceptable &&
           recordPath(name, nameUnits, path);
}

// The trailer closes the record: the count of the entries read, the CRC of
// everything before it, and nothing after it.
static bool trailerHolds(RecordReader *reader, uint32_t entries)
{
    uint32_t count = (uint32_t)readNumber(reader, 4);
    uint32_t crc = (uint32_t)crc32(reader->crc, reader->buffer, reader->at);
    uint32_t stored = (uint32_t)readNumber(reader, 4);
    bool ended = reader->at == reader->filled && !refill(reader);
    return !reader->failed && ended && count == entries && stored == crc && entries > 0;
}

// The whole record in one pass, before any file is asked about: header,
// every name, count and CRC. On true, *entries is the number of entries,
// *entriesOffset where the first starts and firstPath its path.
static bool recordIsWhole(HANDLE file, const unsigned char *digest, uint64_t payloadLength, uint32_t *entries,
                          uint64_t *entriesOffset, wchar_t *firstPath)
{
    RecordReader reader = readerAt(file, recordBuffer, 0, true);
    if (!headerBelongs(&reader, digest, payloadLength, entriesOffset))
        return false;
    wchar_t path[targetPathCapacity];
    for (*entries = 0;; ++*entries) {
        size_t nameUnits = (size_t)readNumber(&reader, 2);
        if (reader.failed || nameUnits > maxEntryNameUnits)
            return false;
        if (nameUnits == 0)
            return trailerHolds(&reader, *entries);
        if (!nameAcceptable(&reader, nameUnits, *entries == 0 ? firstPath : path) || *entries == UINT32_MAX)
            return false;
        skipBytes(&reader, factBytes);
    }
}

static HANDLE openRecordForReading(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    return fileSystemCalls.createFile(systemForm(path, longForm), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The first bytes of `name` at the top of the unpack directory, up to
// `capacity`: how many it holds, or -1 when it cannot be opened or read.
// Reading at a position past the end fails with ERROR_HANDLE_EOF: an empty
// file holds 0.
static int startOfFile(const char16_t *name, unsigned char *bytes, DWORD capacity)
{
    wchar_t path[targetPathCapacity];
    if (!recordFilePath(name, path))
        return -1;
    HANDLE file = openRecordForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD count = 0;
    OVERLAPPED start = {};
    bool read = fileSystemCalls.readFile(file, bytes, capacity, &count, &start) != 0;
    bool held = read ? count <= capacity : fileSystemCalls.getLastError() == ERROR_HANDLE_EOF;
    fileSystemCalls.closeHandle(file);
    return held ? (int)(read ? count : 0) : -1;
}

// The record's first bytes: magic, digest, payload length, version order
// and identity, alike in this format and the one before.
enum { recordStartBytes = recordMagicBytes + payloadDigestBytes + 16 + identityBytes };

static bool readRecordStart(unsigned char *start)
{
    return startOfFile(UNPACK_RECORD_NAME, start, recordStartBytes) == recordStartBytes;
}

static const unsigned char *identityInRecord(const unsigned char *start)
{
    return start + recordStartBytes - identityBytes;
}

bool unpackRecordIsOwn(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity)
{
    unsigned char start[recordStartBytes];
    if (!readRecordStart(start) || memcmp(start, recordMagic, recordMagicBytes) != 0)
        return false;
    uint64_t length = 0;
    for (unsigned index = 8; index > 0; index--)
        length = (length << 8) | start[recordMagicBytes + payloadDigestBytes + index - 1];
    return memcmp(start + recordMagicBytes, digest, payloadDigestBytes) == 0 && length == payloadLength &&
           memcmp(identityInRecord(start), identity, identityBytes) == 0;
}

// ---- whose directory this is ------------------------------------------------

// The in-use file names the application that claimed the directory:
// "onefile-in-use:1" and the 16-byte identity. Empty, it is unclaimed (made
// by holdVersionInUse just now, or by a launcher of before the claim).
// What follows the claim is a removal's place (launcher/version_removal).
static_assert(inUseClaimBytes == recordMagicBytes + identityBytes, "the claim is the magic and the identity");
static const char inUseMagic[recordMagicBytes + 1] = "onefile-in-use:1";

enum InUseClaim { inUseUnclaimed, inUseOwn, inUseForeign, inUseUnreadable };

static InUseClaim inUseClaim(const unsigned char *identity)
{
    unsigned char bytes[inUseClaimBytes];
    int count = startOfFile(UNPACK_IN_USE_NAME, bytes, sizeof bytes);
    if (count < 0)
        return inUseUnreadable;
    if (count != inUseClaimBytes || memcmp(bytes, inUseMagic, recordMagicBytes) != 0)
        return inUseUnclaimed;
    return memcmp(bytes + recordMagicBytes, identity, identityBytes) == 0 ? inUseOwn : inUseForeign;
}

// A directory a launcher of before the claim unpacked into tells its
// application by its record alone (this format's or the one before).
static bool recordNamesAnother(const unsigned char *identity)
{
    static const char earlierMagic[recordMagicBytes + 1] = "onefile-record:2";
    static const unsigned char none[identityBytes] = {0};
    unsigned char start[recordStartBytes];
    const unsigned char *named = identityInRecord(start);
    return readRecordStart(start) &&
           (memcmp(start, recordMagic, recordMagicBytes) == 0 || memcmp(start, earlierMagic, recordMagicBytes) == 0) &&
           memcmp(named, none, identityBytes) != 0 && memcmp(named, identity, identityBytes) != 0;
}

// The claim replaces what the file held; the handles that hold the file
// (reading, sharing reading and writing) stay open meanwhile.
static void writeInUseClaim(const wchar_t *path, const unsigned char *identity)
{
    wchar_t longForm[longPathCapacity];
    if (leadsElsewhere(path, wcslen(unpackDirectory) + 1))
        return;
    HANDLE file = fileSystemCalls.createFile(systemForm(path, longForm), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, TRUNCATE_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    unsigned char claim[inUseClaimBytes];
    memcpy(claim, inUseMagic, recordMagicBytes);
    memcpy(claim + recordMagicBytes, identity, identityBytes);
    DWORD written = 0;
    fileSystemCalls.writeFile(file, claim, sizeof claim, &written, nullptr);
    fileSystemCalls.closeHandle(file);
}

bool claimUnpackDirectory(const unsigned char *identity)
{
    wchar_t path[targetPathCapacity];
    if (!recordFilePath(UNPACK_IN_USE_NAME, path))
        return true;
    switch (inUseClaim(identity)) {
    case inUseOwn:
    case inUseUnreadable:
        return true;
    case inUseForeign:
        return false;
    case inUseUnclaimed:
        break;
    }
    if (recordNamesAnother(identity))
        return false;
    writeInUseClaim(path, identity);
    return true;
}

// ---- reading another version's record, for its removal ---------------------

static unsigned char walkBuffer[recordBufferBytes];
static struct {
    HANDLE file;
    RecordReader reader;
    uint32_t entries, index;
    uint64_t entriesOffset;
} walk = {INVALID_HANDLE_VALUE, {}, 0, 0, 0};

// The name after its count (already read, at most maxEntryNameUnits).
static bool readRecordedName(RecordReader *reader, size_t nameUnits, RecordedFile *file)
{
    if (reader->failed || nameUnits == 0 || nameUnits > maxEntryNameUnits)
        return false;
    readNameUnits(reader, file->name, nameUnits);
    file->name[nameUnits] = 0;
    return !reader->failed && entryNameVerdict(file->name, nameUnits) == entryNameAcceptable;
}

static void readRecordedFacts(RecordReader *reader, RecordedFile *file)
{
    file->attributes = (uint32_t)readNumber(reader, 4);
    file->size = readNumber(reader, 8);
    file->creationTime = readNumber(reader, 8);
    file->lastWriteTime = readNumber(reader, 8);
}

// Whether the record at `recordPath` was written for the directory it lies
// in, in the folder that holds that: the two levels above the record are
// the place it names, as the file system compares names. A copy, a renamed
// directory or one moved into the folder lies elsewhere.
static bool headerNamesPlace(const RecordHeader *header, const wchar_t *recordPath)
{
    const wchar_t *record = wcsrchr(recordPath, L'\\');
    size_t units = header->placeUnits;
    if (record == nullptr || units == 0 || (size_t)(record - recordPath) <= units)
        return false;
    const wchar_t *place = record - units;
    if (place[-1] != L'\\')
        return false;
    for (size_t index = 0; index < units; index++)
        if (foldNameUnit((uint16_t)place[index]) != foldNameUnit((uint16_t)header->place[index]))
            return false;
    return true;
}

// Every entry and the trailer, summed, before any file is touched.
static bool walkedRecordIsWhole(const wchar_t *recordPath, const unsigned char *identity, uint64_t versionOrder)
{
    RecordReader reader = readerAt(walk.file, walkBuffer, 0, true);
    static RecordHeader header;
    static const unsigned char none[identityBytes] = {0};
    if (!readHeader(&reader, &header) || memcmp(header.identity, identity, identityBytes) != 0 ||
        memcmp(identity, none, identityBytes) == 0 || header.versionOrder >= versionOrder ||
        !headerNamesPlace(&header, recordPath))
        return false;
    walk.entriesOffset = header.entriesOffset;
    RecordedFile file;
    for (walk.entries = 0;; walk.entries++) {
        size_t nameUnits = (size_t)readNumber(&reader, 2);
        if (reader.failed || nameUnits > maxEntryNameUnits || walk.entries == UINT32_MAX)
            return false;
        if (nameUnits == 0)
            return trailerHolds(&reader, walk.entries);
        if (!readRecordedName(&reader, nameUnits, &file))
            return false;
        skipBytes(&reader, factBytes);
    }
}

bool openOlderVersionRecord(const wchar_t *recordPath, const unsigned char *identity, uint64_t versionOrder)
{
    closeOlderVersionRecord();
    walk.file = openRecordForReading(recordPath);
    if (walk.file == INVALID_HANDLE_VALUE)
        return false;
    if (!walkedRecordIsWhole(recordPath, identity, versionOrder)) {
        closeOlderVersionRecord();
        return false;
    }
    walk.reader = readerAt(walk.file, walkBuffer, walk.entriesOffset, false);
    walk.index = 0;
    return true;
}

bool nextRecordedFile(RecordedFile *file)
{
    if (walk.file == INVALID_HANDLE_VALUE || walk.index == walk.entries ||
        !readRecordedName(&walk.reader, (size_t)readNumber(&walk.reader, 2), file))
        return false;
    readRecordedFacts(&walk.reader, file);
    walk.index++;
    return !walk.reader.failed;
}

void closeOlderVersionRecord(void)
{
    if (walk.file != INVALID_HANDLE_VALUE)
        fileSystemCalls.closeHandle(walk.file);
    walk.file = INVALID_HANDLE_VALUE;
}

// ---- comparing, on up to maxRecordShares threads ----------------------------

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
    recorded.attributes = (uint32_t)readNumber(reader, 4);
    recorded.size = readNumber(reader, 8);
    recorded.creationTime = readNumber(reader, 8);
    recorded.lastWriteTime = readNumber(reader, 8);
    FileFacts now;
    return !reader->failed && factsOf(path, &now) && now.attributes == recorded.attributes &&
           now.size == recorded.size && now.creationTime == recorded.creationTime &&
           now.lastWriteTime == recorded.lastWriteTime;
}

// The bytes are the ones validated, read again through the same handle;
// their bounds and names are checked again all the same.
static bool shareHolds(unsigned share)
{
    unsigned char *buffer = share == 0 ? recordBuffer : shareBuffers[share - 1];
    RecordReader reader = readerAt(check.file, buffer, check.entriesOffset, false);
    wchar_t path[targetPathCapacity];
    for (uint32_t index = 0; index < check.entries; index++) {
        size_t nameUnits = (size_t)readNumber(&reader, 2);
        if (reader.failed || nameUnits == 0 || nameUnits > maxEntryNameUnits)
            return false;
        if (index % check.shares != share) {
            skipBytes(&reader, 2 * nameUnits + factBytes);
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
    DWORD_PTR processMask = 0, systemMask = 0;
    if (entries < threadedRecordEntries ||
        !recordCheckCalls.getProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return 1;
    unsigned processors = (unsigned)__builtin_popcountll((unsigned long long)processMask);
    if (processors < 1)
        return 1;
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

bool unpackRecordHolds(const unsigned char *digest, uint64_t payloadLength)
{
    wchar_t path[targetPathCapacity], longForm[longPathCapacity];
    if (!recordFilePath(UNPACK_RECORD_NAME, path))
        return false;
    // Writers are refused while it is open, so that the shares all read one
    // record; shared for deletion, so that a launcher of another session
    // (which the lock does not reach) can still rename its record over this
    // one, which the handle then keeps reading.
    HANDLE file = fileSystemCalls.createFile(systemForm(path, longForm), GENERIC_READ,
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
        memcpy(launchTarget, firstPath, sizeof launchTarget);
    return holds;
}

// ---- writing --------------------------------------------------------------

// The record being written: started by beginUnpackRecord, its file made at
// the first entry, spoilt by any failure on the way.
static struct {
    bool active, spoilt;
    unsigned char digest[payloadDigestBytes];
    uint64_t payloadLength, versionOrder;
    unsigned char identity[identityBytes];
    HANDLE file;
    DWORD used;
    uint32_t crc, entries;
} writer;

static void flushRecord(void)
{
    if (writer.spoilt || writer.used == 0)
        return;
    writer.crc = (uint32_t)crc32(writer.crc, recordBuffer, writer.used);
    DWORD written = 0;
    if (!fileSystemCalls.writeFile(writer.file, recordBuffer, writer.used, &written, nullptr) ||
        written != writer.used)
        writer.spoilt = true;
    writer.used = 0;
}

static void putBytes(const void *bytes, size_t count)
{
    if (recordBufferBytes - writer.used < count)
        flushRecord();
    memcpy(recordBuffer + writer.used, bytes, count);
    writer.used += (DWORD)count;
}

static void putNumber(uint64_t value, unsigned count)
{
    unsigned char bytes[8];
    for (unsigned index = 0; index < count; index++)
        bytes[index] = (unsigned char)(value >> (8 * index));
    putBytes(bytes, count);
}

void beginUnpackRecord(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity,
                       uint64_t versionOrder)
{
    memset(&writer, 0, sizeof writer);
    writer.active = true;
    writer.file = INVALID_HANDLE_VALUE;
    memcpy(writer.digest, digest, payloadDigestBytes);
    writer.payloadLength = payloadLength;
    writer.versionOrder = versionOrder;
    memcpy(writer.identity, identity, identityBytes);
}

// A start that fails after the partial record was made ends through exit()
// from wherever the failure was found; the record it will never finish goes
// with it, so that the directory holds only what a start put there on
// purpose.
static void abandonPartialRecord(void)
{
    if (!writer.active || writer.file == INVALID_HANDLE_VALUE)
        return;
    writer.active = false;
    fileSystemCalls.closeHandle(writer.file);
    wchar_t partial[targetPathCapacity], longForm[longPathCapacity];
    if (recordFilePath(UNPACK_RECORD_PARTIAL_NAME, partial))
        fileSystemCalls.deleteFile(systemForm(partial, longForm));
}

static void abandonPartialRecordAtExit(void)
{
    static bool registered;
    if (!registered)
        registered = atexit(abandonPartialRecord) == 0;
}

// The last two levels of the unpack directory, its folder's name and its
// own, as the spec gave them; none where they are too long to read back.
static void putPlace(void)
{
    const wchar_t *place = unpackDirectory + wcslen(unpackDirectory);
    for (int levels = 0; place > unpackDirectory && (place[-1] != L'\\' || ++levels < 2);)
        place--;
    size_t units = wcslen(place);
    if (units > maxEntryNameUnits)
        units = 0;
    putNumber(units, 2);
    for (size_t index = 0; index < units; index++)
        putNumber((uint16_t)place[index], 2);
}

// A partial record left by a launcher that was stopped is removed first;
// a link there is left alone and no record is written this time (removing a
// Unix link under Wine deletes its target). CREATE_NEW then refuses
// anything that appeared there since, so no record is written through a
// link.
static bool createPartialRecord(void)
{
    wchar_t path[targetPathCapacity], longForm[longPathCapacity];
    if (!recordFilePath(UNPACK_RECORD_PARTIAL_NAME, path) || leadsElsewhere(path, wcslen(unpackDirectory) + 1))
        return false;
    const wchar_t *systemPath = systemForm(path, longForm);
    fileSystemCalls.deleteFile(systemPath);
    writer.file = fileSystemCalls.createFile(systemPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer.file == INVALID_HANDLE_VALUE)
        return false;
    abandonPartialRecordAtExit();
    putBytes(recordMagic, recordMagicBytes);
    putBytes(writer.digest, payloadDigestBytes);
    putNumber(writer.payloadLength, 8);
    putNumber(writer.versionOrder, 8);
    putBytes(writer.identity, identityBytes);
    putPlace();
    return true;
}

void readyUnpackRecord(void)
{
    if (!writer.active || writer.spoilt || writer.file != INVALID_HANDLE_VALUE)
        return;
    if (!createPartialRecord())
        writer.spoilt = true;
}

void noteEntryInPlace(const wchar_t *name, const wchar_t *targetPath)
{
    if (!writer.active || writer.spoilt)
        return;
    if (writer.file == INVALID_HANDLE_VALUE && !createPartialRecord()) {
        writer.spoilt = true;
        return;
    }
    FileFacts facts;
    size_t nameUnits = wcslen(name);
    if (!factsOf(targetPath, &facts) || nameUnits == 0 || nameUnits > maxEntryNameUnits) {
        writer.spoilt = true;
        return;
    }
    putNumber(nameUnits, 2);
    for (size_t index = 0; index < nameUnits; index++)
        putNumber((uint16_t)name[index], 2);
    putNumber(facts.attributes, 4);
    putNumber(facts.size, 8);
    putNumber(facts.creationTime, 8);
    putNumber(facts.lastWriteTime, 8);
    writer.entries++;
}

static void putTrailer(void)
{
    putNumber(0, 2);
    putNumber(writer.entries, 4);
    uint32_t crc = (uint32_t)crc32(writer.crc, recordBuffer, writer.used);
    putNumber(crc, 4);
}

void commitUnpackRecord(void)
{
    if (!writer.active || writer.file == INVALID_HANDLE_VALUE)
        return;
    if (!writer.spoilt)
        putTrailer();
    flushRecord();
    fileSystemCalls.closeHandle(writer.file);
    wchar_t partial[targetPathCapacity], finalPath[targetPathCapacity];
    wchar_t partialLong[longPathCapacity], finalLong[longPathCapacity];
    writer.active = false;
    if (!recordFilePath(UNPACK_RECORD_PARTIAL_NAME, partial) || !recordFilePath(UNPACK_RECORD_NAME, finalPath))
        return;
    const wchar_t *from = systemForm(partial, partialLong);
    if (writer.spoilt || !fileSystemCalls.moveFileEx(from, systemForm(finalPath, finalLong), MOVEFILE_REPLACE_EXISTING))
        fileSystemCalls.deleteFile(from);
}
