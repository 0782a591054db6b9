#include "process_start.h"

BOOL startProcessDespiteWine(const wchar_t *program, wchar_t *commandLine, BOOL inheritHandles, DWORD flags,
                             void *environment, const wchar_t *directory, STARTUPINFOW *startup,
                             PROCESS_INFORMATION *process)
{
    for (int attempt = 1;; attempt++) {
        if (CreateProcessW(program, commandLine, nullptr, nullptr, inheritHandles, flags, environment, directory,
                           startup, process))
            return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5)
            return FALSE;
        Sleep(100 * attempt);
    }
}
