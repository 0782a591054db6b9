// Extraction with the checksum cache: every payload entry put in place below
// the unpack directory, files whose CRC-32 already matches left untouched.
#pragma once

#include <stdint.h>

#include "base/payload_format.h"

// The full path of the first entry; empty until the extraction reaches it.
extern wchar_t launchTarget[targetPathCapacity];

// What a file costs a first start beside its contents, in bytes of contents
// that cost as much, as the bench's first starts under Wine weigh a file's
// calls against its bytes on workloads of many small files and of few large
// ones (bench/README.md).
enum { unpackFileWork = 262144 };

// The work of the extraction so far: the bytes of contents decoded, written
// or compared, and unpackFileWork for each entry done. Moves forward only,
// written by the extraction and read, as it moves, by the progress window.
extern volatile uint64_t unpackWorkDone;

// The work of a whole payload of `entries` entries whose sizes add up to
// `contentBytes`, on the scale of unpackWorkDone.
inline uint64_t unpackWorkTotal(uint64_t contentBytes, uint64_t entries)
{
    return contentBytes + entries * (uint64_t)unpackFileWork;
}

// How another thread stops a running extraction: once it is set, the
// extraction, at its next step (before each entry, and between the pieces
// of contents it decodes only to drop them), waits until every write passed
// so far has ended and calls it. It is meant not to return; if it does, the
// extraction goes on. Null: no stop.
extern void (*volatile unpackStopHook)(void);

// Reads entries from the open stream until the end marker and writes each one
// whose file is not present: of the entry's size with the stored checksum. Needs:
// unpackDirectory holds the full unpack directory and nothing was read from
// the stream. Fails: exits with status 2 (message on stderr or stdout) when a
// file cannot be written or the stream is damaged, a name the packer would
// refuse (paths/entry_name.h), one longer than it writes included, counting
// as damage before anything of that entry is written; refuses as the packer
// does, with one line, a first entry that is a batch file by its name before
// any of it is written, contents written that do not match their stored
// CRC-32 once the file holds them, and a payload without entries; abort()
// for a target path over its limit, which the build step's review of the
// unpack spec keeps a launcher from reaching. Each entry in place is noted
// in the quick check's record, if one is being written (payload/record_writer.h).
// Stops where unpackStopHook says.
void unpackPayload(void);

// Contents that are not the ones their checksum was made of are from a
// damaged or foreign payload: the file `name` (an entry name) already holds
// them, but the start goes no further. Writes "Error, entry '<name>': the
// contents' CRC-32 is <contents>, the stored one <stored>." and exits with
// status 2.
[[noreturn]] void refuseWrittenContents(const wchar_t *name, uint32_t contents, uint32_t stored);

// A write of a file's contents failed: writes "Error, couldn't unpack file to
// target path." with the system's error and exits with status 2.
[[noreturn]] void failUnpackWrite(void);

// Unpacks the payload whose frame region and trailer are the `length` bytes
// at `region` (the payload after its header), as unpackPayload does, and
// proves the whole of it sound. With a sound index whose names lie apart
// (payload/payload_index.h), every file is first compared with the index
// on several threads, and only the frames holding an entry that differs are
// decoded, on threads of their own; otherwise, or where the memory or
// decoders for that cannot be had, the region is read as one stream and
// finished (payload/stream_reader.h). Fails as unpackPayload, and with
// "Error, couldn't decode attached data." for a damaged index, or an entry
// its frame holds that differs from the index's.
void unpackPayloadRegion(const unsigned char *region, uint64_t length);

// Frees what a run of unpackPayloadRegion holds where it ended half-way on
// this thread without ending the process (a fuzz input's, through a failure
// route that returns): the index, the check's findings, the frame workers'
// memory and the stream. Needs no worker thread running. Harmless when the
// run ended or none began.
void releaseUnpackRun(void);
