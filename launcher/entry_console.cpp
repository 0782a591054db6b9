// The console-subsystem entry point, for launchers of console applications.
#include <stdlib.h>
#include <windows.h>

#include "launcher/main_sequence.h"

int wmain(int, wchar_t **arguments)
{
    consoleSubsystemLauncher = true;
    return launcherMain(arguments[0]);
}
