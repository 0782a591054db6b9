// The launcher's message shown in a dialog when nobody can read its line.
//
// Started from Explorer, a GUI launcher has no standard output or error: its
// one line goes nowhere and a failed start shows nothing. When the stream a
// message is written to has no valid handle and the process runs on an
// interactive window station, the message is also shown in a dialog that
// closes by itself after errorDialogTimeoutMs, so that an unattended start
// never waits for ever. The window system is loaded on that path only.
#pragma once

#include <stddef.h>
#include <windows.h>

enum { errorDialogTimeoutMs = 60000, errorDialogTextCapacity = 8192 };

// The calls that decide and show the dialog; a test may replace them and
// must put them back. showDialog gets the text, the title and the time-out.
struct ErrorDialogCalls {
    HANDLE(WINAPI *getStdHandle)(DWORD which);
    DWORD(WINAPI *getFileType)(HANDLE file);
    bool (*onInteractiveDesktop)(void);
    void (*showDialog)(const wchar_t *text, const wchar_t *title, DWORD timeoutMs);
};
extern ErrorDialogCalls errorDialogCalls;
extern const ErrorDialogCalls systemErrorDialogCalls;

// Starts collecting the text of one message line.
void beginDialogText(void);

// Adds ASCII or UTF-16 text to the line being collected; what does not fit
// in errorDialogTextCapacity units is left out, and the text ends in "...".
void addDialogAscii(const char *text);
void addDialogUnits(const wchar_t *text, size_t length);

// Shows the collected line in a dialog when it is a failure (it starts
// "Error, "), the standard handle `which` (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE, the stream the line went to) is missing or invalid and
// the desktop is interactive; returns once it is closed or timed out.
// Otherwise does nothing.
void showFailureDialogIfUnread(DWORD which);
