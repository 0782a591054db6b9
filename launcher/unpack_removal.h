// Removing the unpack directory once the application has ended, for a
// launcher built with --remove-after-exit (a spec unique to one start).
//
// Only a directory that this start created is removed: one that was there
// before (a start that shares it, or a directory planted in its place) is
// left alone. The removal never follows a link: a link inside the directory
// is deleted itself, its target stays. The main thread asks for it once
// the child has ended, also when a console event ended it; it runs once,
// and whoever asks again waits until it is done.
#pragma once

#include <windows.h>

// The calls of the removal, behind a table so that tests can watch them or
// make one fail.
struct RemovalCalls {
    DWORD(WINAPI *getFileAttributes)(LPCWSTR path);
    HANDLE(WINAPI *findFirstFileEx)(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags);
    BOOL(WINAPI *findNextFile)(HANDLE find, LPWIN32_FIND_DATAW data);
    BOOL(WINAPI *findClose)(HANDLE find);
    HANDLE(WINAPI *createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    DWORD(WINAPI *getFinalPathNameByHandle)(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags);
    BOOL(WINAPI *setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                             DWORD size);
    BOOL(WINAPI *closeHandle)(HANDLE handle);
    BOOL(WINAPI *removeDirectory)(LPCWSTR path);
};
extern RemovalCalls removalCalls;
extern const RemovalCalls systemRemovalCalls;

// Notes whether `directory` (a full path) exists yet; called before the
// start makes it (its in-use file) and before anything is unpacked. With `wanted` false (the
// launcher was built without the option) nothing is ever removed.
void prepareUnpackRemoval(const wchar_t *directory, bool wanted);

// Notes what the directory noted by prepareUnpackRemoval is, now that the
// unpacking made it: the removal goes ahead only while the same directory
// stands at its path. Where that cannot be told, nothing will be removed.
void noteUnpackDirectoryMade(void);

// Whether `directory` (a full path) does not exist yet: a first start.
bool unpackDirectoryIsNew(const wchar_t *directory);

// Removes the directory noted by prepareUnpackRemoval with everything in
// it, if this start created it and it is still the directory noted by
// noteUnpackDirectoryMade; on any thread, any number of times: the
// first call removes, later ones wait for it to finish. What cannot be
// removed (a file another process still holds) stays, without a message.
void removeUnpackDirectoryOnce(void);

// Removes `directory` (a full path) and everything below it without
// following links. A file is deleted through a handle that first shows it
// resolves to its own place (Wine shows a link to a file as the file, and
// deleting it by name would delete the target); a file link that Windows
// shows as one is deleted itself, and a directory link is removed without
// going into it. A directory that is itself a link, or whose final path
// is not `expectedFinalPath` (null: any), has nothing listed or deleted.
// Returns whether the directory itself is gone.
bool removeDirectoryTree(const wchar_t *directory, const wchar_t *expectedFinalPath);
