// The open of a target file for writing: what stands at its place is made
// safe to replace first, and a brief hold by another reader is waited out.
#pragma once

#include <stddef.h>
#include <windows.h>

// Forgets the unpack directory's final path and every directory level found
// in place; the next write looks them up again. The extraction calls it once
// per run, before any write.
void forgetProvenPlaces(void);

// Opens `targetPath` (the unpack directory's text, one backslash, the entry
// name from index `nameStart` on) for writing with others allowed only to
// write, after its parent directories exist. Nothing is made or written
// through a link inside the unpack directory (the directory itself may be
// one): a file that is a link is removed and created anew, a directory that
// is a link ends the process with status 2 and a line naming it. A level
// this run made (payload/directory_creation.h) or already found in place is
// not inspected again. `foundNothing` says that an open of the target just
// found nothing there (fileChecksum); inside a directory this run made, the
// file is then created at once, and the place is inspected only if something
// has appeared there after all, once every piece the write ring holds is
// written (payload/write_ring.h). Hidden, system and read-only attributes of a
// file to be replaced are cleared. An open refused while another process
// holds the file (errors 32, 5, 1224) is tried again for a short bounded
// while. Fails: writes "Error, failed to open '%ls' for writing." (with the
// system's text for errors 225 and 226), or names the directory that stands
// at the target's place or the file that stands at a level of its path, and
// exits with status 2.
HANDLE openTargetForWriting(const wchar_t *targetPath, size_t nameStart, bool foundNothing);

// Whether what stands at `path` (as for openTargetForWriting) resolves
// anywhere but where its text says: a reparse point, or a link the system
// does not show (a Unix link under Wine, whose removal would delete its
// target). False for a missing path and where the final paths cannot be had.
bool leadsElsewhere(const wchar_t *path, size_t nameStart);
