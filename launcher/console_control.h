// The console control handler: a running child gets five seconds to end on
// Ctrl+C, Ctrl+Break, close, logoff and shutdown, then it is terminated.
// Depends on: launcher/child_process, launcher/process_calls.
#pragma once

#include <windows.h>

// Handles one console event on the system's thread for it. Always returns
// FALSE, so the event goes on to the next handler.
BOOL WINAPI consoleControlHandler(DWORD code);
