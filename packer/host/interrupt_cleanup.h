// What an interrupted `onefile` leaves behind: nothing. Temporary files are
// registered while they exist; SIGINT, SIGTERM or SIGHUP removes them and
// then ends the process with the signal's default action, so that the exit
// status says which signal it was. On Windows, where a file held open cannot
// be removed, a console's Ctrl+C or Ctrl+Break asks the command to stop at
// its next step (stopIfInterrupted), whose unwinding removes them; a command
// that does not get there in time, and a console that closes, have the
// handler remove what no handle holds open before the process ends.
#pragma once

#include <filesystem>

#ifndef _WIN32
#include <signal.h>
#endif

// Installs the handlers. A signal that was ignored when the process started
// (SIGHUP under nohup, SIGINT in a shell's background job) stays ignored.
// Call once, before anything is written.
void installInterruptCleanup();

// Throws OnefileError("interrupted") once a console's Ctrl+C or Ctrl+Break
// has come (Windows); nothing elsewhere, where the signal itself ends the
// process. Call between steps of work that may take long.
void stopIfInterrupted();

// The exit status of a command stopped so: the system's for Ctrl+C
// (STATUS_CONTROL_C_EXIT) on Windows; 0 when no interruption came.
int interruptedExitStatus();

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives, so
// that a file made and registered in its scope is never made and missed.
// Nothing on Windows, whose handler runs on a thread of its own.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
#ifndef _WIN32
    sigset_t saved_;  // the thread's previous signal mask
#endif
};

// Registers the file `path` for removal on interruption while the object
// lives. Make the file and construct this inside one InterruptsHeld scope. A
// path longer than the registry's slots, or one past its count, is not
// registered (it is still removed on the ordinary paths).
class InterruptCleanup {
public:
    explicit InterruptCleanup(const std::filesystem::path &path);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup &) = delete;
    InterruptCleanup &operator=(const InterruptCleanup &) = delete;

private:
    int slot_;
};
