#include "payload/extraction.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "base/error_report.h"
#include "payload/unpack_directory.h"
#include "paths/bounded_string.h"
#include "paths/entry_name.h"
#include "payload/directory_creation.h"
#include "payload/file_checksum.h"
#include "payload/file_system.h"
#include "payload/frame_workers.h"
#include "payload/indexed_check.h"
#include "payload/payload_index.h"
#include "payload/stream_reader.h"
#include "payload/target_file.h"
#include "payload/record_writer.h"
#include "payload/write_ring.h"

enum { copyBufferSize = 32768 };

wchar_t unpackDirectory[unpackDirectoryCapacity];
wchar_t launchTarget[targetPathCapacity];
volatile uint64_t unpackWorkDone;

static wchar_t entryName[entryNameCapacity];
static wchar_t targetPath[targetPathCapacity];
static unsigned char copyBuffer[copyBufferSize];

static uint64_t readLittleEndian(unsigned count)
{
    unsigned char bytes[8];
    readPayloadBytes(bytes, count);
    uint64_t value = 0;
    for (unsigned index = count; index > 0; index--)
        value = (value << 8) | bytes[index - 1];
    return value;
}

// The build step never writes a name that leaves no room for the terminator;
// meeting one means the payload is not ours, damaged like any other, and the
// name must not run past the buffer. Returns false for the end marker.
static bool readEntryName(void)
{
    for (size_t index = 0;; index++) {
        wchar_t unit = (wchar_t)readLittleEndian(2);
        if (index == entryNameCapacity - 1 && unit != 0)
            fatalError("Error, couldn't decode attached data.");
        entryName[index] = unit;
        if (unit == 0)
            break;
    }
    return entryName[0] != 0;
}

static_assert(entryNameCapacity == maxEntryNameUnits + 1, "the name buffer holds the longest name");
static_assert((int)copyBufferSize <= (int)ringPieceCapacity, "a piece fits a slot of the ring");

// A name the packer would refuse could climb out of the unpack directory,
// name a drive, a stream or a device, or be written under another name; such
// a payload is not ours, and none of the entry may reach the disk. It runs
// for every entry at every start: one pass over the units, about 100 ns for
// a name of 20 to 40 units, against tens of microseconds for the entry's
// checksum open.
static void refuseUnwritableName(void)
{
    if (entryNameVerdict(entryName, wcslen(entryName)) != entryNameAcceptable)
        fatalError("Error, couldn't decode attached data.");
}

// The separator goes in even after a directory that ends in one, so that the
// target is always the directory's text, one backslash, the name.
static void buildTargetPath(void)
{
    targetPath[0] = 0;
    appendWideString(targetPath, unpackDirectory, targetPathCapacity);
    appendWideString(targetPath, L"\\", targetPathCapacity);
    appendWideString(targetPath, entryName, targetPathCapacity);
}

static void recordLaunchTarget(void)
{
    if (launchTarget[0] == 0)
        memcpy(launchTarget, targetPath, sizeof launchTarget);
}

// Windows starts a batch file through cmd.exe with the launcher's own
// command line, which starts the launcher again and again.
static bool isBatchName(const wchar_t *name)
{
    size_t length = wcslen(name);
    if (length < 4 || name[length - 4] != L'.')
        return false;
    wchar_t extension[3];
    for (int index = 0; index < 3; index++) {
        wchar_t unit = name[length - 3 + index];
        extension[index] = unit >= L'A' && unit <= L'Z' ? (wchar_t)(unit - L'A' + L'a') : unit;
    }
    return wmemcmp(extension, L"bat", 3) == 0 || wmemcmp(extension, L"cmd", 3) == 0;
}

[[noreturn]] static void refuseLaunchTarget(const char *reason)
{
    char after[128];
    snprintf(after, sizeof after, "' cannot be the launch target: %s.", reason);
    reportPathLine("Error, '", targetPath, after);
    exit(2);
}

// The first entry is the program the launcher starts; a batch file would
// start the launcher again without end, so it is refused by its name before
// anything of it is read.
static void refuseUnlaunchableName(void)
{
    if (isBatchName(entryName))
        refuseLaunchTarget("Windows starts a batch file through cmd.exe with the launcher's own command line");
}

void (*volatile unpackStopHook)(void);

// Nothing of this run is still on its way to the disk when the hook looks
// at it. A file being written is finished first: its pieces are passed
// without a stop, so a stop never leaves a file short.
static void stopIfAsked(void)
{
    void (*stop)(void) = unpackStopHook;
    if (stop == nullptr)
        return;
    settleRing();
    stop();
}

static unsigned nextPiece(uint64_t remaining)
{
    return remaining < copyBufferSize ? (unsigned)remaining : (unsigned)copyBufferSize;
}

// The stream only moves forward, so unchanged contents are decoded all the
// same and dropped.
static void skipContents(uint64_t size)
{
    while (size > 0) {
        stopIfAsked();
        unsigned piece = nextPiece(size);
        readPayloadBytes(copyBuffer, piece);
        size -= piece;
        unpackWorkDone += piece;
    }
}

void failUnpackWrite(void)
{
    reportSystemError("Error, couldn't unpack file to target path.", fileSystemCalls.getLastError());
    exit(2);
}

void refuseWrittenContents(const wchar_t *name, uint32_t contents, uint32_t stored)
{
    char after[128];
    snprintf(after, sizeof after, "': the contents' CRC-32 is %08lx, the stored one %08lx.", (unsigned long)contents,
             (unsigned long)stored);
    reportPathLine("Error, entry '", name, after);
    exit(2);
}

// The CRC-32 of what the writer has written of its file so far; only the
// writer touches it.
static uLong writtenCrc;

// An entry in place, written or found, is noted in payload order: the writer
// notes what it wrote, and the decoding thread a file it found only once
// every write before it has ended.
static void noteEntryDone(const wchar_t *name, const wchar_t *path)
{
    noteEntryInPlace(name, path);
    unpackWorkDone += unpackFileWork;
}

static void endWrittenFile(const RingPiece *piece)
{
    fileSystemCalls.closeHandle(piece->file);
    uint32_t crc = (uint32_t)writtenCrc;
    writtenCrc = crc32(0, nullptr, 0);
    const wchar_t *name = piece->path + piece->nameStart;
    if (comparableChecksum(crc) != comparableChecksum(piece->storedChecksum))
        refuseWrittenContents(name, crc, piece->storedChecksum);
    noteEntryDone(name, piece->path);
}

// Runs on the ring's writer thread: once the decoding thread has opened a
// file, its writing, closing, checking and noting in the record happen here.
static void writeRingPiece(const RingPiece *piece)
{
    if (piece->length > 0) {
        DWORD written = 0;
        if (!fileSystemCalls.writeFile(piece->file, piece->bytes, piece->length, &written, nullptr))
            failUnpackWrite();
        writtenCrc = crc32(writtenCrc, piece->bytes, piece->length);
        unpackWorkDone += piece->length;
    }
    if (piece->last)
        endWrittenFile(piece);
}

// The record is made before the first file goes to the writer (which until
// then has touched nothing of this run), so that the writer never inspects
// the unpack directory itself.
static bool recordReady;

static void writeContents(uint64_t size, uint32_t storedChecksum, bool foundNothing)
{
    size_t nameStart = wcslen(unpackDirectory) + 1;
    HANDLE file = openTargetForWriting(targetPath, nameStart, foundNothing);
    if (!recordReady) {
        recordReady = true;
        readyUnpackRecord();
    }
    ringFile(file, targetPath, nameStart, storedChecksum);
    do {
        unsigned piece = nextPiece(size);
        unsigned char *slot = ringSpace();
        if (piece > 0)
            readPayloadBytes(slot, piece);
        size -= piece;
        passRingPiece(piece, size == 0);
    } while (size > 0);
}

// Without an entry there is no program to start; nothing was written.
static void refuseEmptyPayload(void)
{
    if (launchTarget[0] == 0)
        fatalError("Error, the payload holds no entry, so no program to launch.");
}

// A file counts as present when it holds exactly the entry's size and its
// CRC-32 equals the stored one; a missing or unreadable file never does. A
// file is compared only once every write before it has ended, so that a
// name given twice is compared with what the first one wrote. In
// a directory this run made, nothing older than the run can stand, so no
// file there is compared: it is created at once, and a file this run wrote
// at the same name (a name given twice, or in another letter case) is
// found by the create and written over as any file there, once every write
// before it has ended.
// A run starts from nothing the last one left, even one that ended half-way
// through a file (a test's, or a fuzz input's, that went on in the same
// process).
static void beginUnpackRun(void)
{
    forgetProvenPlaces();
    recordReady = false;
    writtenCrc = crc32(0, nullptr, 0);
    openWriteRing(writeRingPiece);
}

void unpackPayload(void)
{
    beginUnpackRun();
    while (stopIfAsked(), readEntryName()) {
        refuseUnwritableName();
        buildTargetPath();
        if (launchTarget[0] == 0)
            refuseUnlaunchableName();
        recordLaunchTarget();
        uint64_t size = readLittleEndian(8);
        uint32_t storedChecksum = (uint32_t)readLittleEndian(4);
        bool foundNothing = onlyThisRunWritesAt(targetPath);
        if (!foundNothing)
            settleRing();
        if (!foundNothing && comparableChecksum(storedChecksum) == fileChecksum(targetPath, size, &foundNothing)) {
            skipContents(size);
            noteEntryDone(entryName, targetPath);
        } else {
            writeContents(size, storedChecksum, foundNothing);
        }
    }
    closeWriteRing();
    refuseEmptyPayload();
}

// ---- a payload with an index --------------------------------------------------

static void takeIndexedName(const IndexedEntry *entry)
{
    indexedEntryName(entry, (EntryNameUnit *)entryName);
}

// As stopIfAsked: the workers end the files they have begun first.
static void stopWorkersIfAsked(void)
{
    void (*stop)(void) = unpackStopHook;
    if (stop == nullptr)
        return;
    pauseFrameWorkers();
    stop();
    resumeFrameWorkers();
}

// The extraction's part of an entry: its name and place judged, and, where
// it is to be written, its file opened, in payload order, for the worker
// that decodes its frame. A file found to match was compared before
// anything was written, which is sound because the names lie apart: no
// write of this run reaches another entry's file.
static void openIndexedEntry(const PayloadIndex *index, uint32_t entry, IndexedEntryState state)
{
    noteExtractionAt(entry);
    stopWorkersIfAsked();
    const IndexedEntry *item = &index->entries[entry];
    takeIndexedName(item);
    refuseUnwritableName();
    buildTargetPath();
    if (entry == 0)
        refuseUnlaunchableName();
    recordLaunchTarget();
    if (state == entryMatches)
        return;
    bool foundNothing = state == entryMissing || onlyThisRunWritesAt(targetPath);
    HANDLE file = openTargetForWriting(targetPath, wcslen(unpackDirectory) + 1, foundNothing);
    if (!recordReady) {
        recordReady = true;
        readyUnpackRecord();
    }
    handOpenedFile(entry, file);
}

// The work of the entries whose frames no worker decodes: they all match.
static void countUndecodedWork(const PayloadIndex *index, const bool *wanted)
{
    for (uint32_t entry = 0; entry < index->entryCount; entry++)
        if (!wanted[index->entries[entry].frame])
            unpackWorkDone += index->entries[entry].size + unpackFileWork;
}

// The record in payload order, once every file is in place: the facts the
// workers asked for of the files they wrote, the others' asked for here.
static void recordIndexedEntries(const PayloadIndex *index, const unsigned char *states, const FileFacts *facts)
{
    if (!unpackRecordActive())
        return;
    for (uint32_t entry = 0; entry < index->entryCount; entry++) {
        takeIndexedName(&index->entries[entry]);
        buildTargetPath();
        if (facts != nullptr && states[entry] != entryMatches)
            noteEntryFacts(entryName, facts[entry].attributes != INVALID_FILE_ATTRIBUTES ? &facts[entry] : nullptr);
        else
            noteEntryInPlace(entryName, targetPath);
    }
}

// The check's findings (one state per entry, one flag per frame) and, where
// a record is written, the workers' facts of each file.
struct IndexedFindings {
    unsigned char *states;
    bool *wanted;
    FileFacts *facts;
};

static bool allocateFindings(const PayloadIndex *index, IndexedFindings *findings)
{
    findings->states = (unsigned char *)malloc((size_t)index->entryCount + index->frameCount);
    findings->wanted = findings->states == nullptr ? nullptr : (bool *)(findings->states + index->entryCount);
    findings->facts =
        unpackRecordActive() ? (FileFacts *)malloc((size_t)index->entryCount * sizeof(FileFacts)) : nullptr;
    return findings->states != nullptr;
}

static void releaseFindings(IndexedFindings *findings)
{
    free(findings->states);
    free(findings->facts);
    findings->states = nullptr;
    findings->facts = nullptr;
}

// What a run of an indexed payload holds, kept where releaseUnpackRun finds
// it when the run ended half-way.
static PayloadIndex runIndex;
static IndexedFindings findings;

static bool unpackIndexedPayload(const unsigned char *region, const PayloadIndex *index)
{
    if (!allocateFindings(index, &findings))
        return false;
    compareFilesWithIndex(index, findings.states, findings.wanted);
    if (!startFrameWorkers(region, index, findings.states, findings.wanted, findings.facts)) {
        releaseFindings(&findings);
        return false;
    }
    forgetProvenPlaces();
    recordReady = false;
    countUndecodedWork(index, findings.wanted);
    for (uint32_t frame = 0; frame < index->frameCount; frame++) {
        const IndexedFrame *record = &index->frames[frame];
        for (uint32_t entry = record->firstEntry; entry < record->firstEntry + record->entryCount; entry++)
            openIndexedEntry(index, entry, (IndexedEntryState)findings.states[entry]);
        frameOpened(frame);
    }
    noteExtractionAt(index->entryCount);
    finishFrameWorkers();
    recordIndexedEntries(index, findings.states, findings.facts);
    releaseFindings(&findings);
    refuseEmptyPayload();
    return true;
}

// The stream as one: opened, read to its end marker, finished and closed.
// After a sound index it starts at the first frame and runs through the
// frames that follow it.
static void unpackStream(const unsigned char *region, uint64_t length, uint64_t framesOffset)
{
    openPayloadStream(region + framesOffset, (size_t)(length - framesOffset));
    unpackPayload();
    finishPayloadStream();
    closePayloadStream();
}

void unpackPayloadRegion(const unsigned char *region, uint64_t length)
{
    releaseUnpackRun();
    uint64_t framed = length >= payloadTrailerSize ? length - payloadTrailerSize : 0;
    PayloadIndexVerdict verdict = readPayloadIndex(region, framed, &runIndex);
    if (verdict == payloadIndexDamaged)
        fatalError("Error, couldn't decode attached data.");
    bool unpacked =
        verdict == payloadIndexSound && runIndex.namesApart && unpackIndexedPayload(region, &runIndex);
    uint64_t framesOffset = verdict == payloadIndexSound ? runIndex.framesOffset : 0;
    releasePayloadIndex(&runIndex);
    if (!unpacked)
        unpackStream(region, length, framesOffset);
}

void releaseUnpackRun(void)
{
    releaseFrameWorkers();
    releaseFindings(&findings);
    releasePayloadIndex(&runIndex);
    if (payloadStream.decoder != nullptr)
        closePayloadStream();
}
