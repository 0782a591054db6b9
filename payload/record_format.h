// The record of the unpack directory: after a start that found the whole
// payload sound, what the file system said of each file the extraction
// left. The quick check compares those facts instead of decoding the
// payload and checksumming every file (payload/quick_check.h); a later
// version's start removes the files that still show them
// (payload/older_version_record.h, launcher/version_removal.h). Beside it,
// the in-use file names the application that claimed the directory
// (payload/directory_claim.h). The record is written by
// payload/record_writer.h.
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
//
// This file holds what the record's readers and its writer share: the
// layout's sizes, the bounded reader every read goes through, and the
// paths and file facts of the unpack directory as the record names them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#include "base/payload_format.h"

enum {
    payloadDigestBytes = 16,
    recordBufferBytes = 65536,
    recordMagicBytes = 16,
    recordIdentityBytes = 16,
    // An entry's attributes, size, creation and last-write times.
    recordFactBytes = 4 + 8 + 8 + 8,
    // The record's first bytes: magic, digest, payload length, version
    // order and identity, alike in this format and the one before.
    recordStartBytes = recordMagicBytes + payloadDigestBytes + 16 + recordIdentityBytes,
};

// "onefile-record:3", the magic of this format.
extern const char recordMagic[recordMagicBytes + 1];

// The main thread's buffer: the quick check reads its first share through
// it and the writer writes through it, never at once.
extern unsigned char recordBuffer[recordBufferBytes];

// What GetFileAttributesExW says of a file, as the record keeps it.
struct FileFacts {
    uint32_t attributes;
    uint64_t size, creationTime, lastWriteTime;
};

// The facts of the file at `path` (any length; the long form is used where
// it needs one), without the archive bit: backup programs clear it without
// touching the file. False when the file cannot be queried.
bool recordedFactsOf(const wchar_t *path, FileFacts *facts);

// unpackDirectory, a backslash and the `nameUnits` units of `name` into
// `path` (targetPathCapacity units); false when that would not fit.
bool unpackDirectoryPath(const wchar_t *name, size_t nameUnits, wchar_t *path);

// The same for a terminated name of the launcher's own (UNPACK_RECORD_NAME
// and its kin).
bool unpackDirectoryFilePath(const char16_t *name, wchar_t *path);

// `path` in the form the file calls take, in `buffer` (longPathCapacity
// units): the long form where the text needs one.
const wchar_t *recordSystemForm(const wchar_t *path, wchar_t *buffer);

// Opens the file at `path` for reading as every record reader does: others
// may read it, rename or delete it, never write it. INVALID_HANDLE_VALUE
// when it cannot be opened.
HANDLE openRecordFile(const wchar_t *path);

// The first bytes of `name` at the top of the unpack directory, up to
// `capacity`: how many it holds, or -1 when it cannot be opened or read.
int startOfUnpackFile(const char16_t *name, unsigned char *bytes, DWORD capacity);

// The record's first recordStartBytes bytes into `start`; false when the
// record cannot be read or is shorter.
bool readRecordStart(unsigned char *start);

// Where the identity lies in the record's first bytes.
const unsigned char *identityInRecordStart(const unsigned char *start);

// ---- the bounded reader ------------------------------------------------------

// The record as a stream of bytes through one buffer of recordBufferBytes,
// read at positions in one handle, so that every reader of that handle reads
// the same record whatever is renamed over its name meanwhile. Every read is
// checked against what the file gave; a short file is a damaged record, and
// once `failed` every read gives zeros. Only a summing reader sums what it
// reads, for the trailer's CRC.
struct RecordReader {
    HANDLE file;
    unsigned char *buffer;
    uint64_t offset;  // of buffer[0] in the file
    DWORD filled, at;
    bool summing;
    uint32_t crc;
    bool failed;
};

// A reader of `file` from `offset` through `buffer`.
RecordReader recordReaderAt(HANDLE file, unsigned char *buffer, uint64_t offset, bool summing);

// The next `count` bytes into `destination` (null: skipped).
void readRecordBytes(RecordReader *reader, void *destination, size_t count);

// Skips the next `count` bytes.
void skipRecordBytes(RecordReader *reader, size_t count);

// The next `count` bytes (at most 8) as a little-endian number.
uint64_t readRecordNumber(RecordReader *reader, unsigned count);

// A name's units, written low byte first, in one read. Needs: nameUnits at
// most maxEntryNameUnits. A failed read gives zero units.
void readRecordNameUnits(RecordReader *reader, wchar_t *name, size_t nameUnits);

// The header as this format has it.
struct RecordHeader {
    unsigned char digest[payloadDigestBytes];
    uint64_t payloadLength, versionOrder;
    unsigned char identity[recordIdentityBytes];
    // The folder and directory the record was written for, as its
    // launcher's spec gave them; 0 units: not known.
    wchar_t place[entryNameCapacity];
    size_t placeUnits;
    uint64_t entriesOffset;  // where the first entry starts
};

// Reads the header from the reader's place; false when it is short, its
// place is too long, or its magic is not this format's.
bool readRecordHeader(RecordReader *reader, RecordHeader *header);

// After the last entry's facts and the trailer's u16 0: whether the trailer
// closes the record, with the count `entries` (not zero), the CRC of
// everything before it as a summing reader saw it, and nothing after it.
bool recordTrailerHolds(RecordReader *reader, uint32_t entries);
