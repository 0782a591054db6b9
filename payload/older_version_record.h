// Another version's record (payload/record_format.h), walked entry by entry
// for that version's removal (launcher/version_removal.h).
#pragma once

#include <stdint.h>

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
