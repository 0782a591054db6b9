#include "launcher/unpack_removal.h"

#include <string.h>
#include <wchar.h>

#include "launcher/version_removal.h"
#include "paths/final_path.h"
#include "paths/long_path.h"

const RemovalCalls systemRemovalCalls = {
    GetFileAttributesW, FindFirstFileExW,          FindNextFileW,              FindClose,
    CreateFileW,        GetFinalPathNameByHandleW, SetFileInformationByHandle, CloseHandle,
    RemoveDirectoryW,
};
RemovalCalls removalCalls = systemRemovalCalls;

// A path of at most 4,095 units has at most 2,048 levels below a root.
enum { removalDepthLimit = 2048, removalPathCapacity = longPathCapacity };

static wchar_t removalDirectory[removalPathCapacity];
static bool removalDue;
static LONG volatile removalState;  // 0 not begun, 1 running, 2 done

// The listing of every directory between the top and the one being
// emptied, with the length of that directory's path: no recursion, so a
// deep tree needs no stack.
static HANDLE removalFinds[removalDepthLimit];
static size_t removalLengths[removalDepthLimit];
static wchar_t removalPath[removalPathCapacity];
// The final path of the directory being removed and the length of its own
// text in removalPath: every file must resolve to the one, followed by the
// rest of the other.
static wchar_t removalFinalPath[2 * removalPathCapacity];
static size_t removalRootLength;
// The final path of the directory this start made, noted once it was
// unpacked; empty when none is due to go.
static wchar_t removalMadeFinalPath[2 * removalPathCapacity];

void prepareUnpackRemoval(const wchar_t *directory, bool wanted)
{
    removalDue = false;
    if (!wanted || wcslen(directory) >= removalPathCapacity)
        return;
    wcscpy(removalDirectory, directory);
    removalDue = unpackDirectoryIsNew(directory);
}

static HANDLE openForRemoval(const wchar_t *path, DWORD access);
static bool finalPathOf(HANDLE handle, wchar_t *finalPath, DWORD capacity);

void noteUnpackDirectoryMade(void)
{
    removalMadeFinalPath[0] = 0;
    if (!removalDue)
        return;
    wchar_t longForm[longPathCapacity];
    HANDLE root = openForRemoval(longPathForm(removalDirectory, 0, longForm, longPathCapacity), FILE_READ_ATTRIBUTES);
    bool known = root != INVALID_HANDLE_VALUE && finalPathOf(root, removalMadeFinalPath, 2 * removalPathCapacity);
    if (root != INVALID_HANDLE_VALUE)
        removalCalls.closeHandle(root);
    // A directory whose identity is not known cannot be told apart from
    // one put in its place later: it stays.
    removalDue = known;
}

bool unpackDirectoryIsNew(const wchar_t *directory)
{
    wchar_t longForm[longPathCapacity];
    return removalCalls.getFileAttributes(longPathForm(directory, directoryPathLimit, longForm, longPathCapacity)) ==
           INVALID_FILE_ATTRIBUTES;
}

static bool isDotName(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// False when the name does not fit: that entry is left where it is.
static bool appendName(size_t length, const wchar_t *name)
{
    size_t units = wcslen(name);
    if (length + 1 + units >= removalPathCapacity)
        return false;
    removalPath[length] = L'\\';
    memcpy(removalPath + length + 1, name, (units + 1) * sizeof(wchar_t));
    return true;
}

// Opens the listing of the directory in removalPath and pushes it, with
// its first entry in `data`; a directory that cannot be listed is only
// removed (it may be empty).
static bool pushDirectory(size_t *depth, WIN32_FIND_DATAW *data)
{
    size_t length = wcslen(removalPath);
    if (*depth == removalDepthLimit || !appendName(length, L"*"))
        return false;
    HANDLE find = removalCalls.findFirstFileEx(removalPath, FindExInfoBasic, data, FindExSearchNameMatch, nullptr, 0);
    removalPath[length] = 0;
    if (find == INVALID_HANDLE_VALUE) {
        removalCalls.removeDirectory(removalPath);
        return false;
    }
    removalFinds[*depth] = find;
    removalLengths[*depth] = length;
    (*depth)++;
    return true;
}

static void popDirectory(size_t *depth)
{
    (*depth)--;
    removalCalls.findClose(removalFinds[*depth]);
    removalCalls.removeDirectory(removalPath);
    if (*depth > 0)
        removalPath[removalLengths[*depth - 1]] = 0;
}

static HANDLE openForRemoval(const wchar_t *path, DWORD access)
{
    return removalCalls.createFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// False when the final path cannot be had or does not fit.
static bool finalPathOf(HANDLE handle, wchar_t *finalPath, DWORD capacity)
{
    return finalPathByHandle(removalCalls.getFinalPathNameByHandle, handle, finalPath, capacity);
}

static bool resolvesInPlace(HANDLE file)
{
    wchar_t finalPath[2 * removalPathCapacity];
    if (!finalPathOf(file, finalPath, 2 * removalPathCapacity))
        return false;
    size_t rootUnits = wcslen(removalFinalPath);
    const wchar_t *rest = removalPath + removalRootLength;
    size_t restUnits = wcslen(rest);
    if (wcslen(finalPath) != rootUnits + restUnits)
        return false;
    return CompareStringOrdinal(finalPath, (int)rootUnits, removalFinalPath, (int)rootUnits, TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(finalPath + rootUnits, (int)restUnits, rest, (int)restUnits, TRUE) == CSTR_EQUAL;
}

// The check and the deletion use one handle, so nothing can be put in the
// file's place between them. Read-only would refuse the deletion.
static void deleteFileInPlace(DWORD attributes)
{
    HANDLE file = openForRemoval(removalPath, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (resolvesInPlace(file)) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            FILE_BASIC_INFO basic = {};
            basic.FileAttributes = (attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
            removalCalls.setFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        }
        FILE_DISPOSITION_INFO disposition = {TRUE};
        removalCalls.setFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    removalCalls.closeHandle(file);
}

// A directory link goes itself (RemoveDirectoryW never touches a link's
// target); a file, link or not, through deleteFileInPlace.
static void deleteEntry(const WIN32_FIND_DATAW *data)
{
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        removalCalls.removeDirectory(removalPath);
    else
        deleteFileInPlace(data->dwFileAttributes);
}

// The directory's own final path; false when it cannot be had or is not
// `expected` (a link put in the directory's place that the system does not
// show as one resolves elsewhere), and then nothing below it is listed or
// deleted.
static bool knowRootFinalPath(const wchar_t *expected)
{
    HANDLE root = openForRemoval(removalPath, FILE_READ_ATTRIBUTES);
    if (root == INVALID_HANDLE_VALUE)
        return false;
    bool known = finalPathOf(root, removalFinalPath, 2 * removalPathCapacity);
    removalCalls.closeHandle(root);
    removalRootLength = wcslen(removalPath);
    return known && (expected == nullptr ||
                     CompareStringOrdinal(removalFinalPath, -1, expected, -1, TRUE) == CSTR_EQUAL);
}

static bool descends(const WIN32_FIND_DATAW *data)
{
    return (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removeDirectoryTree(const wchar_t *directory, const wchar_t *expectedFinalPath)
{
    wchar_t longForm[longPathCapacity];
    const wchar_t *path = longPathForm(directory, 0, longForm, longPathCapacity);
    if (wcslen(path) >= removalPathCapacity)
        return false;
    wcscpy(removalPath, path);
    DWORD attributes = removalCalls.getFileAttributes(removalPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !knowRootFinalPath(expectedFinalPath))
        return false;
    WIN32_FIND_DATAW data;
    size_t depth = 0;
    bool pending = pushDirectory(&depth, &data);
    while (depth > 0) {
        if (!pending && !removalCalls.findNextFile(removalFinds[depth - 1], &data)) {
            popDirectory(&depth);
            continue;
        }
        pending = false;
        size_t length = removalLengths[depth - 1];
        if (isDotName(data.cFileName) || !appendName(length, data.cFileName))
            continue;
        if (descends(&data) && (pending = pushDirectory(&depth, &data)))
            continue;
        if (!descends(&data))
            deleteEntry(&data);
        removalPath[length] = 0;
    }
    return removalCalls.getFileAttributes(path) == INVALID_FILE_ATTRIBUTES;
}

void removeUnpackDirectoryOnce(void)
{
    if (!removalDue)
        return;
    if (InterlockedCompareExchange(&removalState, 1, 0) == 0) {
        // The start's own hold on its in-use file would keep that file.
        releaseVersionInUse();
        removeDirectoryTree(removalDirectory, removalMadeFinalPath);
        InterlockedExchange(&removalState, 2);
        return;
    }
    while (removalState != 2)
        Sleep(1);
}
