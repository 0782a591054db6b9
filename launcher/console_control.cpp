#include "launcher/console_control.h"

#include "launcher/child_process.h"
#include "launcher/process_calls.h"
#include "launcher/unpack_removal.h"

enum { childGraceMs = 5000 };

static bool endsTheChild(DWORD code)
{
    return code == CTRL_C_EVENT || code == CTRL_BREAK_EVENT || code == CTRL_CLOSE_EVENT ||
           code == CTRL_LOGOFF_EVENT || code == CTRL_SHUTDOWN_EVENT;
}

// The hold keeps the handle open through the wait and the termination even
// when the launching thread finishes with it meanwhile; giving the hold back
// closes the handle if this handler is the last to use it.
static void endChildAfterGrace(void)
{
    HANDLE child = holdChildHandle();
    if (child == nullptr)
        return;
    if (processCalls.waitForSingleObject(child, childGraceMs) != WAIT_OBJECT_0) {
        processCalls.terminateProcess(child, 0);
        // Termination only begins here; the child's files are free once
        // it has ended.
        if (unpackRemovalPending())
            processCalls.waitForSingleObject(child, childGraceMs);
    }
    releaseChildHandle();
    // The system's default handling ends the process once this returns.
    removeUnpackDirectoryOnce();
}

BOOL WINAPI consoleControlHandler(DWORD code)
{
    if (endsTheChild(code))
        endChildAfterGrace();
    return FALSE;
}
