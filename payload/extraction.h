// Extraction with the checksum cache: every payload entry put in place below
// the unpack directory, files whose CRC-32 already matches left untouched.
// Depends on: payload/stream_reader, payload/file_checksum, payload/target_file,
// paths/bounded_string, launcher/error_report, zlib.
#pragma once

#include <stdint.h>

#include "payload/payload_format.h"

// The full path of the first entry; empty until the extraction reaches it.
extern wchar_t launchTarget[targetPathCapacity];

// Reads entries from the open stream until the end marker and writes each one
// whose file is not present: of the entry's size with the stored checksum. Needs:
// unpackDirectory holds the full unpack directory and nothing was read from
// the stream. Fails: exits with status 2 (message on stderr or stdout) when a
// file cannot be written or the stream is damaged, a name the packer would
// refuse (paths/entry_name.h) counting as damage before anything of that
// entry is written; abort() on a broken limit. Each entry in place is noted
// in the quick check's record, if one is being written (payload/unpack_record.h).
void unpackPayload(void);
