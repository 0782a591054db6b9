// The launcher's failure routes: one line of text, then the end of the process.
#pragma once

#include <windows.h>

// The calls that tell a console from a pipe or file and write to a console;
// a test may replace them and must put them back.
struct MessageOutputCalls {
    BOOL(WINAPI *getConsoleMode)(HANDLE handle, LPDWORD mode);
    BOOL(WINAPI *writeConsole)(HANDLE console, const VOID *text, DWORD count, LPDWORD written, LPVOID reserved);
};
extern MessageOutputCalls messageOutputCalls;
extern const MessageOutputCalls systemMessageOutputCalls;

// When set, called before each line fatalError, reportPathLine,
// reportPathSystemError and reportSystemError write: the extraction holds
// a failure found on one thread until the other one is still
// (payload/write_ring.h). Null otherwise.
extern void (*failureLineGate)(void);

// Writes `message` and one line end to standard output, then exits with
// status 2 through the orderly exit, which flushes the standard streams.
[[noreturn]] void fatalError(const char *message);

// Writes "Error, couldn't runtime expand spec '%ls'.\n" with the unexpanded
// `spec` to standard error, then aborts.
[[noreturn]] void fatalSpecError(const wchar_t *spec);

// Writes `before`, `path`, `after` and one line end to standard error as one
// whole line, whatever characters the path holds: a console gets the UTF-16
// text through WriteConsoleW, a pipe or file UTF-8, with U+FFFD for a unit
// that forms no character. Needs: before and after are ASCII. Returns.
void reportPathLine(const char *before, const wchar_t *path, const char *after);

// Writes the line of reportPathLine with " ([Error %ld] %s)" before its end:
// the code and the system's English text for it, or `fallback` (if not null)
// where the system has none. Returns.
void reportPathSystemError(const char *before, const wchar_t *path, const char *after, DWORD code,
                           const char *fallback);

// Writes "%s ([Error %ld] %s)\n" to standard error: `message`, `code` and the
// system's English text for the code with its trailing line ends removed.
// Returns; the caller ends the process with status 2.
void reportSystemError(const char *message, DWORD code);

// Ends the `length` characters of `text` before any carriage returns and line
// feeds that close it; those in the middle stay.
void removeTrailingLineEnds(char *text, size_t length);
