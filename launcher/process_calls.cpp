#include "launcher/process_calls.h"

#include <shellapi.h>

const ProcessCalls systemProcessCalls = {
    GetStdHandle,     GetCommandLineW,     CommandLineToArgvW, GetModuleFileNameW, CreateProcessW,
    CloseHandle,      WaitForSingleObject, GetExitCodeProcess, TerminateProcess,   GetLastError,
};

ProcessCalls processCalls = systemProcessCalls;
