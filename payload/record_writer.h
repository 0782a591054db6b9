// The writer of the unpack directory's record (payload/record_format.h):
// what the file system says of each file the extraction leaves, put in
// place once the whole payload proved sound.
#pragma once

#include <stdint.h>

#include "payload/record_format.h"

// Whether the unpack directory holds a record whose header names this
// payload and `identity` (16 bytes): the full check then need not write
// one again. Reads the header only; never fails (false). Needs the unpack
// lock held.
bool unpackRecordIsOwn(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity);

// Starts a new record for this extraction, to be filled by noteEntryInPlace
// and put in place by commitUnpackRecord. Without it both do nothing.
// `identity` (16 bytes) and `versionOrder` name the application and
// version whose directory this is.
void beginUnpackRecord(const unsigned char *digest, uint64_t payloadLength, const unsigned char *identity,
                       uint64_t versionOrder);

// Makes the partial record now, as the first noteEntryInPlace would, if a
// record is being written and none was made yet; a failure spoils the
// record as there. Needs the unpack directory to exist. After it, noting
// an entry touches only the record's own file and the entry's.
void readyUnpackRecord(void);

// Adds what the file system says of the entry `name` now at `targetPath`
// (unpackDirectory, a backslash, `name`). The first call creates the partial
// record, after removing whatever stands at its name (a link is removed,
// never followed). A failing call only spoils this record: the start goes
// on, and the next one runs the full check again. A start that ends through
// exit() before commitUnpackRecord (a failure reported on the way) removes
// the partial record as it ends; one that is killed or aborts leaves it to
// the next start, which removes it first.
void noteEntryInPlace(const wchar_t *name, const wchar_t *targetPath);

// Whether a record is being written and nothing has spoilt it yet.
bool unpackRecordActive(void);

// Adds the entry `name` with `facts` as noteEntryInPlace does with the facts
// it asks for; null facts (the file could not be asked about) spoil the
// record. For facts asked for on another thread.
void noteEntryFacts(const wchar_t *name, const FileFacts *facts);

// Finishes the record and renames it over UNPACK_RECORD_NAME
// (MOVEFILE_REPLACE_EXISTING). Call only once the whole payload proved
// sound. A record spoilt on the way is removed instead; nothing fails.
void commitUnpackRecord(void);
