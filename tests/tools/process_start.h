// Starting a program from the test tools under Wine.
#pragma once

#include <windows.h>

// CreateProcessW with the same arguments, made again (up to five times in
// all) when it fails with ERROR_INTERNAL_ERROR: under load Wine now and then
// loses a new process during its start-up, before any of the program's own
// code has run, so nothing of it happened and starting it again is what a
// test wants. Every other failure returns at once; GetLastError() tells it.
// It has CreateProcessW's own form, so that a table of process calls that a
// test puts in place of the launcher's can hold it.
BOOL WINAPI createProcessDespiteWine(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION process);

// The same with no security attributes, for the tools' own starts.
BOOL startProcessDespiteWine(const wchar_t *program, wchar_t *commandLine, BOOL inheritHandles, DWORD flags,
                             void *environment, const wchar_t *directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *process);
