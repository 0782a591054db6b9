#include "launcher/process_calls.h"

#include "base/system_library.h"

typedef LPWSTR *(WINAPI *SplitCall)(LPCWSTR, int *);

// Since Windows 8.1 the splitter lives in shcore, a small DLL; shell32 still
// exports it for older systems, at the cost of loading the window system.
static LPWSTR *WINAPI splitCommandLine(LPCWSTR commandLine, int *count)
{
    static SplitCall call;
    if (call == nullptr)
        call = (SplitCall)systemLibraryExport(L"shcore.dll", "CommandLineToArgvW");
    if (call == nullptr)
        call = (SplitCall)systemLibraryExport(L"shell32.dll", "CommandLineToArgvW");
    if (call == nullptr)
        return nullptr;
    return call(commandLine, count);
}

const ProcessCalls systemProcessCalls = {
    GetStdHandle,     GetCommandLineW,     splitCommandLine,   CreateProcessW,     CloseHandle,
    WaitForSingleObject, GetExitCodeProcess, TerminateProcess, GetLastError,       Sleep,
    CreateJobObjectW, SetInformationJobObject, AssignProcessToJobObject, ResumeThread,
};

ProcessCalls processCalls = systemProcessCalls;
