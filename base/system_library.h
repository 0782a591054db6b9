// System DLLs loaded when first needed instead of at start-up.
//
// The shell's DLL pulls in the whole window system when it loads; a start
// at which every file is in place needs none of it, so the launcher's import
// table names only kernel32 and the C runtime, and the few shell calls are
// looked up here on first use.
#pragma once

#include <windows.h>

// Returns the named export of `library`, loaded from the system directory
// only (never from the launcher's own directory, the current directory or
// PATH, where anyone could put a DLL of that name), or null when the DLL or
// the export is not there; GetLastError() then tells why.
void *systemLibraryExport(const wchar_t *library, const char *name);
