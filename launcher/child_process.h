// Starting the launch target as the child process and waiting for it.
// Depends on: launcher/command_line, launcher/error_report, launcher/process_calls,
// payload/extraction.
#pragma once

#include <windows.h>

// The running child's process handle, null when there is none. Shared with
// consoleControlHandler; see child_process.cpp for how the two agree. Read it
// only through holdChildHandle.
extern HANDLE volatile childProcessHandle;

// Starts launchTarget with the rebuilt command line and the launcher's
// standard handles, waits without a limit and returns the child's exit code
// (1 when it cannot be read). Fails: exits with status 2 after "Error,
// couldn't launch child" on stderr (also when the launcher's own command line
// cannot be split); abort() for a command line over 32,767 units or a module
// path query that returns 0.
DWORD launchChild(void);

// Takes a hold on the child's process handle for another thread. Returns the
// handle, open until the matching releaseChildHandle, or null when no child
// runs (none yet, or its handle is already closed).
HANDLE holdChildHandle(void);

// Gives back a hold taken by holdChildHandle (or the launching thread's own).
// The last holder to give it back closes the handle and empties
// childProcessHandle; nobody uses the handle after that.
void releaseChildHandle(void);
