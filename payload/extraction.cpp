#include "payload/extraction.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#include "launcher/error_report.h"
#include "launcher/main_sequence.h"
#include "paths/bounded_string.h"
#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/directory_creation.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"

enum { copyBufferSize = 32768 };

wchar_t launchTarget[targetPathCapacity];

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
// meeting one means the payload is not ours, and the name must not run past
// the buffer. Returns false for the end marker.
static bool readEntryName(void)
{
    for (size_t index = 0;; index++) {
        wchar_t unit = (wchar_t)readLittleEndian(2);
        if (index == entryNameCapacity - 1 && unit != 0)
            abort();
        entryName[index] = unit;
        if (unit == 0)
            break;
    }
    return entryName[0] != 0;
}

static_assert(entryNameCapacity == maxEntryNameUnits + 1, "the name buffer holds the longest name");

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

static unsigned nextPiece(uint64_t remaining)
{
    return remaining < copyBufferSize ? (unsigned)remaining : (unsigned)copyBufferSize;
}

// The stream only moves forward, so unchanged contents are decoded all the
// same and dropped.
static void skipContents(uint64_t size)
{
    while (size > 0) {
        unsigned piece = nextPiece(size);
        readPayloadBytes(copyBuffer, piece);
        size -= piece;
    }
}

[[noreturn]] static void failOpenForWriting(void)
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", targetPath);
    exit(2);
}

[[noreturn]] static void failWrite(void)
{
    reportSystemError("Error, couldn't unpack file to target path.", fileSystemCalls.getLastError());
    exit(2);
}

// Others may only write the file while it is being written.
static void writeContents(uint64_t size)
{
    ensureParentDirectories(targetPath);
    wchar_t longForm[longPathCapacity];
    HANDLE file = fileSystemCalls.createFile(longPathForm(targetPath, filePathLimit, longForm, longPathCapacity),
                                             GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        failOpenForWriting();
    while (size > 0) {
        unsigned piece = nextPiece(size);
        readPayloadBytes(copyBuffer, piece);
        DWORD written = 0;
        if (!fileSystemCalls.writeFile(file, copyBuffer, piece, &written, nullptr))
            failWrite();
        size -= piece;
    }
    fileSystemCalls.closeHandle(file);
}

void unpackPayload(void)
{
    while (readEntryName()) {
        refuseUnwritableName();
        buildTargetPath();
        recordLaunchTarget();
        uint64_t size = readLittleEndian(8);
        uint32_t storedChecksum = (uint32_t)readLittleEndian(4);
        if (storedChecksum == fileChecksum(targetPath))
            skipContents(size);
        else
            writeContents(size);
    }
}

// crc32 takes a 32-bit length; the view holds at most the low 32 bits of the
// size that GetFileSize gave, so one call covers it.
static uint32_t viewChecksum(HANDLE mapping, DWORD size)
{
    const unsigned char *view =
        (const unsigned char *)fileSystemCalls.mapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr)
        return 0;
    uint32_t crc = (uint32_t)crc32(0, view, size);
    fileSystemCalls.unmapViewOfFile(view);
    return crc == 0 ? 1 : crc;
}

// Others may read, write and delete the file while it is compared.
uint32_t fileChecksum(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    HANDLE file = fileSystemCalls.createFile(longPathForm(path, filePathLimit, longForm, longPathCapacity), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD size = fileSystemCalls.getFileSize(file, nullptr);
    uint32_t result = 0;
    if (size != INVALID_FILE_SIZE) {
        HANDLE mapping = fileSystemCalls.createFileMapping(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            result = viewChecksum(mapping, size);
            fileSystemCalls.closeHandle(mapping);
        }
    }
    fileSystemCalls.closeHandle(file);
    return result;
}
