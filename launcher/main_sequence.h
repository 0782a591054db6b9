// The launcher's main sequence, from the C runtime's hand-over to the exit
// status. Depends on: every other part of the launcher.
#pragma once

#include <windows.h>

enum { unpackDirectoryCapacity = 4096, launcherPathCapacity = 4097 };

// The full path of the unpack directory; written by the main sequence before
// the payload is opened, read by the extraction to build every target path.
extern wchar_t unpackDirectory[unpackDirectoryCapacity];

// Runs the whole launcher once and returns the child's exit code as the exit
// status. Every failure ends the process from inside the step that found it.
int launcherMain(HINSTANCE instance, HINSTANCE previous, wchar_t *commandLine, int showCommand);

// Replaces the text of unpackDirectory by its full path. Fails: abort() when
// GetFullPathNameW fails or the full path does not fit 4096 units.
void normalizeUnpackDirectory(void);
