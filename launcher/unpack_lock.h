// One extraction at a time per unpack directory, across processes.
//
// Two launchers started together would otherwise write the same files at
// once and truncate each other's work. A named mutex derived from the unpack
// directory's full path serialises them; the second one then finds every file
// in place and writes nothing. Depends on: the Windows kernel only.
#pragma once

#include <windows.h>

// Waits until no other launcher is extracting into `directory` (a full
// path) and returns the held lock, or null when the platform gives no mutex,
// in which case the extraction goes on unserialised rather than failing. A
// mutex left by a launcher that was killed counts as free: the extraction
// that follows finds any half-written file by its checksum.
HANDLE lockUnpackDirectory(const wchar_t *directory);

// Releases a lock from lockUnpackDirectory; null is allowed.
void unlockUnpackDirectory(HANDLE lock);

// The mutex name for `directory`: "Local\TamrixOnefile-" and 16 hex digits
// of a 64-bit FNV-1a hash of the path in upper case (paths name the same
// directory whatever their letter case). `name` holds at least 40 units.
void unpackLockName(const wchar_t *directory, wchar_t *name, size_t capacity);
