// Starting a program from the test tools under Wine.
#pragma once

#include <windows.h>

// CreateProcessW with the same arguments, made again (up to five times in
// all) when it fails with ERROR_INTERNAL_ERROR: under load Wine now and then
// loses a new process during its start-up, before any of the program's own
// code has run, so nothing of it happened and starting it again is what a
// test wants. Every other failure returns at once; GetLastError() tells it.
BOOL startProcessDespiteWine(const wchar_t *program, wchar_t *commandLine, BOOL inheritHandles, DWORD flags,
                             void *environment, const wchar_t *directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *process);
