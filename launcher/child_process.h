// Starting the launch target as the child process and waiting for it.
#pragma once

#include <windows.h>

// The running child's process handle, null when there is none. Shared with
// consoleControlHandler; see child_process.cpp for how the two agree. Read it
// only through holdChildHandle.
extern HANDLE volatile childProcessHandle;

// Starts launchTarget with the rebuilt command line, whose argument 0 is
// `launcherPath` (the launcher's own path), and the launcher's standard
// handles, waits without a limit and returns the child's exit code
// (1 when it cannot be read). The child runs in a job of its own that ends it
// when the launcher ends, killed or not; the processes it starts are not in
// it. Where the system gives no such job (or lets the child not join it) the
// child runs without one. After a console event that came before the child
// was started (childLaunchSeenByEvent) it starts nothing, claims the end of
// the start for the main thread (claimRefusedStartEnd) and returns
// STATUS_CONTROL_C_EXIT; when the handler has claimed it already, it waits
// (processCalls.sleep) for the handler to end the process. Fails: exits with
// status 2 after "Error, couldn't launch child" on stderr (also when the
// launcher's own command line cannot be split, or the suspended child cannot
// be resumed); abort() for a command line over 32,767 units.
DWORD launchChild(const wchar_t *launcherPath);

// Takes a hold on the child's process handle for another thread. Returns the
// handle, open until the matching releaseChildHandle, or null when no child
// runs (none yet, or its handle is already closed).
HANDLE holdChildHandle(void);

// Gives back a hold taken by holdChildHandle (or the launching thread's own).
// The last holder to give it back closes the handle and empties
// childProcessHandle; nobody uses the handle after that.
void releaseChildHandle(void);

// How far the run's child launch has come, as a console event sees it.
enum ChildLaunch { childNotLaunched, childBeingLaunched, childLaunchRefused, childLaunched };

// For a console handler: childLaunched once launchChild has started the
// child (it may have ended since); childLaunchRefused when none was started
// before this or an earlier event, and none will be. While the child is
// being started it waits (processCalls.sleep) until that is decided: a start
// that fails ends the process.
ChildLaunch childLaunchSeenByEvent(void);

// Who ends a start that a console event refused before its child: the main
// thread, at its next step, or the console handler, when the main thread
// does not come to one in time.
enum RefusedStartEnd { refusedStartEndOpen, refusedStartEndByMainThread, refusedStartEndByHandler };

// Claims the end of a refused start for `who` (not refusedStartEndOpen):
// true when it is `who`'s, by this claim or an earlier one of the same
// side; false when the other side has it.
bool claimRefusedStartEnd(RefusedStartEnd who);

// Whether the main thread has claimed the end of a refused start.
bool refusedStartEndedByMainThread(void);

// Forgets the run's launch, any event seen before it and the claim of its
// end: the next launchChild starts a child again. For tests that run
// launchChild more than once in one process (they put unpackStopHook back
// themselves).
void forgetChildLaunch(void);
