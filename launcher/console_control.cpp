#include "launcher/console_control.h"

#include "base/build_config.h"
#include "launcher/child_process.h"
#include "launcher/process_calls.h"

const uint32_t *interruptGraceOverride;

static bool endsTheChild(DWORD code)
{
    return code == CTRL_C_EVENT || code == CTRL_BREAK_EVENT || code == CTRL_CLOSE_EVENT ||
           code == CTRL_LOGOFF_EVENT || code == CTRL_SHUTDOWN_EVENT;
}

static uint32_t interruptGraceMs(void)
{
    return interruptGraceOverride != nullptr ? *interruptGraceOverride : launcherConfigBlock.interruptGraceMs;
}

// The hold keeps the handle open through the wait and the termination even
// when the launching thread finishes with it meanwhile; giving the hold back
// closes the handle if this handler is the last to use it. Without a limit
// the launching thread's own wait is the one that matters.
static void endChildAfterGrace(void)
{
    uint32_t grace = interruptGraceMs();
    if (grace == configGraceUnlimited)
        return;
    HANDLE child = holdChildHandle();
    if (child == nullptr)
        return;
    // Only a wait that reports the child's end spares it: a failed wait
    // says nothing about the child, which may still be running.
    if (processCalls.waitForSingleObject(child, grace) != WAIT_OBJECT_0)
        processCalls.terminateProcess(child, (UINT)STATUS_CONTROL_C_EXIT);
    releaseChildHandle();
}

BOOL WINAPI consoleControlHandler(DWORD code)
{
    if (!endsTheChild(code) || childLaunchSeenByEvent() != childLaunched)
        return FALSE;
    endChildAfterGrace();
    // The child has ended or is ending, and the launching thread's wait
    // returns with it: that thread reads the exit code, removes what is to
    // be removed and ends the process with the code. Returning here would
    // hand the event to the default handling, which ends the process at
    // once with a status of its own.
    processCalls.sleep(INFINITE);
    return TRUE;
}
