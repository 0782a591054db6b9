// The launcher's main sequence, from the C runtime's hand-over to the exit
// status.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "payload/unpack_directory.h"

enum { launcherPathCapacity = 4097 };

// The system calls of the sequence's own steps, behind a table so that tests
// can watch them or make them fail: Wine ignores what SetDllDirectoryW(L"")
// asks for, so only the call itself shows that the current directory is
// taken out of the DLL search.
struct SequenceCalls {
    BOOL(WINAPI *setDllDirectory)(LPCWSTR directory);
    BOOL(WINAPI *setConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
    // The launcher's own path, asked once per start.
    DWORD(WINAPI *getModuleFileName)(HMODULE module, LPWSTR path, DWORD size);
};

// The real calls; a test may replace entries and must put them back.
extern SequenceCalls sequenceCalls;
extern const SequenceCalls systemSequenceCalls;

// What the sequence takes from the build: the configured unpack spec, the
// attached payload (header and trailer included) and how later starts check
// the unpacked files. A test points it at its own before it calls
// launcherMain.
struct SequenceConfiguration {
    const wchar_t *unpackSpec;  // null: the spec in the configuration block
    const unsigned char *payload;
    const uint64_t *payloadLength;
    const bool *quickCheck;               // null: the block's configQuickCheck flag
    const unsigned char *payloadDigest;   // null: the block's, 16 bytes
};
extern SequenceConfiguration sequenceConfiguration;

// Set by the console entry point before launcherMain: no progress window.
extern bool consoleSubsystemLauncher;

// Runs the whole launcher once and returns the child's exit code as the exit
// status; `argumentZero` is the launcher's own argument 0 as the C runtime
// split it (null: none), which the child is given in its environment. Every
// failure ends the process from inside the step that found it: abort() where
// the launcher's own path cannot be had or does not fit 4,096 units.
int launcherMain(const wchar_t *argumentZero);

// Replaces the text of unpackDirectory by its full path. Fails: abort() when
// GetFullPathNameW fails or the full path does not fit 4096 units.
void normalizeUnpackDirectory(void);
