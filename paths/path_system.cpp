#include "paths/path_system.h"

#include <shlobj.h>

const PathSystemCalls systemPathCalls = {
    GetTempPathW,        GetModuleFileNameW,      SHGetFolderPathW,
    GetCurrentProcessId, QueryPerformanceCounter, GetSystemTimeAsFileTime,
};

PathSystemCalls pathSystemCalls = systemPathCalls;
