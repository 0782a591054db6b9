#include "payload/extraction.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "payload/unpack_directory.h"
#include "paths/bounded_string.h"
#include "paths/entry_name.h"
#include "payload/file_checksum.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"
#include "payload/target_file.h"
#include "payload/unpack_record.h"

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
        unpackWorkDone += piece;
    }
}

[[noreturn]] static void failWrite(void)
{
    reportSystemError("Error, couldn't unpack file to target path.", fileSystemCalls.getLastError());
    exit(2);
}

static void writeContents(uint64_t size, bool foundNothing)
{
    HANDLE file = openTargetForWriting(targetPath, wcslen(unpackDirectory) + 1, foundNothing);
    while (size > 0) {
        unsigned piece = nextPiece(size);
        readPayloadBytes(copyBuffer, piece);
        DWORD written = 0;
        if (!fileSystemCalls.writeFile(file, copyBuffer, piece, &written, nullptr))
            failWrite();
        size -= piece;
        unpackWorkDone += piece;
    }
    fileSystemCalls.closeHandle(file);
}

// A file counts as present when it holds exactly the entry's size and its
// CRC-32 equals the stored one; a missing or unreadable file never does.
void unpackPayload(void)
{
    forgetProvenPlaces();
    while (readEntryName()) {
        refuseUnwritableName();
        buildTargetPath();
        recordLaunchTarget();
        uint64_t size = readLittleEndian(8);
        uint32_t storedChecksum = (uint32_t)readLittleEndian(4);
        bool foundNothing = false;
        if (comparableChecksum(storedChecksum) == fileChecksum(targetPath, size, &foundNothing))
            skipContents(size);
        else
            writeContents(size, foundNothing);
        noteEntryInPlace(entryName, targetPath);
        unpackWorkDone += unpackFileWork;
    }
}
