/*
 * Repeats a process start with growing pauses of 100, 200, 300 and 400 ms, so five attempts sleep
 * one second at most. The shorter form passes null security attributes and goes through the same
 * loop.
 */
#include "process_start.h"

BOOL WINAPI createProcessDespiteWine(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION process)
{
    for (int attempt = 1;; attempt++) {
        if (CreateProcessW(program, commandLine, processAttributes, threadAttributes, inheritHandles, flags,
                           environment, directory, startup, process))
            return TRUE;
        // Read straight after the failed call, so the last error is still CreateProcessW's own and
        // stays so for the caller; the fifth failure leaves without another sleep.
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5)
            return FALSE;
        Sleep(100 * attempt);
    }
}

BOOL startProcessDespiteWine(const wchar_t *program, wchar_t *commandLine, BOOL inheritHandles, DWORD flags,
                             void *environment, const wchar_t *directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *process)
{
    return createProcessDespiteWine(program, commandLine, nullptr, nullptr, inheritHandles, flags, environment,
                                    directory, startup, process);
}
