// The console control handler. Ctrl+C, Ctrl+Break, close, logoff and
// shutdown give a running child the build's interrupt grace to end by
// itself; one still running then is terminated with STATUS_CONTROL_C_EXIT,
// the status a console program that Ctrl+C ended has. Once a child has been
// started the launcher ends with its exit code, whichever event came: the
// main thread returns it, and the handler never lets the system's default
// handling end the process first with a status of its own.
// An event before the child ends the launcher with STATUS_CONTROL_C_EXIT
// itself (Wine's default handling would end it with 0): no child is started
// after it, and the main thread stops at its next step, with every file it
// began written whole, the record not put in place, and the directory of a
// --remove-after-exit start removed.
#pragma once

#include <stdint.h>
#include <windows.h>

// How long, in the steps of processCalls.sleep, a handler gives the main
// thread to come to a step where it stops before the handler ends the
// process itself: it may be waiting for another launcher's unpacking or
// for a slow disk.
enum { stopBeforeChildWaitMs = 3000, stopBeforeChildStepMs = 10 };

// Handles one console event on the system's thread for it. Codes other than
// the five above go on to the next handler at once (FALSE). Before a child
// was started it refuses the launch (childLaunchSeenByEvent), asks the
// extraction to stop (unpackStopHook), and once the main thread has claimed
// the end (claimRefusedStartEnd) waits for it; when the main thread has not
// claimed it within stopBeforeChildWaitMs the handler claims it and
// terminates the launcher with STATUS_CONTROL_C_EXIT (a launcher killed
// then leaves what any killed one leaves, healed by the next start; a
// --remove-after-exit directory stays). Once a child was started it gives
// the child its grace and then waits, without a limit, for the main thread
// to end the process. It returns TRUE only where processCalls.sleep returns
// (in tests).
BOOL WINAPI consoleControlHandler(DWORD code);

// Makes the main thread's stop for an event before the child remove the
// directory of a --remove-after-exit start as the process ends, after the
// partial record has gone. Call once, before the unpack begins (exit
// handlers run last first).
void prepareStopBeforeChild(void);

// The grace in milliseconds (configGraceUnlimited: no limit) that a test
// puts in place of the configuration block's; null: the block's.
extern const uint32_t *interruptGraceOverride;
