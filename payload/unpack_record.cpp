#include "payload/unpack_record.h"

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
    recordHeaderBytes = recordMagicBytes + payloadDigestBytes + 16,
    factBytes = 4 + 8 + 8 + 8,
};

static const char recordMagic[recordMagicBytes + 1] = "onefile-record:1";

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

// The record as a stream of bytes through recordBuffer. Every read is
// checked against what the file gave; a short file is a damaged record.
struct RecordReader {
    HANDLE file;
    DWORD filled, at;
    uint32_t crc;
    bool failed;
};

static bool refill(RecordReader *reader)
{
    reader->crc = (uint32_t)crc32(reader->crc, recordBuffer, reader->at);
    DWORD count = 0;
    if (!fileSystemCalls.readFile(reader->file, recordBuffer, recordBufferBytes, &count, nullptr) || count == 0)
        return false;
    reader->filled = count;
    reader->at = 0;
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
        memcpy(out, recordBuffer + reader->at, piece);
        reader->at += (DWORD)piece;
        out += piece;
        count -= piece;
    }
    if (reader->failed)
        memset(out, 0, count);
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

static bool headerBelongs(RecordReader *reader, const unsigned char *digest, uint64_t payloadLength)
{
    unsigned char magic[recordMagicBytes], recordDigest[payloadDigestBytes];
    readBytes(reader, magic, sizeof magic);
    readBytes(reader, recordDigest, sizeof recordDigest);
    uint64_t length = readNumber(reader, 8);
    uint64_t reserved = readNumber(reader, 8);
    return !reader->failed && memcmp(magic, recordMagic, recordMagicBytes) == 0 &&
           memcmp(recordDigest, digest, payloadDigestBytes) == 0 && length == payloadLength && reserved == 0;
}

// One entry whose name has `nameUnits` units (already read): the name must
// be one the extraction would write, and the file must show its facts.
static bool entryHolds(RecordReader *reader, size_t nameUnits, wchar_t *path)
{
    wchar_t name[entryNameCapacity];
    for (size_t index = 0; index < nameUnits; index++)
        name[index] = (wchar_t)readNumber(reader, 2);
    FileFacts recorded;
    recorded.attributes = (uint32_t)readNumber(reader, 4);
    recorded.size = readNumber(reader, 8);
    recorded.creationTime = readNumber(reader, 8);
    recorded.lastWriteTime = readNumber(reader, 8);
    if (reader->failed || entryNameVerdict(name, nameUnits) != entryNameAcceptable ||
        !recordPath(name, nameUnits, path))
        return false;
    FileFacts now;
    return factsOf(path, &now) && now.attributes == recorded.attributes && now.size == recorded.size &&
           now.creationTime == recorded.creationTime && now.lastWriteTime == recorded.lastWriteTime;
}

// The trailer closes the record: the count of the entries read, the CRC of
// everything before it, and nothing after it.
static bool trailerHolds(RecordReader *reader, uint32_t entries)
{
    uint32_t count = (uint32_t)readNumber(reader, 4);
    uint32_t crc = (uint32_t)crc32(reader->crc, recordBuffer, reader->at);
    uint32_t stored = (uint32_t)readNumber(reader, 4);
    bool ended = reader->at == reader->filled && !refill(reader);
    return !reader->failed && ended && count == entries && stored == crc && entries > 0;
}

static bool entriesHold(RecordReader *reader, wchar_t *firstPath)
{
    wchar_t path[targetPathCapacity];
    uint32_t entries = 0;
    for (;;) {
        size_t nameUnits = (size_t)readNumber(reader, 2);
        if (reader->failed || nameUnits > maxEntryNameUnits)
            return false;
        if (nameUnits == 0)
            return trailerHolds(reader, entries);
        if (!entryHolds(reader, nameUnits, entries == 0 ? firstPath : path) || entries == UINT32_MAX)
            return false;
        entries++;
    }
}

bool unpackRecordHolds(const unsigned char *digest, uint64_t payloadLength)
{
    wchar_t path[targetPathCapacity], longForm[longPathCapacity];
    if (!recordFilePath(UNPACK_RECORD_NAME, path))
        return false;
    RecordReader reader = {INVALID_HANDLE_VALUE, 0, 0, 0, false};
    // Shared for deletion, so that a launcher of another session (which the
    // lock does not reach) can still rename its record over this one.
    reader.file = fileSystemCalls.createFile(systemForm(path, longForm), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (reader.file == INVALID_HANDLE_VALUE)
        return false;
    wchar_t firstPath[targetPathCapacity];
    bool holds = headerBelongs(&reader, digest, payloadLength) && entriesHold(&reader, firstPath);
    fileSystemCalls.closeHandle(reader.file);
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
    uint64_t payloadLength;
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

void beginUnpackRecord(const unsigned char *digest, uint64_t payloadLength)
{
    memset(&writer, 0, sizeof writer);
    writer.active = true;
    writer.file = INVALID_HANDLE_VALUE;
    memcpy(writer.digest, digest, payloadDigestBytes);
    writer.payloadLength = payloadLength;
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
    putBytes(recordMagic, recordMagicBytes);
    putBytes(writer.digest, payloadDigestBytes);
    putNumber(writer.payloadLength, 8);
    putNumber(0, 8);
    return true;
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
