// The console control handler. Ctrl+C, Ctrl+Break, close, logoff and
// shutdown give a running child the build's interrupt grace to end by
// itself; one still running then is terminated with STATUS_CONTROL_C_EXIT,
// the status a console program that Ctrl+C ended has. Once a child has been
// started the launcher ends with its exit code, whichever event came: the
// main thread returns it, and the handler never lets the system's default
// handling end the process first with a status of its own.
// Depends on: launcher/child_process, launcher/process_calls,
// base/build_config.
#pragma once

#include <stdint.h>
#include <windows.h>

// Handles one console event on the system's thread for it. Codes other than
// the five above, and every event before a child was started, go on to the
// next handler at once (FALSE): with no child the default handling ends the
// launcher, and no child is started after that. Otherwise it gives the child
// its grace and then waits, without a limit, for the main thread to end the
// process; it returns TRUE only where processCalls.sleep returns (in tests).
BOOL WINAPI consoleControlHandler(DWORD code);

// The grace in milliseconds (configGraceUnlimited: no limit) that a test
// puts in place of the configuration block's; null: the block's.
extern const uint32_t *interruptGraceOverride;
