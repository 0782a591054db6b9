// Full paths in the form the system takes at any length.
//
// Unless the system's long-path setting is on (it is off by default, and the
// manifest's longPathAware counts only where it is on), file calls refuse a
// path of MAX_PATH (260) units or more, and CreateDirectoryW one of 248 or
// more (it keeps room for an 8.3 name). The "\\?\" form lifts both limits,
// but the system then takes the text as it stands: no "/" becomes "\", no
// "." or ".." is resolved, no trailing dot or space is dropped. Only a path
// that is already full and normalised (the unpack directory after
// GetFullPathNameW, joined with checked entry names) may be given in that
// form.
#pragma once

#include <stddef.h>

// The shortest paths that need the long form: for files and everything
// opened with CreateFileW or started as a program, and for CreateDirectoryW.
enum { filePathLimit = 260, directoryPathLimit = 248 };

// Room for the long form of any path of at most 4095 units: "\\?\UNC\" in
// place of the leading "\\" of a share path adds 6 units.
enum { longPathCapacity = 4096 + 6 };

// Returns `path` itself when it is shorter than `limit` units, or when it is
// neither a drive path ("C:\...") nor a share path ("\\server\share\...")
// (a "\\?\" or "\\.\" path is in its final form already). Otherwise writes
// the long form into `buffer` (`capacity` units) and returns it: "\\?\"
// before a drive path, "\\?\UNC\" in place of the "\\" of a share path.
// Fails: abort() when the long form does not fit (it is never cut short).
const wchar_t *longPathForm(const wchar_t *path, size_t limit, wchar_t *buffer, size_t capacity);
