// The launcher's failure routes: one line of text, then the end of the process.
//
// Depends on: the C runtime and FormatMessageA only.
#pragma once

#include <windows.h>

// Writes `message` and one line end to standard output, then exits with
// status 2 through the orderly exit, which flushes the standard streams.
[[noreturn]] void fatalError(const char *message);

// Writes "Error, couldn't runtime expand spec '%ls'.\n" with the unexpanded
// `spec` to standard error, then aborts.
[[noreturn]] void fatalSpecError(const wchar_t *spec);

// Writes "%s ([Error %ld] %s)\n" to standard error: `message`, `code` and the
// system's English text for the code with its trailing line ends removed.
// Returns; the caller ends the process with status 2.
void reportSystemError(const char *message, DWORD code);

// Ends the `length` characters of `text` before any carriage returns and line
// feeds that close it; those in the middle stay.
void removeTrailingLineEnds(char *text, size_t length);
