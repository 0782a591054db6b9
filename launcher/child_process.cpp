#include "launcher/version_removal.h"
#include "launcher/child_process.h"

#include <stdlib.h>

#include "base/launcher_config_block.h"
#include "launcher/command_line.h"
#include "base/error_report.h"
#include "launcher/process_calls.h"
#include "paths/bounded_string.h"
#include "paths/long_path.h"
#include "payload/extraction.h"
#include "payload/unpack_directory.h"

HANDLE volatile childProcessHandle;

// How many threads may still use childProcessHandle: the launching thread,
// plus every console handler inside its grace wait. See publishChildHandle.
static LONG volatile childHandleHolders;

// A ChildLaunch, changed only by interlocked operations: launchChild takes
// it from childNotLaunched to childBeingLaunched and, once the handle is
// published, to childLaunched; an event that comes first takes it to
// childLaunchRefused, so that no child is started after the launcher was
// told to end.
static LONG volatile childLaunch;

// A RefusedStartEnd, changed only by interlocked operations: the first
// claim wins, and the other side leaves the process to it.
static LONG volatile refusedStartEnd;

static const char launchFailure[] = "Error, couldn't launch child";

static void fillStartupInformation(STARTUPINFOW *startup)
{
    *startup = STARTUPINFOW{};
    startup->cb = sizeof *startup;
    startup->dwFlags = STARTF_USESTDHANDLES;
    startup->hStdInput = processCalls.getStdHandle(STD_INPUT_HANDLE);
    startup->hStdOutput = processCalls.getStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = processCalls.getStdHandle(STD_ERROR_HANDLE);
}

[[noreturn]] static void failLaunch(DWORD code)
{
    reportSystemError(launchFailure, code);
    exit(2);
}

// Splitting fails only when the system cannot allocate the vector. Going on
// without it would start the application with none of the user's arguments,
// so this counts as a failed launch: the message with the system's code, and
// no child.
static wchar_t **splitOwnCommandLine(int *count)
{
    *count = 0;
    wchar_t **arguments = processCalls.commandLineToArgv(processCalls.getCommandLine(), count);
    if (arguments == nullptr)
        failLaunch(processCalls.getLastError());
    return arguments;
}

// The build's fixed arguments come first, before the user's own. The main
// sequence has checked the block, so every text ends inside it.
static void appendConfiguredArguments(void)
{
    for (unsigned i = 0; i < launcherConfigBlock.fixedArgumentCount; i++) {
        const wchar_t *text = configTextAt(launcherConfigBlock, configFixedTexts + i);
        if (text == nullptr)
            abort();
        appendWideString(childCommandLine, L" ", childCommandLineLimit);
        appendFixedArgument(text, unpackDirectory);
    }
}

static void buildChildCommandLine(const wchar_t *launcherPath)
{
    int count = 0;
    wchar_t **arguments = splitOwnCommandLine(&count);
    childCommandLine[0] = 0;
    appendCommandLineArgument(launcherPath);
    appendConfiguredArguments();
    for (int i = 1; i < count; i++) {
        appendWideString(childCommandLine, L" ", childCommandLineLimit);
        appendCommandLineArgument(arguments[i]);
    }
}

// The job that ends the child with the launcher, however the launcher ends:
// when its last handle to the job closes (the system closes it for a
// launcher that was killed), the job kills its one member. The processes
// the child starts leave the job silently, so a browser or an updater it
// opens outlives it. The handle is not inheritable: a child holding one
// would keep its own job open. Null when the system gives none.
static HANDLE makeChildJob(void)
{
    HANDLE job = processCalls.createJobObject(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (processCalls.setInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return job;
    processCalls.closeHandle(job);
    return nullptr;
}

// With a job the child is made suspended, so that it starts nothing before
// it is a member.
static void startChild(STARTUPINFOW *startup, PROCESS_INFORMATION *process, HANDLE job)
{
    *process = PROCESS_INFORMATION{};
    static wchar_t longForm[longPathCapacity];
    const wchar_t *application = longPathForm(launchTarget, filePathLimit, longForm, longPathCapacity);
    DWORD flags = NORMAL_PRIORITY_CLASS | (job != nullptr ? CREATE_SUSPENDED : 0);
    if (!processCalls.createProcess(application, childCommandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                    startup, process))
        failLaunch(processCalls.getLastError());
}

// A child the system does not let join (the launcher is in a job that
// allows no job below it) runs without one: the start never fails for it.
// Returns the job, or null when the child is not in it.
static HANDLE joinJobAndResume(const PROCESS_INFORMATION *process, HANDLE job)
{
    if (job == nullptr)
        return nullptr;
    if (!processCalls.assignProcessToJobObject(job, process->hProcess)) {
        processCalls.closeHandle(job);
        job = nullptr;
    }
    if (processCalls.resumeThread(process->hThread) == (DWORD)-1) {
        DWORD code = processCalls.getLastError();
        processCalls.terminateProcess(process->hProcess, 2);
        failLaunch(code);
    }
    return job;
}

// How the launching thread and the console handler share the child's handle
// without a lock: a count of holders, changed only by interlocked operations.
// The launching thread starts as the one holder. A handler joins only while
// the count is above 0 (compare-and-swap from n to n + 1, never from 0), so
// once the count has dropped to 0 nobody can take the handle again. Whoever
// brings the count to 0 (the launching thread after reading the exit code, or
// a handler still in its wait) empties childProcessHandle and closes the
// handle: it is closed exactly once, and no thread holds it then. The handle
// is stored before the count is set, and the interlocked store is a full
// barrier, so a handler that joins always sees it.
static void publishChildHandle(HANDLE process)
{
    childProcessHandle = process;
    InterlockedExchange(&childHandleHolders, 1);
    InterlockedExchange(&childLaunch, childLaunched);
}

ChildLaunch childLaunchSeenByEvent(void)
{
    LONG state = InterlockedCompareExchange(&childLaunch, childLaunchRefused, childNotLaunched);
    if (state == childNotLaunched)
        return childLaunchRefused;
    while (state == childBeingLaunched) {
        processCalls.sleep(1);
        state = childLaunch;
    }
    return (ChildLaunch)state;
}

void forgetChildLaunch(void)
{
    InterlockedExchange(&childLaunch, childNotLaunched);
    InterlockedExchange(&refusedStartEnd, refusedStartEndOpen);
}

bool claimRefusedStartEnd(RefusedStartEnd who)
{
    LONG seen = InterlockedCompareExchange(&refusedStartEnd, who, refusedStartEndOpen);
    return seen == refusedStartEndOpen || seen == who;
}

bool refusedStartEndedByMainThread(void)
{
    return refusedStartEnd == refusedStartEndByMainThread;
}

HANDLE holdChildHandle(void)
{
    LONG holders = childHandleHolders;
    while (holders > 0) {
        LONG seen = InterlockedCompareExchange(&childHandleHolders, holders + 1, holders);
        if (seen == holders)
            return childProcessHandle;
        holders = seen;
    }
    return nullptr;
}

void releaseChildHandle(void)
{
    if (InterlockedDecrement(&childHandleHolders) != 0)
        return;
    HANDLE process = childProcessHandle;
    childProcessHandle = nullptr;
    processCalls.closeHandle(process);
}

static DWORD childExitCode(HANDLE process)
{
    DWORD code = 0;
    if (!processCalls.getExitCodeProcess(process, &code))
        return 1;
    return code;
}

DWORD launchChild(const wchar_t *launcherPath)
{
    STARTUPINFOW startup;
    fillStartupInformation(&startup);
    buildChildCommandLine(launcherPath);
    if (InterlockedCompareExchange(&childLaunch, childBeingLaunched, childNotLaunched) != childNotLaunched) {
        // A handler that already ends the process must not see it end
        // through the main thread's removal meanwhile.
        if (!claimRefusedStartEnd(refusedStartEndByMainThread))
            processCalls.sleep(INFINITE);
        return STATUS_CONTROL_C_EXIT;
    }
    PROCESS_INFORMATION process;
    HANDLE job = makeChildJob();
    startChild(&startup, &process, job);
    job = joinJobAndResume(&process, job);
    processCalls.closeHandle(process.hThread);
    publishChildHandle(process.hProcess);
    startOlderVersionRemoval();
    processCalls.waitForSingleObject(process.hProcess, INFINITE);
    DWORD code = childExitCode(process.hProcess);
    releaseChildHandle();
    // The child has ended, and nothing it started is in the job.
    if (job != nullptr)
        processCalls.closeHandle(job);
    return code;
}
