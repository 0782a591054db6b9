#include "payload/directory_creation.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/error_report.h"
#include "paths/long_path.h"
#include "paths/path_spec.h"
#include "payload/file_system.h"

enum { directoryPathCapacity = 4096 };

wchar_t *knownDirectories[knownDirectoriesCapacity];
int knownDirectoryCount;

// Whether the entry of the same index was made by this run's own
// CreateDirectoryW rather than found already there. Only the first
// knownDirectoryCount flags mean anything, so a table set back to empty
// forgets them too.
static bool madeInThisRun[knownDirectoriesCapacity];

// The length of each entry, so that a lookup, made several times for every
// file a start writes, compares the text of only those of the same length.
static size_t knownLength[knownDirectoriesCapacity];

// A copy that cannot be allocated is simply not remembered: the directory
// still exists, and the only cost is asking the system again next time.
static void rememberDirectory(const wchar_t *path, bool made)
{
    if (knownDirectoryCount >= knownDirectoriesCapacity)
        return;
    wchar_t *copy = _wcsdup(path);
    if (copy == nullptr)
        return;
    madeInThisRun[knownDirectoryCount] = made;
    knownLength[knownDirectoryCount] = wcslen(copy);
    knownDirectories[knownDirectoryCount++] = copy;
}

// The home directory always exists, so the upward walk never needs to go
// above it.
static void seedKnownDirectories(void)
{
    static const wchar_t homeSpec[] = L"{HOME}";
    wchar_t home[directoryPathCapacity];
    if (!expandPathSpec(home, homeSpec, directoryPathCapacity))
        fatalSpecError(homeSpec);
    rememberDirectory(home, false);
}

// The newest entries first: a file's directory is most often the one the
// file before it needed. The system compares names without letter case (a
// directory "Lib" stands at "lib" too); the table's own lookups compare the
// units as they were remembered.
static bool isKnownDirectory(const wchar_t *path, bool anyCase = false)
{
    size_t length = wcslen(path);
    for (int index = knownDirectoryCount - 1; index >= 0; index--) {
        if (knownLength[index] != length)
            continue;
        if (anyCase ? _wcsnicmp(knownDirectories[index], path, length) == 0
                    : wmemcmp(knownDirectories[index], path, length) == 0)
            return true;
    }
    return false;
}

static bool isDrive(const wchar_t *path)
{
    return wcslen(path) == 2 && path[1] == L':';
}

bool ensureDirectory(const wchar_t *path)
{
    if (knownDirectoryCount == 0)
        seedKnownDirectories();
    if (isKnownDirectory(path) || isDrive(path))
        return true;
    wchar_t longForm[longPathCapacity];
    const wchar_t *systemPath = longPathForm(path, directoryPathLimit, longForm, longPathCapacity);
    bool made = fileSystemCalls.createDirectory(systemPath, nullptr) != FALSE;
    if (!made && fileSystemCalls.getLastError() != ERROR_ALREADY_EXISTS)
        return false;
    rememberDirectory(path, made);
    return true;
}

// `directory` of `length` units is `path` (of `pathLength`) or one of its
// levels.
static bool isLevelOf(const wchar_t *directory, size_t length, const wchar_t *path, size_t pathLength)
{
    return length <= pathLength && (path[length] == 0 || path[length] == L'\\') &&
           wmemcmp(directory, path, length) == 0;
}

bool isSameOrAbove(const wchar_t *directory, const wchar_t *path)
{
    return isLevelOf(directory, wcslen(directory), path, wcslen(path));
}

bool liesInDirectoryMadeThisRun(const wchar_t *path)
{
    size_t pathLength = wcslen(path);
    for (int index = 0; index < knownDirectoryCount; index++) {
        if (madeInThisRun[index] && isLevelOf(knownDirectories[index], knownLength[index], path, pathLength))
            return true;
    }
    return false;
}

bool onlyThisRunWritesAt(const wchar_t *path)
{
    return liesInDirectoryMadeThisRun(path) && !isKnownDirectory(path, true);
}

void disownDirectoriesMadeSoFar(void)
{
    for (int index = 0; index < knownDirectoryCount; index++)
        madeInThisRun[index] = false;
}

// Ends `path` at its last backslash; one in the first unit does not count.
// Returns false, leaving the text alone, when there is none.
static bool cutAtLastBackslash(wchar_t *path)
{
    for (size_t index = wcslen(path); index > 1; index--) {
        if (path[index - 1] == L'\\') {
            path[index - 1] = 0;
            return true;
        }
    }
    return false;
}

// Undoes the most recent cut that is still in place: the terminator that
// cutAtLastBackslash wrote becomes a backslash again.
static void restoreCut(wchar_t *path)
{
    path[wcslen(path)] = L'\\';
}

// One buffer for all levels instead of a copy per level: the walk goes as deep
// as the path has backslashes, which in 4096 units is far more levels than a
// 4096-unit copy each would fit on the stack. The calls to ensureDirectory are
// the same as those of the recursive walk: each level once on the way up until
// one exists or none is left above, then again on the way down for the levels
// below it; a top level with no parent is tried a second time itself.
void ensureParentDirectories(const wchar_t *path)
{
    wchar_t level[directoryPathCapacity];
    size_t length = wcslen(path);
    if (length >= directoryPathCapacity)
        abort();
    memcpy(level, path, (length + 1) * sizeof(wchar_t));

    if (!cutAtLastBackslash(level))
        return;
    int cutsBelow = 0;  // levels below the current one, still to be made
    while (!ensureDirectory(level)) {
        if (!cutAtLastBackslash(level)) {
            ensureDirectory(level);
            break;
        }
        cutsBelow++;
    }
    for (; cutsBelow > 0; cutsBelow--) {
        restoreCut(level);
        ensureDirectory(level);
    }
}
