// The final path of an open handle: where the system says the object lies,
// links followed, the one question every check of links and places asks.
#pragma once

#include <stddef.h>
#include <windows.h>

// GetFinalPathNameByHandleW, or the entry of a call table that stands for
// it in a test.
typedef DWORD(WINAPI *FinalPathCall)(HANDLE handle, LPWSTR path, DWORD capacity, DWORD flags);

// Writes the final path of what `handle` is open on into `path` (`capacity`
// units) in the form `flags` asks for (0: normalised, with a drive letter),
// through `call`. False when the system gives none or it does not fit; the
// text is never cut short.
inline bool finalPathByHandle(FinalPathCall call, HANDLE handle, wchar_t *path, size_t capacity, DWORD flags = 0)
{
    DWORD length = call(handle, path, (DWORD)capacity, flags);
    return length > 0 && length < capacity;
}
