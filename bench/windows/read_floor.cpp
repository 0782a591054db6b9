// read_floor DIR THREADS: the least a full check has to do on disk. It lists
// every file below DIR (one FindFirstFileExW walk on the main thread), then
// THREADS threads take the files in turn and, per file, CreateFileW,
// ReadFile through a 1 MiB buffer of their own until the end, CloseHandle.
// Nothing is checksummed or compared. Prints "files=<count> bytes=<total>";
// exit status 0, or 3 with a line on standard error when a call fails.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const wchar_t *path = nullptr)
{
    if (path)
        fprintf(stderr, "read_floor: %s '%ls' (error %lu)\n", what, path, GetLastError());
    else
        fprintf(stderr, "read_floor: %s\n", what);
    fflush(stderr);
    ExitProcess(3);
}

std::vector<std::wstring> files;

void list(const std::wstring &directory)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        fail("cannot list", directory.c_str());
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        std::wstring path = directory + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            list(path);
        else
            files.push_back(path);
    } while (FindNextFileW(find, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        fail("cannot list", directory.c_str());
    FindClose(find);
}

volatile LONG next = -1;
volatile LONG64 total;
const DWORD bufferSize = 1 << 20;

DWORD WINAPI reader(void *)
{
    unsigned char *buffer = (unsigned char *)VirtualAlloc(nullptr, bufferSize, MEM_COMMIT, PAGE_READWRITE);
    if (!buffer)
        fail("cannot allocate a buffer");
    LONG64 bytes = 0;
    for (;;) {
        LONG at = InterlockedIncrement(&next);
        if (at >= (LONG)files.size())
            break;
        const wchar_t *path = files[at].c_str();
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fail("cannot open", path);
        DWORD got = 0;
        do {
            if (!ReadFile(file, buffer, bufferSize, &got, nullptr))
                fail("cannot read", path);
            bytes += got;
        } while (got > 0);
        CloseHandle(file);
    }
    InterlockedAdd64(&total, bytes);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        fail("usage: read_floor DIR THREADS");
    int count = _wtoi(argv[2]);
    if (count < 1 || count > 64)
        fail("THREADS is 1 to 64");
    list(argv[1]);
    HANDLE threads[64];
    for (int i = 0; i < count; i++) {
        threads[i] = CreateThread(nullptr, 0, reader, nullptr, 0, nullptr);
        if (!threads[i])
            fail("cannot start a thread");
    }
    WaitForMultipleObjects((DWORD)count, threads, TRUE, INFINITE);
    printf("files=%u bytes=%lld\n", (unsigned)files.size(), (long long)total);
    return 0;
}
