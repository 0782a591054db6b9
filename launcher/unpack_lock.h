// One extraction at a time per unpack directory, across processes.
//
// Two launchers started together would otherwise write the same files at
// once and truncate each other's work. A named mutex derived from the unpack
// directory's identity serialises them; the second one then finds every file
// in place and writes nothing. The identity is the final path of the
// directory's nearest existing ancestor with the rest of the path after it,
// folded as the file system folds names, so that a link, an 8.3 short name
// or another letter case reaches the same mutex. The mutex lives in the
// session's namespace (Local\): launchers of other sessions and of other
// machines sharing the directory are not kept out.
#pragma once

#include <windows.h>

// How long a launcher waits for the lock before it says, on standard error,
// what it is waiting for (then it goes on waiting).
enum { unpackLockNoticeMilliseconds = 10000 };

// Waits until no other launcher is extracting into `directory` (a full
// path) and returns the held lock, or null when the platform gives no mutex,
// in which case the extraction goes on unserialised rather than failing. A
// mutex left by a launcher that was killed counts as free: the extraction
// that follows finds any half-written file by its checksum. After
// unpackLockNoticeMilliseconds without the lock it writes one line naming
// `directory` to standard error and keeps waiting. A directory this run made
// before the lock was held may have been filled by the launcher that held it
// meanwhile, so on return none of them counts as this run's own any more
// (disownDirectoriesMadeSoFar): what lies in them is compared before it is
// written over.
HANDLE lockUnpackDirectory(const wchar_t *directory);

// Releases a lock from lockUnpackDirectory; null is allowed.
void unlockUnpackDirectory(HANDLE lock);

// The text the lock is keyed on for `directory` (a full path): the final
// path of its nearest existing ancestor ("\\?\C:\..." as the system gives
// it), then the rest of `directory`, without a trailing backslash, every unit
// folded by foldNameUnit (paths/entry_name.h), the fold
// of entry names. When no ancestor can be opened or resolved, it is
// `directory` itself, folded. Fails: abort() when `key` (`capacity` units)
// cannot hold it.
void unpackLockKey(const wchar_t *directory, wchar_t *key, size_t capacity);

// The mutex name for `directory`: "Local\TamrixOnefile-" and 16 hex digits
// of a 64-bit FNV-1a hash of its unpackLockKey. `name` holds at least 40
// units.
void unpackLockName(const wchar_t *directory, wchar_t *name, size_t capacity);
