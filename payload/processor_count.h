// How many processors the process may use: what every part that shares its
// work out over threads sizes itself by.
#pragma once

#include <windows.h>

// The processors of the process's affinity mask, through
// `getProcessAffinityMask` (GetProcessAffinityMask, or a call table's entry
// that stands for it in a test); 1 when the mask cannot be had or is empty.
inline unsigned usableProcessors(BOOL(WINAPI *getProcessAffinityMask)(HANDLE, PDWORD_PTR, PDWORD_PTR))
{
    DWORD_PTR processMask = 0, systemMask = 0;
    if (!getProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return 1;
    unsigned processors = (unsigned)__builtin_popcountll((unsigned long long)processMask);
    return processors < 1 ? 1 : processors;
}
