#include "payload/record_format.h"

#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/file_system.h"
#include "payload/unpack_directory.h"

const char recordMagic[recordMagicBytes + 1] = "onefile-record:3";

// The largest entry the buffer ever holds at once: the name's count, the
// longest name, the facts.
static_assert(2 + 2 * maxEntryNameUnits + recordFactBytes < recordBufferBytes, "an entry fits the buffer");

unsigned char recordBuffer[recordBufferBytes];

static uint64_t joined(DWORD high, DWORD low)
{
    return ((uint64_t)high << 32) | low;
}

bool recordedFactsOf(const wchar_t *path, FileFacts *facts)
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

bool unpackDirectoryPath(const wchar_t *name, size_t nameUnits, wchar_t *path)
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

bool unpackDirectoryFilePath(const char16_t *name, wchar_t *path)
{
    return unpackDirectoryPath((const wchar_t *)name, wcslen((const wchar_t *)name), path);
}

const wchar_t *recordSystemForm(const wchar_t *path, wchar_t *buffer)
{
    return longPathForm(path, filePathLimit, buffer, longPathCapacity);
}

HANDLE openRecordFile(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    return fileSystemCalls.createFile(recordSystemForm(path, longForm), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Reading at a position past the end fails with ERROR_HANDLE_EOF: an empty
// file holds 0.
int startOfUnpackFile(const char16_t *name, unsigned char *bytes, DWORD capacity)
{
    wchar_t path[targetPathCapacity];
    if (!unpackDirectoryFilePath(name, path))
        return -1;
    HANDLE file = openRecordFile(path);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD count = 0;
    OVERLAPPED start = {};
    bool read = fileSystemCalls.readFile(file, bytes, capacity, &count, &start) != 0;
    bool held = read ? count <= capacity : fileSystemCalls.getLastError() == ERROR_HANDLE_EOF;
    fileSystemCalls.closeHandle(file);
    return held ? (int)(read ? count : 0) : -1;
}

bool readRecordStart(unsigned char *start)
{
    return startOfUnpackFile(UNPACK_RECORD_NAME, start, recordStartBytes) == recordStartBytes;
}

const unsigned char *identityInRecordStart(const unsigned char *start)
{
    return start + recordStartBytes - recordIdentityBytes;
}

// ---- the bounded reader ------------------------------------------------------

RecordReader recordReaderAt(HANDLE file, unsigned char *buffer, uint64_t offset, bool summing)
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

void readRecordBytes(RecordReader *reader, void *destination, size_t count)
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

void skipRecordBytes(RecordReader *reader, size_t count)
{
    readRecordBytes(reader, nullptr, count);
}

uint64_t readRecordNumber(RecordReader *reader, unsigned count)
{
    unsigned char bytes[8];
    readRecordBytes(reader, bytes, count);
    uint64_t value = 0;
    for (unsigned index = count; index > 0; index--)
        value = (value << 8) | bytes[index - 1];
    return value;
}

// In one read: a record holds thousands of names, and each unit read on its
// own went through every check of readRecordBytes.
void readRecordNameUnits(RecordReader *reader, wchar_t *name, size_t nameUnits)
{
    unsigned char bytes[2 * maxEntryNameUnits];
    readRecordBytes(reader, bytes, 2 * nameUnits);
    for (size_t index = 0; index < nameUnits; index++)
        name[index] = (wchar_t)(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

bool readRecordHeader(RecordReader *reader, RecordHeader *header)
{
    unsigned char magic[recordMagicBytes];
    readRecordBytes(reader, magic, sizeof magic);
    readRecordBytes(reader, header->digest, sizeof header->digest);
    header->payloadLength = readRecordNumber(reader, 8);
    header->versionOrder = readRecordNumber(reader, 8);
    readRecordBytes(reader, header->identity, sizeof header->identity);
    header->placeUnits = (size_t)readRecordNumber(reader, 2);
    if (header->placeUnits > maxEntryNameUnits)
        reader->failed = true;
    readRecordNameUnits(reader, header->place, reader->failed ? 0 : header->placeUnits);
    header->entriesOffset = reader->offset + reader->at;
    return !reader->failed && memcmp(magic, recordMagic, recordMagicBytes) == 0;
}

bool recordTrailerHolds(RecordReader *reader, uint32_t entries)
{
    uint32_t count = (uint32_t)readRecordNumber(reader, 4);
    uint32_t crc = (uint32_t)crc32(reader->crc, reader->buffer, reader->at);
    uint32_t stored = (uint32_t)readRecordNumber(reader, 4);
    bool ended = reader->at == reader->filled && !refill(reader);
    return !reader->failed && ended && count == entries && stored == crc && entries > 0;
}
