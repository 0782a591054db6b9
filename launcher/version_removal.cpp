#include "launcher/version_removal.h"

#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "launcher/unpack_lock.h"
#include "paths/final_path.h"
#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "paths/path_spec.h"
#include "paths/start_component.h"
#include "payload/directory_creation.h"
#include "base/payload_format.h"
#include "payload/directory_claim.h"
#include "payload/older_version_record.h"
#include "payload/unpack_directory.h"

enum {
    removalPathCapacity = targetPathCapacity,
    // A final path may be longer than the text that named it.
    finalPathCapacity = 2 * targetPathCapacity,
    identityBytes = 16,
    inUseWaitMilliseconds = 20,
    missingDirectoryAttempts = 50,
    deletePendingAttempts = 5,
    // The siblings a look for leftovers lists at most: a temporary folder
    // may hold many, and the look must end however full it is.
    leftoverListingLimit = 100000,
};

const VersionRemovalCalls systemVersionRemovalCalls = {
    CreateFileW,      Sleep,         QueryPerformanceCounter, QueryPerformanceFrequency,
    WaitForSingleObject, CloseHandle, GetLastError,           CreateDirectoryW,
    RemoveDirectoryW, FindFirstFileExW, FindNextFileW,        FindClose,
    GetFinalPathNameByHandleW, GetFileInformationByHandleEx,  GetFileSizeEx,
    SetFileInformationByHandle, SetThreadPriority,            CreateEventW,
    SetEvent,         CreateThread,
};
VersionRemovalCalls versionRemovalCalls = systemVersionRemovalCalls;

static HANDLE volatile inUseFile = INVALID_HANDLE_VALUE;
static wchar_t versionDirectory[removalPathCapacity];
static unsigned char ownIdentity[identityBytes];
static uint64_t ownVersionOrder;
// A record is taken when its version order is below this: the own
// version's for older versions, any for a killed start's leftover.
static uint64_t recordOrderLimit;
// The spec whose other starts' leftovers go; null: older versions go.
static const wchar_t *leftoverSpec;
static HANDLE removalThread;
static HANDLE childEndedEvent;
static LONG volatile childEnded;
// Performance counter values: the removal's end, set once the child has
// ended, and when the directory being removed is let go.
static LONGLONG volatile removalDeadline;
static LONGLONG holdDeadline;

// The performance counter `milliseconds` from now. The tick count and the
// waits' time-outs go by the system's timer, which on Windows moves in steps
// of about 16 ms, several times the removal's budget after the child's end.
static LONGLONG counterIn(DWORD milliseconds)
{
    LARGE_INTEGER now = {}, frequency = {};
    versionRemovalCalls.queryPerformanceCounter(&now);
    if (!versionRemovalCalls.queryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        frequency.QuadPart = 1000;
    return now.QuadPart + (LONGLONG)milliseconds * (frequency.QuadPart / 1000);
}

static bool counterPassed(LONGLONG deadline)
{
    LARGE_INTEGER now = {};
    versionRemovalCalls.queryPerformanceCounter(&now);
    return now.QuadPart >= deadline;
}

// `directory`, a backslash and `name` into `path`; false when it does not fit.
static bool joinPath(wchar_t *path, size_t capacity, const wchar_t *directory, const wchar_t *name)
{
    size_t directoryUnits = wcslen(directory), nameUnits = wcslen(name);
    if (directoryUnits + 1 + nameUnits >= capacity)
        return false;
    memcpy(path, directory, directoryUnits * sizeof(wchar_t));
    path[directoryUnits] = L'\\';
    memcpy(path + directoryUnits + 1, name, (nameUnits + 1) * sizeof(wchar_t));
    return true;
}

static HANDLE openInUseFile(const wchar_t *path)
{
    wchar_t longForm[longPathCapacity];
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    return versionRemovalCalls.createFile(longPathForm(path, filePathLimit, longForm, longPathCapacity),
                                          GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A warm start finds the directory and opens the file at once; only a
// missing directory costs the directory creation (which asks for the
// profile folder, and so loads the shell). A removal holds the file for at
// most versionRemovalHoldMilliseconds and one file's deletion; whoever
// holds it for the whole notice time is another program, which may hold it
// for good, and the child's start waits for it no longer. A removal that
// took the directory marks the file for deletion just before it closes
// it, and an open in between is refused: that is tried again a few times.
void holdVersionInUse(const wchar_t *directory, const unsigned char *identity, uint64_t versionOrder)
{
    if (inUseFile != INVALID_HANDLE_VALUE)
        versionRemovalCalls.closeHandle(inUseFile);
    inUseFile = INVALID_HANDLE_VALUE;
    wchar_t path[removalPathCapacity];
    if (wcslen(directory) >= removalPathCapacity ||
        !joinPath(path, removalPathCapacity, directory, (const wchar_t *)UNPACK_IN_USE_NAME))
        return;
    wcscpy(versionDirectory, directory);
    memcpy(ownIdentity, identity, identityBytes);
    ownVersionOrder = versionOrder;
    recordOrderLimit = versionOrder;
    LONGLONG waitEnd = counterIn(unpackLockNoticeMilliseconds);
    for (int missing = 0, denied = 0;;) {
        inUseFile = openInUseFile(path);
        if (inUseFile != INVALID_HANDLE_VALUE)
            return;
        DWORD code = versionRemovalCalls.getLastError();
        if (code == ERROR_SHARING_VIOLATION && counterPassed(waitEnd)) {
            reportPathLine("Going on without holding '", path, "', which another program keeps open.");
            return;
        }
        if (code == ERROR_SHARING_VIOLATION || (code == ERROR_ACCESS_DENIED && ++denied <= deletePendingAttempts)) {
            versionRemovalCalls.sleep(inUseWaitMilliseconds);
            continue;
        }
        if ((code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) || ++missing > missingDirectoryAttempts)
            return;
        // The directory table may remember a directory that a removal took
        // since, so the directory itself is made again as well.
        ensureParentDirectories(path);
        wchar_t longForm[longPathCapacity];
        versionRemovalCalls.createDirectory(longPathForm(directory, directoryPathLimit, longForm, longPathCapacity),
                                            nullptr);
    }
}

// ---- the removal, on its own thread ---------------------------------------

static wchar_t productFolder[removalPathCapacity];
static wchar_t productFinalPath[finalPathCapacity];

static bool removalOver(void)
{
    return InterlockedCompareExchange(&childEnded, 0, 0) != 0 &&
           counterPassed(InterlockedCompareExchange64(&removalDeadline, 0, 0));
}

// Once the child has ended, nothing of the application competes with the
// removal any more, and its budget is short: it goes on at the thread's
// normal priority.
enum { priorityNormal, priorityBackground, priorityLowest };
static int removalPriority = priorityNormal;

static bool stopping(void)
{
    if (removalPriority != priorityNormal && InterlockedCompareExchange(&childEnded, 0, 0) != 0) {
        versionRemovalCalls.setThreadPriority(GetCurrentThread(), removalPriority == priorityBackground
                                                                      ? THREAD_MODE_BACKGROUND_END
                                                                      : THREAD_PRIORITY_NORMAL);
        removalPriority = priorityNormal;
    }
    return removalOver() || counterPassed(holdDeadline);
}

static HANDLE openAsItself(const wchar_t *path, DWORD access, DWORD share)
{
    wchar_t longForm[longPathCapacity];
    return versionRemovalCalls.createFile(longPathForm(path, 0, longForm, longPathCapacity), access, share, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr);
}

static HANDLE openShared(const wchar_t *path, DWORD access)
{
    return openAsItself(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

static bool finalPathOf(HANDLE handle, wchar_t *finalPath)
{
    return finalPathByHandle(versionRemovalCalls.getFinalPathNameByHandle, handle, finalPath, finalPathCapacity);
}

// Whether `handle` is the object at `rest` (a path below the product
// folder) and nowhere else: Wine shows a link to a file as the file, and
// only its final path tells them apart.
static bool resolvesBelowFolder(HANDLE handle, const wchar_t *rest)
{
    wchar_t finalPath[finalPathCapacity];
    if (!finalPathOf(handle, finalPath))
        return false;
    size_t rootUnits = wcslen(productFinalPath), restUnits = wcslen(rest);
    if (wcslen(finalPath) != rootUnits + 1 + restUnits || finalPath[rootUnits] != L'\\')
        return false;
    return CompareStringOrdinal(finalPath, (int)rootUnits, productFinalPath, (int)rootUnits, TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(finalPath + rootUnits + 1, (int)restUnits, rest, (int)restUnits, TRUE) == CSTR_EQUAL;
}

// The text of `path` after the product folder and its backslash.
static const wchar_t *belowFolder(const wchar_t *path)
{
    return path + wcslen(productFolder) + 1;
}

static bool deleteThroughHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return versionRemovalCalls.setFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                          sizeof disposition) != 0;
}

// The record keeps what GetFileAttributesExW said; the handle's query
// differs in what carries no change of the file: the archive bit, the
// "normal" of a file without others, and the hidden bit that Wine gives
// names starting with a dot through the one call but not the other.
static uint32_t comparableAttributes(uint32_t attributes)
{
    return attributes & ~(uint32_t)(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN);
}

static bool showsRecord(HANDLE file, const RecordedFile *recorded)
{
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (!versionRemovalCalls.getFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !versionRemovalCalls.getFileSizeEx(file, &size))
        return false;
    return (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           comparableAttributes(basic.FileAttributes) == comparableAttributes(recorded->attributes) &&
           (uint64_t)size.QuadPart == recorded->size &&
           (uint64_t)basic.CreationTime.QuadPart == recorded->creationTime &&
           (uint64_t)basic.LastWriteTime.QuadPart == recorded->lastWriteTime;
}

// One handle checks and deletes, so nothing can take the file's place in
// between. Read-only would refuse the deletion.
static void removeRecordedFile(const wchar_t *directory, const RecordedFile *recorded)
{
    wchar_t path[removalPathCapacity];
    if (!joinPath(path, removalPathCapacity, directory, recorded->name))
        return;
    HANDLE file = openShared(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (resolvesBelowFolder(file, belowFolder(path)) && showsRecord(file, recorded)) {
        if ((recorded->attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            FILE_BASIC_INFO basic = {};
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            versionRemovalCalls.setFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        }
        deleteThroughHandle(file);
    }
    versionRemovalCalls.closeHandle(file);
}

// A directory goes by name once its handle showed it is a directory in its
// place: RemoveDirectoryW takes only an empty one and never a link's target.
static bool removeEmptyDirectory(const wchar_t *path)
{
    HANDLE directory = openShared(path, FILE_READ_ATTRIBUTES);
    if (directory == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO basic;
    bool inPlace = versionRemovalCalls.getFileInformationByHandleEx(directory, FileBasicInfo, &basic,
                                                                    sizeof basic) &&
                   (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                   (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   resolvesBelowFolder(directory, belowFolder(path));
    versionRemovalCalls.closeHandle(directory);
    wchar_t longForm[longPathCapacity];
    return inPlace && versionRemovalCalls.removeDirectory(longPathForm(path, 0, longForm, longPathCapacity));
}

// The directories of one recorded file that are left empty, the deepest
// first; one that stays keeps those above it. A directory tried too early
// (a subdirectory of it comes later in the record) is tried again with
// that subdirectory's files. `lastKept`, the directory the files before
// found kept while nothing was removed since, is not asked again.
static void removeEmptyParents(const wchar_t *directory, const RecordedFile *recorded, wchar_t *lastKept)
{
    wchar_t path[removalPathCapacity];
    if (!joinPath(path, removalPathCapacity, directory, recorded->name))
        return;
    size_t top = wcslen(directory);
    for (wchar_t *cut = wcsrchr(path, L'\\'); cut != nullptr && (size_t)(cut - path) > top;
         cut = wcsrchr(path, L'\\')) {
        *cut = 0;
        if (wcscmp(path, lastKept) == 0)
            return;
        if (!removeEmptyDirectory(path)) {
            wcscpy(lastKept, path);
            return;
        }
        lastKept[0] = 0;
    }
}

// The files' walk skips the first `from` entries, which an earlier start
// went through already, and gives in `reached` how far it came.
static bool walkRecord(const wchar_t *directory, const wchar_t *recordPath, bool files, uint64_t from,
                       uint64_t *reached)
{
    if (!openOlderVersionRecord(recordPath, ownIdentity, recordOrderLimit))
        return false;
    static RecordedFile recorded;
    static wchar_t lastKept[removalPathCapacity];
    lastKept[0] = 0;
    bool whole = true;
    uint64_t entry = 0;
    for (; whole && nextRecordedFile(&recorded); entry++) {
        if (entry < from)
            continue;
        whole = !stopping();
        if (whole && files)
            removeRecordedFile(directory, &recorded);
        else if (whole)
            removeEmptyParents(directory, &recorded, lastKept);
    }
    closeOlderVersionRecord();
    *reached = whole ? entry : entry - 1;
    return whole;
}

static void removeOwnFile(const wchar_t *directory, const wchar_t *name)
{
    wchar_t path[removalPathCapacity];
    if (!joinPath(path, removalPathCapacity, directory, name))
        return;
    HANDLE file = openShared(path, DELETE | FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (resolvesBelowFolder(file, belowFolder(path)))
        deleteThroughHandle(file);
    versionRemovalCalls.closeHandle(file);
}

static bool isDotName(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static bool isNamed(const wchar_t *name, const char16_t *own)
{
    return CompareStringOrdinal(name, -1, (const wchar_t *)own, -1, TRUE) == CSTR_EQUAL;
}

// Whether the top of `directory` holds nothing but the record and the
// in-use file: what a removal taken up from an earlier start's mark finds
// when nothing came back meanwhile below the entries it skipped.
static bool holdsOnlyOwnFiles(const wchar_t *directory)
{
    wchar_t pattern[removalPathCapacity], longForm[longPathCapacity];
    if (!joinPath(pattern, removalPathCapacity, directory, L"*"))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE find = versionRemovalCalls.findFirstFileEx(longPathForm(pattern, 0, longForm, longPathCapacity),
                                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool onlyOwn = true;
    do {
        const wchar_t *name = found.cFileName;
        onlyOwn = isDotName(name) || isNamed(name, UNPACK_RECORD_NAME) || isNamed(name, UNPACK_IN_USE_NAME);
    } while (onlyOwn && versionRemovalCalls.findNextFile(find, &found));
    versionRemovalCalls.findClose(find);
    return onlyOwn;
}

// Where a removal that stopped part-way left off is kept in the length of
// the directory's in-use file, which nothing else reads: twice the record
// entries whose files were gone through, plus one for a last round. A
// start of that version meanwhile may have written skipped files again, so
// a removal taken up from a mark keeps the record when more than its own
// files are left, and goes through every entry once more in a last round,
// in which what is left stays as it would at any removal.
static uint64_t resumeMark(HANDLE held)
{
    LARGE_INTEGER length;
    return versionRemovalCalls.getFileSizeEx(held, &length) && length.QuadPart > inUseClaimBytes
               ? (uint64_t)length.QuadPart - inUseClaimBytes
               : 0;
}

// The place lies past the claim, which it leaves as it is; a file that held
// no claim is filled with zeros up to it, which read as none.
static void keepResumeMark(HANDLE held, uint64_t mark)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = (LONGLONG)(inUseClaimBytes + mark);
    versionRemovalCalls.setFileInformationByHandle(held, FileEndOfFileInfo, &end, sizeof end);
}

// Holding the directory's in-use file alone keeps every launcher of that
// version out until the removal is done; one that starts meanwhile waits
// for it (holdVersionInUse).
static bool removeVersionDirectory(const wchar_t *name)
{
    wchar_t directory[removalPathCapacity], inUse[removalPathCapacity], record[removalPathCapacity];
    if (!joinPath(directory, removalPathCapacity, productFolder, name) ||
        !joinPath(inUse, removalPathCapacity, directory, (const wchar_t *)UNPACK_IN_USE_NAME) ||
        !joinPath(record, removalPathCapacity, directory, (const wchar_t *)UNPACK_RECORD_NAME))
        return false;
    HANDLE held = openAsItself(inUse, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
    bool markable = held != INVALID_HANDLE_VALUE;
    if (!markable)
        held = openAsItself(inUse, GENERIC_READ | DELETE, 0);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    if (resolvesBelowFolder(held, belowFolder(inUse))) {
        uint64_t mark = markable ? resumeMark(held) : 0, reached = 0, unused = 0;
        bool lastRound = (mark & 1) != 0;
        if (!walkRecord(directory, record, true, mark / 2, &reached)) {
            if (markable && reached > mark / 2)
                keepResumeMark(held, 2 * reached + (lastRound ? 1 : 0));
        } else if (walkRecord(directory, record, false, 0, &unused)) {
            if (mark / 2 == 0 || lastRound || holdsOnlyOwnFiles(directory)) {
                removeOwnFile(directory, (const wchar_t *)UNPACK_RECORD_NAME);
                deleteThroughHandle(held);
                versionRemovalCalls.closeHandle(held);
                return removeEmptyDirectory(directory);
            }
            keepResumeMark(held, 1);
        } else if (markable && reached > mark / 2) {
            keepResumeMark(held, 2 * reached + (lastRound ? 1 : 0));
        }
    }
    versionRemovalCalls.closeHandle(held);
    return false;
}

static bool isOtherVersion(const WIN32_FIND_DATAW *found, const wchar_t *ownName)
{
    return (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !isDotName(found->cFileName) &&
           CompareStringOrdinal(found->cFileName, -1, ownName, -1, TRUE) != CSTR_EQUAL;
}

// The final path of productFolder, which every file and directory the
// removal opens must resolve below.
static bool knowFolderFinalPath(void)
{
    HANDLE folder = openShared(productFolder, FILE_READ_ATTRIBUTES);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    bool known = finalPathOf(folder, productFinalPath);
    versionRemovalCalls.closeHandle(folder);
    return known;
}

// The folder's own final path is the root that everything removed must
// resolve below.
static bool knowProductFolder(const wchar_t **ownName)
{
    wcscpy(productFolder, versionDirectory);
    wchar_t *cut = wcsrchr(productFolder, L'\\');
    if (cut == nullptr || cut[1] == 0)
        return false;
    *cut = 0;
    *ownName = versionDirectory + (cut - productFolder) + 1;
    return knowFolderFinalPath();
}

// The first of the product folder's names; INVALID_HANDLE_VALUE where the
// folder cannot be listed.
static HANDLE listProductFolder(WIN32_FIND_DATAW *found)
{
    wchar_t pattern[removalPathCapacity], longForm[longPathCapacity];
    if (!joinPath(pattern, removalPathCapacity, productFolder, L"*"))
        return INVALID_HANDLE_VALUE;
    return versionRemovalCalls.findFirstFileEx(longPathForm(pattern, 0, longForm, longPathCapacity), FindExInfoBasic,
                                               found, FindExSearchNameMatch, nullptr, 0);
}

static void removeOlderVersions(void)
{
    const wchar_t *ownName = nullptr;
    if (!knowProductFolder(&ownName))
        return;
    WIN32_FIND_DATAW found;
    HANDLE find = listProductFolder(&found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!isOtherVersion(&found, ownName))
            continue;
        holdDeadline = counterIn(versionRemovalHoldMilliseconds);
        removeVersionDirectory(found.cFileName);
    } while (!removalOver() && versionRemovalCalls.findNextFile(find, &found));
    versionRemovalCalls.findClose(find);
}

// ---- a killed start's leftover ---------------------------------------------

// The expanded parts of the spec around its start value, and what its own
// start's directory shows of them: the directories beside `ownStartName` in
// the product folder whose names are `before`, a value of `kind` and
// `after` are other starts', each unpacked at that name and `rest`.
static wchar_t leftoverBefore[unpackDirectoryCapacity], leftoverAfter[unpackDirectoryCapacity];
static wchar_t leftoverRest[unpackDirectoryCapacity], ownStartName[removalPathCapacity];
static StartValueKind leftoverKind;

// The units [from, to) of `spec` expanded into `out`: the values a start
// keeps (process id, random text, times) are this start's again, and no
// part is longer than the whole spec's expansion, which fitted.
static bool expandSpecPart(const wchar_t *spec, size_t from, size_t to, wchar_t *out)
{
    static wchar_t part[unpackDirectoryCapacity];
    out[0] = 0;
    if (to - from >= unpackDirectoryCapacity)
        return false;
    memcpy(part, spec + from, (to - from) * sizeof(wchar_t));
    part[to - from] = 0;
    return from == to || expandPathSpec(out, part, unpackDirectoryCapacity);
}

static bool sameText(const wchar_t *a, size_t units, const wchar_t *b)
{
    return wcslen(b) == units && (units == 0 || CompareStringOrdinal(a, (int)units, b, (int)units, TRUE) == CSTR_EQUAL);
}

// The rest below the start's component: nothing, or components each led
// by a backslash, none empty and none of dots and spaces alone (which the
// full path takes away or changes).
static bool plainRest(wchar_t *rest)
{
    for (wchar_t *unit = rest; *unit != 0; unit++)
        if (*unit == L'/')
            *unit = L'\\';
    if (rest[0] == 0)
        return true;
    if (rest[0] != L'\\')
        return false;
    for (const wchar_t *component = rest + 1;;) {
        const wchar_t *end = wcschr(component, L'\\');
        size_t units = end != nullptr ? (size_t)(end - component) : wcslen(component);
        bool dotsAndSpaces = true;
        for (size_t index = 0; index < units; index++)
            dotsAndSpaces = dotsAndSpaces && (component[index] == L'.' || component[index] == L' ');
        if (units == 0 || dotsAndSpaces)
            return false;
        if (end == nullptr)
            return true;
        component = end + 1;
    }
}

static bool isStartName(const wchar_t *name)
{
    size_t units = wcslen(name), before = wcslen(leftoverBefore), after = wcslen(leftoverAfter);
    return units > before + after && sameText(name, before, leftoverBefore) &&
           sameText(name + units - after, after, leftoverAfter) &&
           isStartValue(leftoverKind, name + before, units - before - after);
}

// Where the other starts unpacked, from the spec and this start's
// directory; false, and nothing is looked at, where the directory is not
// the spec's parts put together (a ".." after the value, a part that
// expands to a separator): then the siblings cannot be told.
static bool knowStartSiblings(void)
{
    StartComponent found;
    if (!findStartComponent(leftoverSpec, &found))
        return false;
    leftoverKind = found.kind;
    if (!expandSpecPart(leftoverSpec, found.componentStart, found.valueStart, leftoverBefore) ||
        !expandSpecPart(leftoverSpec, found.valueEnd, found.componentEnd, leftoverAfter) ||
        !expandSpecPart(leftoverSpec, found.componentEnd, wcslen(leftoverSpec), leftoverRest) ||
        wcspbrk(leftoverBefore, L"\\/") != nullptr || wcspbrk(leftoverAfter, L"\\/") != nullptr ||
        !plainRest(leftoverRest))
        return false;
    size_t units = wcslen(versionDirectory), restUnits = wcslen(leftoverRest);
    if (units <= restUnits || !sameText(versionDirectory + units - restUnits, restUnits, leftoverRest))
        return false;
    wcscpy(productFolder, versionDirectory);
    productFolder[units - restUnits] = 0;
    wchar_t *cut = wcsrchr(productFolder, L'\\');
    if (cut == nullptr || cut == productFolder || !isStartName(cut + 1))
        return false;
    wcscpy(ownStartName, cut + 1);
    *cut = 0;
    return knowFolderFinalPath();
}

// One sibling's start directory and, once it is gone, the directories
// between it and the sibling, which that start made; each only when empty.
static void removeLeftover(const wchar_t *name)
{
    wchar_t below[removalPathCapacity], path[removalPathCapacity];
    size_t nameUnits = wcslen(name);
    if (nameUnits + wcslen(leftoverRest) >= removalPathCapacity)
        return;
    wcscpy(below, name);
    wcscat(below, leftoverRest);
    if (!removeVersionDirectory(below))
        return;
    for (wchar_t *cut = wcsrchr(below, L'\\'); cut != nullptr && (size_t)(cut - below) >= nameUnits;
         cut = wcsrchr(below, L'\\')) {
        *cut = 0;
        if (!joinPath(path, removalPathCapacity, productFolder, below) || !removeEmptyDirectory(path))
            return;
    }
}

static void removeLeftovers(void)
{
    if (!knowStartSiblings())
        return;
    WIN32_FIND_DATAW found;
    HANDLE find = listProductFolder(&found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    int listed = 0;
    do {
        if (!isOtherVersion(&found, ownStartName) || !isStartName(found.cFileName))
            continue;
        holdDeadline = counterIn(versionRemovalHoldMilliseconds);
        removeLeftover(found.cFileName);
    } while (++listed < leftoverListingLimit && !removalOver() &&
             versionRemovalCalls.findNextFile(find, &found));
    versionRemovalCalls.findClose(find);
}

void lookForLeftoversOf(const wchar_t *spec)
{
    leftoverSpec = spec;
    recordOrderLimit = UINT64_MAX;
}

// The child's own start goes first: under Wine every file call of the
// removal queues at the one server process that the child's start needs
// too. A child that ends within the delay is not slowed at all; the
// removal then has the few milliseconds after its end.
static DWORD WINAPI versionRemovalThread(void *)
{
    if (versionRemovalCalls.waitForSingleObject(childEndedEvent, versionRemovalDelayMilliseconds) == WAIT_TIMEOUT) {
        if (versionRemovalCalls.setThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
            removalPriority = priorityBackground;
        else if (versionRemovalCalls.setThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST))
            removalPriority = priorityLowest;
    }
    if (leftoverSpec != nullptr)
        removeLeftovers();
    else
        removeOlderVersions();
    return 0;
}

void startOlderVersionRemoval(void)
{
    // No version is older than order 0: a start that only holds its
    // directory has nothing to remove.
    if (inUseFile == INVALID_HANDLE_VALUE || removalThread != nullptr ||
        (ownVersionOrder == 0 && leftoverSpec == nullptr))
        return;
    childEndedEvent = versionRemovalCalls.createEvent(nullptr, TRUE, FALSE, nullptr);
    if (childEndedEvent == nullptr)
        return;
    removalThread = versionRemovalCalls.createThread(nullptr, 256 * 1024, versionRemovalThread, nullptr,
                                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

void releaseVersionInUse(void)
{
    HANDLE held = InterlockedExchangePointer(&inUseFile, INVALID_HANDLE_VALUE);
    if (held != INVALID_HANDLE_VALUE)
        versionRemovalCalls.closeHandle(held);
}

void stopOlderVersionRemoval(void)
{
    if (removalThread == nullptr)
        return;
    InterlockedExchange64(&removalDeadline, counterIn(versionRemovalAfterEndMilliseconds));
    InterlockedExchange(&childEnded, 1);
    versionRemovalCalls.setEvent(childEndedEvent);
    versionRemovalCalls.waitForSingleObject(removalThread,
                                            versionRemovalAfterEndMilliseconds + versionRemovalStopMilliseconds);
}
