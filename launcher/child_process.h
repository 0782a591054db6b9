// Starting the launch target as the child process and waiting for it.
// Depends on: launcher/command_line, launcher/error_report, payload/extraction.
#pragma once

#include <windows.h>

// The running child's process handle, null when there is none. Shared with
// consoleControlHandler; see child_process.cpp for how the two agree.
extern HANDLE volatile childProcessHandle;

// Starts launchTarget with the rebuilt command line and the launcher's
// standard handles, waits without a limit and returns the child's exit code
// (1 when it cannot be read). Fails: exits with status 2 after "Error,
// couldn't launch child" on stderr; abort() for a command line over 32,767
// units or a module path query that returns 0.
DWORD launchChild(void);
