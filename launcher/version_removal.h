// Older versions of the application removed beside the one that starts.
//
// With the default spec every version unpacks into a directory of its own
// in the application's folder. A launcher of such a version holds the file
// UNPACK_IN_USE_NAME (paths/entry_name.h) in its directory open from before
// its unpack lock to its end, through an inheritable handle that its child
// holds too, for the child's whole life. Once its own child runs, a start
// looks at the other directories of the folder, and for each one whose
// in-use file it can hold alone (no launcher or child of that version is
// there) and whose record (payload/older_version_record.h) names the same
// application, an older version, and the directory and folder it lies in
// (so never a copy or a renamed one), deletes every file that still shows
// what the record says, then the directories left empty, the record, the
// in-use file and the directory itself. A file it did not write or one
// changed since stays, with its directories. Nothing is followed through a
// link and nothing outside the folder is touched: every file and directory
// is opened as itself and must resolve to its place below the folder's
// final path. It runs on a thread of its own, at background priority while
// the child runs, from a tenth of a second after the child's start or from
// its end if that comes first, and goes on a few milliseconds past the
// child's end, so that a tool run from a build removes its share too. What
// a start did not reach a later one takes up where it left off: the length
// of the old directory's in-use file keeps the place. A mark that skips
// files still there (planted, or written again by a start of that version)
// costs one more round and never removes more. It never fails the start:
// what it cannot do stays for a later start. No wait of a start on another
// program's handle outlasts the unpack lock's notice time.
//
// A launcher whose starts each unpack into a directory of their own
// (--remove-after-exit) holds and records its directory the same way,
// under an identity of its own kind, and its removal looks instead for the
// directories that other starts of its spec made beside its own and left
// when they were killed (lookForLeftoversOf); each goes as an older
// version's does, whatever its version.
#pragma once

#include <stdint.h>
#include <windows.h>

// How long the end of a start waits for a removal to reach a place where
// it may stop (past it the process ends all the same); how long the child
// runs before the removal begins, and how long the removal goes on after
// the child ended; how long it holds one older version's in-use file at
// most, far below the notice time of a start of that version that waits
// for it.
enum {
    versionRemovalStopMilliseconds = 500,
    versionRemovalDelayMilliseconds = 100,
    versionRemovalAfterEndMilliseconds = 5,
    versionRemovalHoldMilliseconds = 2000,
};

// Every system call of the hold, the waits, the removal and its schedule,
// behind one table so that tests can hold the in-use file, watch the waits,
// move the clock or make any file call of the removal fail.
struct VersionRemovalCalls {
    HANDLE(WINAPI *createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    VOID(WINAPI *sleep)(DWORD milliseconds);
    BOOL(WINAPI *queryPerformanceCounter)(LARGE_INTEGER *count);
    BOOL(WINAPI *queryPerformanceFrequency)(LARGE_INTEGER *frequency);
    DWORD(WINAPI *waitForSingleObject)(HANDLE handle, DWORD milliseconds);
    BOOL(WINAPI *closeHandle)(HANDLE handle);
    DWORD(WINAPI *getLastError)(void);
    BOOL(WINAPI *createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    BOOL(WINAPI *removeDirectory)(LPCWSTR path);
    HANDLE(WINAPI *findFirstFileEx)(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags);
    BOOL(WINAPI *findNextFile)(HANDLE find, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI *findClose)(HANDLE find);
    DWORD(WINAPI *getFinalPathNameByHandle)(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags);
    BOOL(WINAPI *getFileInformationByHandleEx)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                               DWORD bytes);
    BOOL(WINAPI *getFileSizeEx)(HANDLE file, PLARGE_INTEGER size);
    BOOL(WINAPI *setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                             DWORD bytes);
    BOOL(WINAPI *setThreadPriority)(HANDLE thread, int priority);
    HANDLE(WINAPI *createEvent)(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL signalled, LPCWSTR name);
    BOOL(WINAPI *setEvent)(HANDLE event);
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                                 LPVOID argument, DWORD flags, LPDWORD threadId);
};
extern VersionRemovalCalls versionRemovalCalls;
extern const VersionRemovalCalls systemVersionRemovalCalls;

// Makes `directory` (the unpack directory, a full path) exist and holds its
// in-use file for the rest of the process, through a handle the child
// inherits, so that no later start removes the directory meanwhile. Waits
// while another start's removal holds the file, and makes the directory
// again when that removal took it. A file held longer than
// unpackLockNoticeMilliseconds is another program's: one line naming it
// goes to standard error and the start goes on without it. `identity` (16
// bytes) and `versionOrder` name this application and version for the
// removal. Never fails: without the file the start goes on, unguarded (no
// removal takes the directory while another program holds its file). A
// second call lets the first directory go and holds this one.
void holdVersionInUse(const wchar_t *directory, const unsigned char *identity, uint64_t versionOrder);

// Makes the removal look, instead of for older versions, for what killed
// starts of `spec` (the launcher's unpack spec, unique to one start) left:
// the directories beside this start's component that holds {PID},
// {RANDOM} or {TIME_US} (paths/start_component.h) whose names the same
// text around another value of it gives, each unpacked at the same path
// below that name. One goes only where its in-use file can be held alone
// and its record is whole and names this start's identity; then as an
// older version goes, and the directories between it and the sibling once
// empty. Nothing is looked at where the unpack directory is not the spec's
// parts put together. Call after holdVersionInUse, before
// startOlderVersionRemoval; `spec` stays in use until the removal ends.
void lookForLeftoversOf(const wchar_t *spec);

// Starts the removal of older versions beside the held directory, on a
// thread of its own that lets the child run versionRemovalDelayMilliseconds
// first, or begins as soon as the child ends within them; nothing when
// holdVersionInUse was not called or did not get the file, was given a
// version order of 0 (no version is older) and no leftovers are looked
// for, or the thread cannot be made. Call once the child runs.
void startOlderVersionRemoval(void);

// Closes this process's handle on the held in-use file, so that the start
// can remove its own directory; harmless when none is held, and on any
// thread. A child that still runs keeps its inherited handle, and with it
// the file.
void releaseVersionInUse(void);

// Call once the child has ended: a removal goes on for
// versionRemovalAfterEndMilliseconds more and stops at the next place where
// it may; this waits for it at most versionRemovalStopMilliseconds beyond
// that. What it had not done yet is left for a later start.
void stopOlderVersionRemoval(void);
