// The GUI-subsystem entry point: no window, no console of its own.
#include <stdlib.h>
#include <windows.h>

#include "launcher/main_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // A broken limit ends the launcher through abort(); in a GUI program the
    // C runtime would otherwise report that in a message box.
    _set_error_mode(_OUT_TO_STDERR);
    return launcherMain(__wargv != nullptr ? __wargv[0] : nullptr);
}
