// Older versions of the application removed beside the one that starts.
//
// With the default spec every version unpacks into a directory of its own
// in the application's folder. A launcher of such a version holds the file
// UNPACK_IN_USE_NAME (paths/entry_name.h) in its directory open from before
// its unpack lock to its end, through an inheritable handle that its child
// holds too, for the child's whole life. Once its own child runs, a start
// looks at the other directories of the folder, and for each one whose
// in-use file it can hold alone (no launcher or child of that version is
// there) and whose record (payload/unpack_record.h) names the same
// application, an older version, and the directory and folder it lies in
// (so never a copy or a renamed one), deletes every file that still shows
// what the record says, then the directories left empty, the record, the
// in-use file and the directory itself. A file it did not write or one
// changed since stays, with its directories. Nothing is followed through a
// link and nothing outside the folder is touched: every file and directory
// is opened as itself and must resolve to its place below the folder's
// final path. It runs on a thread of its own at background priority and
// never fails the start: what it cannot do stays for a later start.
// Depends on: kernel32, base/build_config, paths/long_path,
// paths/entry_name, payload/directory_creation, payload/unpack_record.
#pragma once

#include <stdint.h>
#include <windows.h>

// How long the end of a start waits for a removal to reach a place where
// it may stop (past it the process ends all the same), and how long the
// child runs before the removal begins.
enum { versionRemovalStopMilliseconds = 500, versionRemovalDelayMilliseconds = 100 };

// Makes `directory` (the unpack directory, a full path) exist and holds its
// in-use file for the rest of the process, through a handle the child
// inherits, so that no later start removes the directory meanwhile. Waits
// while another start's removal holds the file, and makes the directory
// again when that removal took it. `identity` (16 bytes) and
// `versionOrder` name this application and version for the removal.
// Never fails: without the file the start goes on, unguarded. A second
// call lets the first directory go and holds this one.
void holdVersionInUse(const wchar_t *directory, const unsigned char *identity, uint64_t versionOrder);

// Starts the removal of older versions beside the held directory, on a
// thread of its own that lets the child run versionRemovalDelayMilliseconds
// first; nothing when holdVersionInUse was not called or the thread cannot
// be made. Call once the child runs.
void startOlderVersionRemoval(void);

// Asks a running removal to stop and waits for it at most
// versionRemovalStopMilliseconds; what it had not done yet is left for a
// later start.
void stopOlderVersionRemoval(void);
