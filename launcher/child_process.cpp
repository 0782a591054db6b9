#include "launcher/child_process.h"

#include <stdlib.h>

HANDLE volatile childProcessHandle;

// Placeholder until the child launch is built.
DWORD launchChild(void)
{
    abort();
}
