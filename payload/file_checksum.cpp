#include "payload/file_checksum.h"

#include <setjmp.h>
#include <zlib.h>

#include "paths/long_path.h"
#include "payload/file_system.h"

uint32_t comparableChecksum(uint32_t crc)
{
    return crc == 0 ? 1 : crc;
}

// A view of a file on a share, a removed stick or a cloud placeholder faults
// when a page cannot be read. The fault is caught only for addresses inside
// the view being checksummed, and it ends the read as "not present". Each
// thread that checksums has a guard of its own, found by its thread id.
enum { maxGuardedThreads = 16 };

struct ViewGuard {
    volatile LONG thread;  // the id of the thread that holds the guard; 0: free
    const unsigned char *volatile view;
    volatile size_t length;
    jmp_buf escape;
};

static ViewGuard viewGuards[maxGuardedThreads];

static ViewGuard *guardOfThisThread(void)
{
    LONG thread = (LONG)GetCurrentThreadId();
    for (unsigned index = 0; index < maxGuardedThreads; index++)
        if (viewGuards[index].thread == thread)
            return &viewGuards[index];
    return nullptr;
}

// A guard taken is kept by its thread; the threads that checksum are few
// and end with the start. Null when all are taken.
static ViewGuard *takeGuard(void)
{
    ViewGuard *guard = guardOfThisThread();
    LONG thread = (LONG)GetCurrentThreadId();
    for (unsigned index = 0; guard == nullptr && index < maxGuardedThreads; index++)
        if (InterlockedCompareExchange(&viewGuards[index].thread, thread, 0) == 0)
            guard = &viewGuards[index];
    return guard;
}

[[noreturn]] static void escapeFaultedView(void)
{
    longjmp(guardOfThisThread()->escape, 1);
}

// The handler returns normally so that the system's dispatch finishes; the
// thread then resumes in escapeFaultedView on a fresh, aligned part of its
// stack, and the jump back drops only the checksum's own frames.
static LONG CALLBACK leaveFaultedView(EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    ViewGuard *guard = guardOfThisThread();
    if (guard == nullptr || guard->view == nullptr || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionInformation[1] - (ULONG_PTR)guard->view >= guard->length)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *context = pointers->ContextRecord;
    context->Rsp = ((context->Rsp - 256) & ~(DWORD64)15) - 8;
    context->Rip = (DWORD64)escapeFaultedView;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// One handler for the whole process, added at the first read; it stays idle
// while no view is guarded.
static bool guardViews(void)
{
    static void *volatile handler;
    if (handler == nullptr) {
        void *added = AddVectoredExceptionHandler(1, leaveFaultedView);
        if (added != nullptr && InterlockedCompareExchangePointer((void *volatile *)&handler, added, nullptr) != nullptr)
            RemoveVectoredExceptionHandler(added);
    }
    return handler != nullptr;
}

// A jump buffer without a frame makes longjmp restore the registers without
// unwinding, which the frames of a faulted read could not support.
static bool guardedCrc(const unsigned char *view, size_t size, uint32_t *crc)
{
    ViewGuard *volatile guard = guardViews() ? takeGuard() : nullptr;
    if (guard == nullptr)
        return false;
    if (_setjmp(guard->escape, nullptr) != 0) {
        guard->view = nullptr;
        return false;
    }
    guard->length = size;
    guard->view = view;
    *crc = (uint32_t)crc32_z(0, view, size);
    guard->view = nullptr;
    return true;
}

// The mapping is made exactly as large as the size read: a file that shrank
// since cannot give one, and the system refuses to shrink a file below a
// mapping, so the view always holds `size` bytes.
static uint32_t mappedChecksum(HANDLE file, uint64_t size)
{
    HANDLE mapping = fileSystemCalls.createFileMapping(file, nullptr, PAGE_READONLY, (DWORD)(size >> 32),
                                                       (DWORD)size, nullptr);
    if (mapping == nullptr)
        return 0;
    uint32_t result = 0;
    const unsigned char *view =
        (const unsigned char *)fileSystemCalls.mapViewOfFile(mapping, FILE_MAP_READ, 0, 0, (SIZE_T)size);
    if (view != nullptr) {
        uint32_t crc = 0;
        if (guardedCrc(view, (size_t)size, &crc))
            result = comparableChecksum(crc);
        fileSystemCalls.unmapViewOfFile(view);
    }
    fileSystemCalls.closeHandle(mapping);
    return result;
}

static bool isMissingName(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Others may read, write and delete the file while it is compared.
uint32_t fileChecksum(const wchar_t *path, uint64_t size, bool *foundNothing)
{
    wchar_t longForm[longPathCapacity];
    HANDLE file = fileSystemCalls.createFile(longPathForm(path, filePathLimit, longForm, longPathCapacity), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (foundNothing != nullptr)
        *foundNothing = file == INVALID_HANDLE_VALUE && isMissingName(fileSystemCalls.getLastError());
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER actual;
    uint32_t result = 0;
    if (fileSystemCalls.getFileSizeEx(file, &actual) && (uint64_t)actual.QuadPart == size)
        result = size == 0 ? comparableChecksum(0) : mappedChecksum(file, size);
    fileSystemCalls.closeHandle(file);
    return result;
}
