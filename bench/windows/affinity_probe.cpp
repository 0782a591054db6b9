// affinity_probe: what a process started with an affinity mask sees of it.
// Prints "process=<hex mask> system=<hex mask> seen=<hex mask>": the masks
// GetProcessAffinityMask reports, and the processors that four busy threads
// found themselves on (GetCurrentProcessorNumber), so that the bench can tell
// whether a mask set from outside reaches both the call and the scheduler.
#include <windows.h>

#include <cstdio>

namespace {

volatile LONG64 seen;

DWORD WINAPI spin(void *)
{
    ULONGLONG end = GetTickCount64() + 300;
    while (GetTickCount64() < end) {
        DWORD processor = GetCurrentProcessorNumber();
        if (processor < 64)
            InterlockedOr64(&seen, (LONG64)1 << processor);
        for (volatile int i = 0; i < 10000; i++) {
        }
    }
    return 0;
}

}  // namespace

int main()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 1;
    HANDLE threads[4];
    for (HANDLE &thread : threads)
        thread = CreateThread(nullptr, 0, spin, nullptr, 0, nullptr);
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    printf("process=%llx system=%llx seen=%llx\n", (unsigned long long)process, (unsigned long long)system,
           (unsigned long long)seen);
    return 0;
}
