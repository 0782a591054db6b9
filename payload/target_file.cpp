#include "payload/target_file.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "paths/final_path.h"
#include "paths/long_path.h"
#include "payload/directory_creation.h"
#include "payload/file_system.h"
#include "base/payload_format.h"
#include "payload/write_ring.h"

// A final path carries a prefix of its own and may lead elsewhere (the
// unpack directory may be a link), so it gets more room than a target path.
enum { finalPathCapacity = 2 * targetPathCapacity, openAttempts = 20, openRetryDelayMs = 100 };

// The antivirus errors, which older headers lack.
#ifndef ERROR_VIRUS_INFECTED
#define ERROR_VIRUS_INFECTED 225L
#endif
#ifndef ERROR_VIRUS_DELETED
#define ERROR_VIRUS_DELETED 226L
#endif

static wchar_t unpackFinalPath[finalPathCapacity];
static bool unpackFinalPathKnown;

// The last directory level whose final path this run found in place; every
// level above it is in place too. Empty until the first such check.
static wchar_t provenLevel[targetPathCapacity];

// Every path goes to the system in the form it takes at any length.
static const wchar_t *systemForm(const wchar_t *path, wchar_t *buffer)
{
    return longPathForm(path, filePathLimit, buffer, longPathCapacity);
}

static DWORD attributesOf(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    return fileSystemCalls.getFileAttributes(systemForm(path, longForm));
}

static HANDLE inspectionHandle(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    return fileSystemCalls.createFile(systemForm(path, longForm), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void forgetProvenPlaces(void)
{
    unpackFinalPathKnown = false;
    provenLevel[0] = 0;
}

// False when the path cannot be opened or its final path does not fit.
static bool finalPathOf(const wchar_t *path, wchar_t *finalPath)
{
    HANDLE handle = inspectionHandle(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = finalPathByHandle(fileSystemCalls.getFinalPathNameByHandle, handle, finalPath, finalPathCapacity);
    fileSystemCalls.closeHandle(handle);
    return known;
}

// The unpack directory is followed wherever it leads: it may be a link the
// user made on purpose. Everything below it is compared with its final path.
static bool knowUnpackFinalPath(const wchar_t *targetPath, size_t nameStart)
{
    if (unpackFinalPathKnown)
        return true;
    wchar_t directory[targetPathCapacity];
    memcpy(directory, targetPath, (nameStart - 1) * sizeof(wchar_t));
    directory[nameStart - 1] = 0;
    unpackFinalPathKnown = finalPathOf(directory, unpackFinalPath);
    return unpackFinalPathKnown;
}

// True when the existing `path` resolves to where its text says: the unpack
// directory's final path, a backslash, the part from nameStart on, letter
// case aside. Where either final path cannot be had, there is nothing to
// compare and the path passes.
static bool resolvesInPlace(const wchar_t *path, size_t nameStart)
{
    wchar_t finalPath[finalPathCapacity];
    if (!knowUnpackFinalPath(path, nameStart) || !finalPathOf(path, finalPath))
        return true;
    size_t directoryLength = wcslen(unpackFinalPath), nameLength = wcslen(path + nameStart);
    if (wcslen(finalPath) != directoryLength + 1 + nameLength || finalPath[directoryLength] != L'\\')
        return false;
    return CompareStringOrdinal(finalPath, (int)directoryLength, unpackFinalPath, (int)directoryLength, TRUE) ==
               CSTR_EQUAL &&
           CompareStringOrdinal(finalPath + directoryLength + 1, (int)nameLength, path + nameStart, (int)nameLength,
                                TRUE) == CSTR_EQUAL;
}

static bool isLinkedLevel(const wchar_t *path, DWORD attributes, size_t nameStart)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !resolvesInPlace(path, nameStart);
}

bool leadsElsewhere(const wchar_t *path, size_t nameStart)
{
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && isLinkedLevel(path, attributes, nameStart);
}

[[noreturn]] static void refuseLink(const wchar_t *path)
{
    reportPathLine("Error, refusing to unpack through the link '", path, "'.");
    exit(2);
}

// Names the highest level of `level` (an existing directory inside the
// unpack directory that does not resolve in place) that is a link.
[[noreturn]] static void refuseHighestLink(wchar_t *level, size_t nameStart)
{
    size_t end = wcslen(level);
    for (size_t index = nameStart; index <= end; index++) {
        if (level[index] != L'\\' && level[index] != 0)
            continue;
        wchar_t kept = level[index];
        level[index] = 0;
        if (isLinkedLevel(level, attributesOf(level), nameStart))
            refuseLink(level);
        level[index] = kept;
    }
    refuseLink(level);
}

// The check guards against links planted before the start. A level this run
// made itself held nothing when it was made, and a level at or above one
// whose final path this run found in place resolves in place, so neither is
// asked again. A link swapped in while the launcher runs is the race the
// checks never closed; remembering a level only lets that window span the
// run instead of the moment between a check and its open.
static bool knownInPlace(const wchar_t *level)
{
    return liesInDirectoryMadeThisRun(level) || isSameOrAbove(level, provenLevel);
}

// Walks up from the target's parent to the first level that is known in
// place or exists: if that one resolves in place, so does every level above
// it, and the levels below it are missing and will be made as real
// directories.
static void refuseLinkedDirectories(const wchar_t *targetPath, size_t nameStart)
{
    wchar_t level[targetPathCapacity];
    memcpy(level, targetPath, (wcslen(targetPath) + 1) * sizeof(wchar_t));
    for (wchar_t *cut = wcsrchr(level + nameStart, L'\\'); cut != nullptr; cut = wcsrchr(level + nameStart, L'\\')) {
        *cut = 0;
        if (knownInPlace(level))
            return;
        DWORD attributes = attributesOf(level);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if (isLinkedLevel(level, attributes, nameStart))
            refuseHighestLink(level, nameStart);
        memcpy(provenLevel, level, (wcslen(level) + 1) * sizeof(wchar_t));
        return;
    }
}

// A hard link shares its contents with a name elsewhere, so it is replaced
// like a reparse point.
static bool hasOtherNames(const wchar_t *path)
{
    HANDLE handle = inspectionHandle(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool shared = fileSystemCalls.getFileInformationByHandle(handle, &information) && information.nNumberOfLinks > 1;
    fileSystemCalls.closeHandle(handle);
    return shared;
}

[[noreturn]] static void failOpenForWriting(const wchar_t *targetPath, DWORD code)
{
    static const char before[] = "Error, failed to open '", after[] = "' for writing.";
    if (code == ERROR_VIRUS_INFECTED)
        reportPathSystemError(before, targetPath, after, code,
                              "Operation did not complete successfully because the file contains a virus or "
                              "potentially unwanted software.");
    else if (code == ERROR_VIRUS_DELETED)
        reportPathSystemError(before, targetPath, after, code,
                              "This file contains a virus or potentially unwanted software and cannot be opened. "
                              "Due to the nature of this virus or potentially unwanted software, the file has been "
                              "removed from this location.");
    else
        reportPathLine(before, targetPath, after);
    exit(2);
}

// Returns the disposition for the open: CREATE_NEW where nothing stands (so
// that a link the system does not show is never followed), CREATE_ALWAYS
// over a real file. A reparse point is removed as the link it is; a file
// that resolves elsewhere without showing one (a Unix link under Wine, which
// would delete the link's target) is refused like a linked directory.
static DWORD prepareTargetPlace(const wchar_t *targetPath, size_t nameStart)
{
    static const DWORD refusedByCreateAlways = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    DWORD attributes = attributesOf(targetPath);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return CREATE_NEW;
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (directory && !reparsePoint) {
        reportPathLine("Error, cannot write '", targetPath, "': a directory stands there.");
        exit(2);
    }
    if ((reparsePoint && directory) || (!reparsePoint && !resolvesInPlace(targetPath, nameStart)))
        refuseLink(targetPath);
    if (reparsePoint || (!directory && hasOtherNames(targetPath))) {
        wchar_t longForm[longPathCapacity];
        if (!fileSystemCalls.deleteFile(systemForm(targetPath, longForm)))
            failOpenForWriting(targetPath, fileSystemCalls.getLastError());
        return CREATE_NEW;
    }
    if ((attributes & refusedByCreateAlways) != 0) {
        wchar_t longForm[longPathCapacity];
        fileSystemCalls.setFileAttributes(systemForm(targetPath, longForm), attributes & ~refusedByCreateAlways);
    }
    return CREATE_ALWAYS;
}

// A scanner that has just opened the file, or another process that maps it,
// lets go again shortly.
static bool isPassingHold(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_USER_MAPPED_FILE;
}

// Gives the open file, or INVALID_HANDLE_VALUE with the last failure's code
// in `code` once the failure is not a passing hold or the attempts are used.
static HANDLE openOutlastingHolds(const wchar_t *systemPath, DWORD disposition, DWORD *code)
{
    for (int attempt = 1;; attempt++) {
        HANDLE file =
            fileSystemCalls.createFile(systemPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        *code = fileSystemCalls.getLastError();
        if (!isPassingHold(*code) || attempt == openAttempts)
            return INVALID_HANDLE_VALUE;
        fileSystemCalls.sleep(openRetryDelayMs);
    }
}

// Nothing can stand at a name the checksum's open did not find inside a
// directory this run made, so the place needs no inspection. Elsewhere a
// failed open proves less: on Windows an open follows a link to a missing
// file and fails as if nothing were there, while the link itself stands in
// the way and only the attributes show it.
static bool placeIsEmpty(const wchar_t *targetPath, bool foundNothing)
{
    return foundNothing && liesInDirectoryMadeThisRun(targetPath);
}

// A plain file at a level of the target's path (one the payload itself may
// have put there under the same name) is taken for a directory by the
// directory creation, which the failed open then shows.
static void refuseFileOnTheWay(const wchar_t *targetPath, size_t nameStart)
{
    wchar_t level[targetPathCapacity];
    memcpy(level, targetPath, (wcslen(targetPath) + 1) * sizeof(wchar_t));
    for (wchar_t *cut = wcschr(level + nameStart, L'\\'); cut != nullptr; cut = wcschr(cut + 1, L'\\')) {
        *cut = 0;
        DWORD attributes = attributesOf(level);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            reportPathLine("Error, refusing to unpack through '", level, "', which is not a directory.");
            exit(2);
        }
        *cut = L'\\';
    }
}

HANDLE openTargetForWriting(const wchar_t *targetPath, size_t nameStart, bool foundNothing)
{
    refuseLinkedDirectories(targetPath, nameStart);
    ensureParentDirectories(targetPath);
    wchar_t longForm[longPathCapacity];
    const wchar_t *systemPath = systemForm(targetPath, longForm);
    DWORD code = 0;
    bool empty = placeIsEmpty(targetPath, foundNothing);
    HANDLE file = empty ? openOutlastingHolds(systemPath, CREATE_NEW, &code) : INVALID_HANDLE_VALUE;
    // What the create finds in a directory this run made is a file this run
    // wrote, under this name or in another letter case, and the write ring
    // may still hold its contents: the writer thread writes them later
    // through the first handle, from the file's start. Replaced at once, the
    // file would be cut to nothing before those writes land, the second
    // entry's pieces would follow them over the same bytes, and a shorter
    // second file would end with the rest of the first. So every piece
    // passed is written and its file closed before this one is inspected
    // and replaced.
    if (file == INVALID_HANDLE_VALUE && empty && code == ERROR_FILE_EXISTS)
        settleRing();
    if (file == INVALID_HANDLE_VALUE && (!empty || code == ERROR_FILE_EXISTS))
        file = openOutlastingHolds(systemPath, prepareTargetPlace(targetPath, nameStart), &code);
    if (file == INVALID_HANDLE_VALUE) {
        refuseFileOnTheWay(targetPath, nameStart);
        failOpenForWriting(targetPath, code);
    }
    return file;
}
