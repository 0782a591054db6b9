#include "payload/older_version_record.h"

#include <string.h>
#include <wchar.h>

#include "base/payload_format.h"
#include "paths/entry_name.h"
#include "payload/file_system.h"
#include "payload/record_format.h"

static_assert(sizeof(((RecordedFile *)nullptr)->name) / sizeof(wchar_t) == entryNameCapacity,
              "a recorded name fits the name buffer");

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
    readRecordNameUnits(reader, file->name, nameUnits);
    file->name[nameUnits] = 0;
    return !reader->failed && entryNameVerdict(file->name, nameUnits) == entryNameAcceptable;
}

static void readRecordedFacts(RecordReader *reader, RecordedFile *file)
{
    file->attributes = (uint32_t)readRecordNumber(reader, 4);
    file->size = readRecordNumber(reader, 8);
    file->creationTime = readRecordNumber(reader, 8);
    file->lastWriteTime = readRecordNumber(reader, 8);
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
    RecordReader reader = recordReaderAt(walk.file, walkBuffer, 0, true);
    static RecordHeader header;
    static const unsigned char none[recordIdentityBytes] = {0};
    if (!readRecordHeader(&reader, &header) || memcmp(header.identity, identity, recordIdentityBytes) != 0 ||
        memcmp(identity, none, recordIdentityBytes) == 0 || header.versionOrder >= versionOrder ||
        !headerNamesPlace(&header, recordPath))
        return false;
    walk.entriesOffset = header.entriesOffset;
    RecordedFile file;
    for (walk.entries = 0;; walk.entries++) {
        size_t nameUnits = (size_t)readRecordNumber(&reader, 2);
        if (reader.failed || nameUnits > maxEntryNameUnits || walk.entries == UINT32_MAX)
            return false;
        if (nameUnits == 0)
            return recordTrailerHolds(&reader, walk.entries);
        if (!readRecordedName(&reader, nameUnits, &file))
            return false;
        skipRecordBytes(&reader, recordFactBytes);
    }
}

bool openOlderVersionRecord(const wchar_t *recordPath, const unsigned char *identity, uint64_t versionOrder)
{
    closeOlderVersionRecord();
    walk.file = openRecordFile(recordPath);
    if (walk.file == INVALID_HANDLE_VALUE)
        return false;
    if (!walkedRecordIsWhole(recordPath, identity, versionOrder)) {
        closeOlderVersionRecord();
        return false;
    }
    walk.reader = recordReaderAt(walk.file, walkBuffer, walk.entriesOffset, false);
    walk.index = 0;
    return true;
}

bool nextRecordedFile(RecordedFile *file)
{
    if (walk.file == INVALID_HANDLE_VALUE || walk.index == walk.entries ||
        !readRecordedName(&walk.reader, (size_t)readRecordNumber(&walk.reader, 2), file))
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
