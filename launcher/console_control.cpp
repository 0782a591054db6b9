#include "launcher/console_control.h"

BOOL WINAPI consoleControlHandler(DWORD)
{
    return FALSE;
}
