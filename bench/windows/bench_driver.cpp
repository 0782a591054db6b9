// bench_driver [--memory] [--affinity MASK] PROGRAM [ARG...]: starts one
// program, waits for it and prints one line:
// "ms=<wall time> exit=<hex code> ws=<bytes> private=<bytes> pid=<hex id>".
//
// The time runs from just before CreateProcessW to the moment the wait returns,
// so it holds what a user waits for, process creation included. With --memory
// a thread samples the child's counters every millisecond while it runs, since
// Wine keeps no peak of private bytes and forgets every counter once the
// process has gone; without it the counters are read once, after the wait.
// With --affinity the child starts suspended, is limited to the processors of
// MASK (hexadecimal, as SetProcessAffinityMask takes it) and only then runs,
// as on a machine with that many processors. The process id is the one Wine
// writes before each line of its debug channels (+pid).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Peaks {
    HANDLE process;
    volatile LONG done;
    SIZE_T workingSet;
    SIZE_T privateBytes;
};

void sample(Peaks &peaks)
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(peaks.process, (PROCESS_MEMORY_COUNTERS *)&counters, sizeof counters))
        return;
    SIZE_T ws = counters.PeakWorkingSetSize > counters.WorkingSetSize ? counters.PeakWorkingSetSize
                                                                      : counters.WorkingSetSize;
    SIZE_T priv = counters.PrivateUsage;
    if (counters.PeakPagefileUsage > priv)
        priv = counters.PeakPagefileUsage;
    if (ws > peaks.workingSet)
        peaks.workingSet = ws;
    if (priv > peaks.privateBytes)
        peaks.privateBytes = priv;
}

DWORD WINAPI sampler(void *argument)
{
    Peaks &peaks = *(Peaks *)argument;
    while (!peaks.done) {
        sample(peaks);
        Sleep(1);
    }
    return 0;
}

// Quotes an argument the way CommandLineToArgvW reads it back.
void appendArgument(std::wstring &line, const wchar_t *argument)
{
    if (!line.empty())
        line += L' ';
    if (*argument && !wcspbrk(argument, L" \t\"")) {
        line += argument;
        return;
    }
    line += L'"';
    size_t slashes = 0;
    for (const wchar_t *p = argument; *p; p++) {
        if (*p == L'\\') {
            slashes++;
            continue;
        }
        if (*p == L'"')
            line.append(slashes + 1, L'\\');
        else
            line.append(slashes, L'\\');
        slashes = 0;
        line += *p;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int first = 1;
    bool memory = false;
    DWORD_PTR affinity = 0;
    for (;;) {
        if (first < argc && wcscmp(argv[first], L"--memory") == 0) {
            memory = true;
            first++;
        } else if (first + 1 < argc && wcscmp(argv[first], L"--affinity") == 0) {
            affinity = (DWORD_PTR)wcstoull(argv[first + 1], nullptr, 16);
            if (affinity == 0) {
                fprintf(stderr, "bench_driver: --affinity takes a hexadecimal mask other than 0\n");
                return 100;
            }
            first += 2;
        } else {
            break;
        }
    }
    if (first >= argc) {
        fprintf(stderr, "usage: bench_driver [--memory] [--affinity MASK] PROGRAM [ARG...]\n");
        return 100;
    }
    std::wstring line;
    for (int i = first; i < argc; i++)
        appendArgument(line, argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    DWORD flags = affinity ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info)) {
        fprintf(stderr, "bench_driver: cannot start %ls (error %lu)\n", argv[first], GetLastError());
        return 101;
    }
    if (affinity) {
        if (!SetProcessAffinityMask(info.hProcess, affinity)) {
            fprintf(stderr, "bench_driver: cannot set the affinity mask %llx (error %lu)\n",
                    (unsigned long long)affinity, GetLastError());
            TerminateProcess(info.hProcess, 102);
            return 102;
        }
        ResumeThread(info.hThread);
    }
    Peaks peaks = {info.hProcess, 0, 0, 0};
    HANDLE thread = memory ? CreateThread(nullptr, 0, sampler, &peaks, 0, nullptr) : nullptr;
    WaitForSingleObject(info.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    if (thread) {
        peaks.done = 1;
        WaitForSingleObject(thread, INFINITE);
    }
    sample(peaks);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    double ms = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    printf("ms=%.3f exit=%lx ws=%llu private=%llu pid=%lx\n", ms, code, (unsigned long long)peaks.workingSet,
           (unsigned long long)peaks.privateBytes, info.dwProcessId);
    return 0;
}
