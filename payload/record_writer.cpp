#include "payload/record_writer.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/file_system.h"
#include "payload/record_format.h"
#include "payload/target_file.h"
#include "payload/unpack_directory.h"

bool unpackRecordIsOwn(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity)
{
    unsigned char start[recordStartBytes];
    if (!readRecordStart(start) || memcmp(start, recordMagic, recordMagicBytes) != 0)
        return false;
    uint64_t length = 0;
    for (unsigned index = 8; index > 0; index--)
        length = (length << 8) | start[recordMagicBytes + payloadDigestBytes + index - 1];
    return memcmp(start + recordMagicBytes, digest, payloadDigestBytes) == 0 && length == payloadLength &&
           memcmp(identityInRecordStart(start), identity, recordIdentityBytes) == 0;
}

// The record being written: started by beginUnpackRecord, its file made at
// the first entry, spoilt by any failure on the way.
static struct {
    bool active, spoilt;
    unsigned char digest[payloadDigestBytes];
    uint64_t payloadLength, versionOrder;
    unsigned char identity[recordIdentityBytes];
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
    memcpy(writer.identity, identity, recordIdentityBytes);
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
    if (unpackDirectoryFilePath(UNPACK_RECORD_PARTIAL_NAME, partial))
        fileSystemCalls.deleteFile(recordSystemForm(partial, longForm));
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
    if (!unpackDirectoryFilePath(UNPACK_RECORD_PARTIAL_NAME, path) || leadsElsewhere(path, wcslen(unpackDirectory) + 1))
        return false;
    const wchar_t *systemPath = recordSystemForm(path, longForm);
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
    putBytes(writer.identity, recordIdentityBytes);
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

bool unpackRecordActive(void)
{
    return writer.active && !writer.spoilt;
}

void noteEntryFacts(const wchar_t *name, const FileFacts *facts)
{
    if (!writer.active || writer.spoilt)
        return;
    if (writer.file == INVALID_HANDLE_VALUE && !createPartialRecord()) {
        writer.spoilt = true;
        return;
    }
    size_t nameUnits = wcslen(name);
    if (facts == nullptr || nameUnits == 0 || nameUnits > maxEntryNameUnits) {
        writer.spoilt = true;
        return;
    }
    putNumber(nameUnits, 2);
    for (size_t index = 0; index < nameUnits; index++)
        putNumber((uint16_t)name[index], 2);
    putNumber(facts->attributes, 4);
    putNumber(facts->size, 8);
    putNumber(facts->creationTime, 8);
    putNumber(facts->lastWriteTime, 8);
    writer.entries++;
}

void noteEntryInPlace(const wchar_t *name, const wchar_t *targetPath)
{
    if (!unpackRecordActive())
        return;
    FileFacts facts;
    noteEntryFacts(name, recordedFactsOf(targetPath, &facts) ? &facts : nullptr);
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
    if (!unpackDirectoryFilePath(UNPACK_RECORD_PARTIAL_NAME, partial) || !unpackDirectoryFilePath(UNPACK_RECORD_NAME, finalPath))
        return;
    const wchar_t *from = recordSystemForm(partial, partialLong);
    if (writer.spoilt || !fileSystemCalls.moveFileEx(from, recordSystemForm(finalPath, finalLong), MOVEFILE_REPLACE_EXISTING))
        fileSystemCalls.deleteFile(from);
}
