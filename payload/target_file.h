// The open of a target file for writing: what stands at its place is made
// safe to replace first, and a brief hold by another reader is waited out.
// Depends on: payload/file_system, payload/directory_creation,
// launcher/error_report.
#pragma once

#include <stddef.h>
#include <windows.h>

// Forgets the unpack directory's final path; the next write looks it up
// again. The extraction calls it once per run, before any write.
void forgetUnpackDirectoryIdentity(void);

// Opens `targetPath` (the unpack directory's text, one backslash, the entry
// name from index `nameStart` on) for writing with others allowed only to
// write, after its parent directories exist. Nothing is made or written
// through a link inside the unpack directory (the directory itself may be
// one): a file that is a link is removed and created anew, a directory that
// is a link ends the process with status 2 and a line naming it. Hidden,
// system and read-only attributes of a file to be replaced are cleared. An
// open refused while another process holds the file (errors 32, 5, 1224) is
// tried again for a short bounded while. Fails: writes "Error, failed to open
// '%ls' for writing." (with the system's text for errors 225 and 226) and
// exits with status 2.
HANDLE openTargetForWriting(const wchar_t *targetPath, size_t nameStart);

// Whether what stands at `path` (as for openTargetForWriting) resolves
// anywhere but where its text says: a reparse point, or a link the system
// does not show (a Unix link under Wine, whose removal would delete its
// target). False for a missing path and where the final paths cannot be had.
bool leadsElsewhere(const wchar_t *path, size_t nameStart);
