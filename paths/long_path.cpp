/*
 * Picks the prefix that lets a long path through, or hands the path back untouched.
 */
#include "paths/long_path.h"

#include <wchar.h>

#include "paths/bounded_string.h"

static bool isDrivePath(const wchar_t *path)
{
    // Setting bit 0x20 folds ASCII case: "C" (0x43) becomes "c" (0x63). The tests run left to
    // right, so a short path is not read past its terminator.
    wchar_t letter = (wchar_t)(path[0] | 0x20);
    return letter >= L'a' && letter <= L'z' && path[1] == L':' && path[2] == L'\\';
}

// "\\?\" and "\\.\" name the system's own namespaces and take no prefix.
static bool isSharePath(const wchar_t *path)
{
    if (path[0] != L'\\' || path[1] != L'\\' || path[2] == 0 || path[2] == L'\\')
        return false;
    return !((path[2] == L'?' || path[2] == L'.') && path[3] == L'\\');
}

const wchar_t *longPathForm(const wchar_t *path, size_t limit, wchar_t *buffer, size_t capacity)
{
    if (wcslen(path) < limit)
        return path;
    const wchar_t *prefix = nullptr;
    const wchar_t *rest = path;
    if (isDrivePath(path)) {
        prefix = L"\\\\?\\";
    } else if (isSharePath(path)) {
        prefix = L"\\\\?\\UNC\\";
        // Skips the leading "\\", so "\\server\share" continues the prefix as "server\share".
        rest = path + 2;
    } else {
        return path;
    }
    buffer[0] = 0;
    appendWideString(buffer, prefix, capacity);
    appendWideString(buffer, rest, capacity);
    return buffer;
}
