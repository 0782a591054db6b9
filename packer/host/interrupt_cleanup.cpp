#include "packer/host/interrupt_cleanup.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>

#include "packer/host/onefile_error.h"

namespace fs = std::filesystem;

namespace {

// Fixed slots, so that the handler reads them without locks or the heap: a
// slot's path is complete before `used` says so.
constexpr int slotCount = 16;
constexpr size_t slotUnits = 4096;

struct Slot {
    std::atomic<bool> used{false};
    fs::path::value_type path[slotUnits];
};

Slot slots[slotCount];

// Only calls that are safe in a signal handler here.
void removeRegisteredFiles()
{
    for (Slot &slot : slots) {
        if (!slot.used.load())
            continue;
#ifdef _WIN32
        DeleteFileW(slot.path);
#else
        unlink(slot.path);
#endif
    }
}

#ifdef _WIN32
std::atomic<bool> interrupted{false};

// How long the command has to stop by itself before the handler removes
// what it can and lets the process end.
constexpr DWORD stopMilliseconds = 10000;

// Runs on a thread of its own. The command's own unwinding ends the process
// with the Ctrl+C status; when it has not within the time (a compression
// job can hold it that long on a loaded machine), the handler ends it with
// the same status itself, as Windows' default handler would: Wine's ends
// the process with 0, which would tell a script that the build succeeded.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted.store(true);
        Sleep(stopMilliseconds);
        removeRegisteredFiles();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    removeRegisteredFiles();
    return FALSE;
}
#else
const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : handledSignals)
        sigaddset(&set, signal);
    return set;
}

void onSignal(int signal)
{
    removeRegisteredFiles();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
}
#endif

}  // namespace

void installInterruptCleanup()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_mask = handledSet();
    for (int signal : handledSignals) {
        struct sigaction previous;
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

#ifdef _WIN32
void stopIfInterrupted()
{
    if (interrupted.load())
        throw OnefileError("interrupted");
}

int interruptedExitStatus()
{
    return interrupted.load() ? (int)0xC000013A : 0;
}

InterruptsHeld::InterruptsHeld() {}
InterruptsHeld::~InterruptsHeld() {}
#else
void stopIfInterrupted() {}

int interruptedExitStatus() { return 0; }

InterruptsHeld::InterruptsHeld()
{
    sigset_t set = handledSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

InterruptsHeld::~InterruptsHeld()
{
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
#endif

InterruptCleanup::InterruptCleanup(const fs::path &path) : slot_(-1)
{
    // Absolute, since the handler cannot know what the path was relative to.
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    const fs::path::string_type &text = error ? path.native() : absolute.native();
    if (text.size() >= slotUnits)
        return;
    for (int i = 0; i < slotCount; i++) {
        if (slots[i].used.load())
            continue;
        std::memcpy(slots[i].path, text.c_str(), (text.size() + 1) * sizeof(fs::path::value_type));
        slots[i].used.store(true);
        slot_ = i;
        return;
    }
}

InterruptCleanup::~InterruptCleanup()
{
    if (slot_ >= 0)
        slots[slot_].used.store(false);
}
