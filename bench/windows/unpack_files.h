// What the bench's unpacking programs share on disk: target files made with
// the fewest calls (each missing directory once, CreateFileW CREATE_NEW, the
// contents written in as few calls as asked). Every failure ends the process
// with exit status 3 and a line on standard error, so that the bench
// driver's exit code tells a failed start.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace unpack {

const size_t windowSize = 131072;  // the launcher's output window
const size_t copyPiece = 32768;    // the launcher's copy buffer
const size_t nameCapacity = 1024;  // units, terminator included
const size_t pathCapacity = 4096;

inline const char *programName = "unpack";

[[noreturn]] inline void fail(const char *what, const wchar_t *path = nullptr)
{
    if (path)
        fprintf(stderr, "%s: %s '%ls' (error %lu)\n", programName, what, path, GetLastError());
    else
        fprintf(stderr, "%s: %s\n", programName, what);
    fflush(stderr);
    ExitProcess(3);
}

struct Entry {
    wchar_t name[nameCapacity];
    size_t units;
    uint64_t size;
};

// The output directory starts empty, so a directory that this process has not
// made is missing: each is made once, from the top down, with one
// CreateDirectoryW. Writers on several threads may race to make the same one;
// the second sees ERROR_ALREADY_EXISTS, which counts as made.

inline const wchar_t *outDirectory;
inline size_t outLength;
inline std::unordered_set<std::wstring> knownDirectories;
inline SRWLOCK directoryLock = SRWLOCK_INIT;

inline bool isKnown(const std::wstring &directory)
{
    AcquireSRWLockShared(&directoryLock);
    bool known = knownDirectories.count(directory) != 0;
    ReleaseSRWLockShared(&directoryLock);
    return known;
}

inline void remember(const std::wstring &directory)
{
    AcquireSRWLockExclusive(&directoryLock);
    knownDirectories.insert(directory);
    ReleaseSRWLockExclusive(&directoryLock);
}

// Makes OUT-DIR, which must not exist yet (its parent must).
inline void makeOutDirectory(const wchar_t *directory)
{
    outDirectory = directory;
    outLength = wcslen(directory);
    if (!CreateDirectoryW(directory, nullptr))
        fail("cannot make the output directory", directory);
}

// Makes the directories of path[0, parentEnd) below the output directory
// that are not made yet.
inline bool makeParents(const wchar_t *path, size_t parentEnd)
{
    if (parentEnd <= outLength || isKnown(std::wstring(path, parentEnd)))
        return true;
    for (size_t at = outLength + 1; at <= parentEnd; at++) {
        if (at != parentEnd && path[at] != L'\\')
            continue;
        std::wstring prefix(path, at);
        if (isKnown(prefix))
            continue;
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        remember(prefix);
    }
    return true;
}

// Creates the entry's file below the output directory, with its missing
// directories; fails when a call does.
inline HANDLE createTarget(const wchar_t *name, size_t units)
{
    wchar_t path[pathCapacity];
    if (outLength + 1 + units >= pathCapacity)
        fail("a target path is too long");
    memcpy(path, outDirectory, outLength * sizeof(wchar_t));
    path[outLength] = L'\\';
    memcpy(path + outLength + 1, name, units * sizeof(wchar_t));
    path[outLength + 1 + units] = 0;
    const wchar_t *cut = wcsrchr(path, L'\\');
    if (!makeParents(path, (size_t)(cut - path)))
        fail("cannot make the directory of", path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot create", path);
    return file;
}

// Writes count bytes in calls of at most `most` bytes each.
inline void writeAll(HANDLE file, const void *bytes, uint64_t count, size_t most)
{
    while (count > 0) {
        DWORD piece = count < most ? (DWORD)count : (DWORD)most;
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr) || written != piece)
            fail("cannot write a file");
        bytes = (const unsigned char *)bytes + piece;
        count -= piece;
    }
}

}  // namespace unpack
