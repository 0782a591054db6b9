#include "launcher/console_control.h"

#include <stdlib.h>

#include "base/launcher_config_block.h"
#include "launcher/child_process.h"
#include "launcher/process_calls.h"
#include "launcher/unpack_removal.h"
#include "payload/extraction.h"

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

// Set on the main thread once it stopped the unpack for an event.
static bool unpackStoppedByEvent;

// Registered before the unpack begins, it runs after every exit handler the
// unpack registers, the partial record's among them: the removal then finds
// no file of this start held open.
static void removeDirectoryOfStoppedStart(void)
{
    if (!unpackStoppedByEvent)
        return;
    noteUnpackDirectoryMade();
    removeUnpackDirectoryOnce();
}

void prepareStopBeforeChild(void)
{
    atexit(removeDirectoryOfStoppedStart);
}

// Runs on the main thread at a step of the extraction, every write of the
// run ended. exit() removes the partial record and the start's directory
// (prepareStopBeforeChild); the lock and the in-use file go with the
// process.
static void stopUnpackForEvent(void)
{
    if (!claimRefusedStartEnd(refusedStartEndByMainThread)) {
        processCalls.sleep(INFINITE);
        return;
    }
    unpackStoppedByEvent = true;
    exit((int)STATUS_CONTROL_C_EXIT);
}

// No child runs and none will. The main thread's claim may come at its next
// step or in launchChild, whichever it reaches first.
static void endStartBeforeChild(void)
{
    unpackStopHook = stopUnpackForEvent;
    for (uint32_t waited = 0; waited < stopBeforeChildWaitMs; waited += stopBeforeChildStepMs) {
        if (refusedStartEndedByMainThread())
            return;
        processCalls.sleep(stopBeforeChildStepMs);
    }
    if (claimRefusedStartEnd(refusedStartEndByHandler))
        processCalls.terminateProcess(GetCurrentProcess(), (UINT)STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI consoleControlHandler(DWORD code)
{
    if (!endsTheChild(code))
        return FALSE;
    if (childLaunchSeenByEvent() == childLaunched)
        endChildAfterGrace();
    else
        endStartBeforeChild();
    // The main thread, or this handler's own termination, ends the process
    // with the status that is due. Returning here would hand the event to
    // the default handling, which ends the process at once with a status of
    // its own.
    processCalls.sleep(INFINITE);
    return TRUE;
}
