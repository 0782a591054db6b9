#include "launcher/unpack_lock.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "launcher/process_calls.h"
#include "paths/final_path.h"
#include "paths/bounded_string.h"
#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/directory_creation.h"
#include "payload/file_system.h"

// The final path of an ancestor may be longer than the directory's own text
// (a link to a deeper place), so the key has room for both.
enum { ancestorCapacity = 4096 + 2, lockKeyCapacity = 2 * 4096 };

// No access beyond reading attributes is asked, and every sharing is
// allowed, so that the open never disturbs a launcher writing there.
static HANDLE openForIdentity(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    return fileSystemCalls.createFile(longPathForm(path, filePathLimit, longForm, longPathCapacity),
                                      FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static size_t lastBackslash(const wchar_t *text, size_t length)
{
    while (length > 0 && text[length - 1] != L'\\')
        length--;
    return length == 0 ? 0 : length - 1;
}

static bool isDriveRoot(const wchar_t *path)
{
    wchar_t letter = (wchar_t)(path[0] | 0x20);
    return letter >= L'a' && letter <= L'z' && path[1] == L':' && path[2] == L'\\';
}

// "server\share\" from `start` on; a share named last ends the path.
static size_t shareRootLength(const wchar_t *path, size_t start)
{
    const wchar_t *server = wcschr(path + start, L'\\');
    if (server == nullptr)
        return 0;
    const wchar_t *share = wcschr(server + 1, L'\\');
    return share != nullptr ? (size_t)(share - path) + 1 : wcslen(path);
}

// The part of a full path that every ancestor keeps: "C:\", "\\?\C:\",
// "\\server\share\" or "\\?\UNC\server\share\". Above it there is no
// directory ("C:" alone means the drive's current directory, "\\server" is
// no directory at all). 0 for a path of none of these forms.
static size_t rootLength(const wchar_t *path)
{
    if (isDriveRoot(path))
        return 3;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        if (isDriveRoot(path + 4))
            return 7;
        return wcsncmp(path + 4, L"UNC\\", 4) == 0 ? shareRootLength(path, 8) : 0;
    }
    return path[0] == L'\\' && path[1] == L'\\' ? shareRootLength(path, 2) : 0;
}

// Opens the nearest ancestor of `directory` that exists, the directory itself
// included, and gives the length of the text that named it. Returns
// INVALID_HANDLE_VALUE when no ancestor down to the root opens.
static HANDLE openNearestAncestor(const wchar_t *directory, size_t *named)
{
    wchar_t ancestor[ancestorCapacity];
    size_t length = wcslen(directory);
    if (length + 1 > ancestorCapacity)
        return INVALID_HANDLE_VALUE;
    memcpy(ancestor, directory, (length + 1) * sizeof(wchar_t));
    size_t root = rootLength(directory);
    for (;;) {
        HANDLE handle = openForIdentity(ancestor);
        if (handle != INVALID_HANDLE_VALUE) {
            *named = length;
            return handle;
        }
        if (length <= root)
            return INVALID_HANDLE_VALUE;
        size_t cut = lastBackslash(ancestor, length);
        length = cut < root ? root : cut;
        if (length == 0)
            return INVALID_HANDLE_VALUE;
        ancestor[length] = 0;
    }
}

// A volume without a drive letter has no DOS form; its NT form is as stable.
// A file system that cannot normalise names still gives the opened name.
static bool finalPathOf(HANDLE handle, wchar_t *path, size_t capacity)
{
    static const DWORD forms[] = {FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, FILE_NAME_NORMALIZED | VOLUME_NAME_NT,
                                  FILE_NAME_OPENED | VOLUME_NAME_DOS};
    for (DWORD form : forms)
        if (finalPathByHandle(GetFinalPathNameByHandleW, handle, path, capacity, form))
            return true;
    return false;
}

static bool resolveAncestor(const wchar_t *directory, wchar_t *key, size_t capacity, size_t *rest)
{
    HANDLE ancestor = openNearestAncestor(directory, rest);
    if (ancestor == INVALID_HANDLE_VALUE)
        return false;
    bool resolved = finalPathOf(ancestor, key, capacity);
    fileSystemCalls.closeHandle(ancestor);
    return resolved;
}

static void trimTrailingBackslashes(wchar_t *text)
{
    size_t length = wcslen(text);
    while (length > 0 && text[length - 1] == L'\\')
        text[--length] = 0;
}

void unpackLockKey(const wchar_t *directory, wchar_t *key, size_t capacity)
{
    size_t rest = 0;
    if (resolveAncestor(directory, key, capacity, &rest)) {
        trimTrailingBackslashes(key);
        if (directory[rest] != 0 && directory[rest] != L'\\')
            appendWideString(key, L"\\", capacity);  // the root's own backslash was trimmed
        appendWideString(key, directory + rest, capacity);
    } else {
        key[0] = 0;
        appendWideString(key, directory, capacity);
    }
    trimTrailingBackslashes(key);
    for (wchar_t *unit = key; *unit != 0; unit++)
        *unit = (wchar_t)foldNameUnit((uint16_t)*unit);
}

void unpackLockName(const wchar_t *directory, wchar_t *name, size_t capacity)
{
    static const wchar_t prefix[] = L"Local\\TamrixOnefile-";
    static const wchar_t digits[] = L"0123456789abcdef";
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    if (capacity < prefixLength + 17)
        abort();
    wchar_t key[lockKeyCapacity];
    unpackLockKey(directory, key, lockKeyCapacity);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t *unit = key; *unit != 0; unit++)
        hash = (hash ^ (uint16_t)*unit) * 0x100000001b3ull;
    for (size_t i = 0; i < prefixLength; i++)
        name[i] = prefix[i];
    for (int i = 15; i >= 0; i--, hash >>= 4)
        name[prefixLength + i] = digits[hash & 15];
    name[prefixLength + 16] = 0;
}

// A launcher that hangs while it holds the lock would otherwise hold every
// later start without a word; the line says what they wait for.
static DWORD waitForLock(HANDLE lock, const wchar_t *directory)
{
    DWORD waited = processCalls.waitForSingleObject(lock, unpackLockNoticeMilliseconds);
    if (waited != WAIT_TIMEOUT)
        return waited;
    reportPathLine("Waiting for another launcher to finish unpacking into '", directory, "'.");
    return processCalls.waitForSingleObject(lock, INFINITE);
}

HANDLE lockUnpackDirectory(const wchar_t *directory)
{
    wchar_t name[64];
    unpackLockName(directory, name, 64);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    DWORD waited = lock != nullptr ? waitForLock(lock, directory) : WAIT_FAILED;
    disownDirectoriesMadeSoFar();
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        if (lock != nullptr)
            CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

void unlockUnpackDirectory(HANDLE lock)
{
    if (lock == nullptr)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}
