// The part of the Windows headers that the launcher's readers use, for
// building them on the build machine (16-bit wchar_t, -fshort-wchar). Every
// call they make goes through host_seams.cpp: through the launcher's own
// tables of system calls where it has them, else to a stand-in here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define WINAPI
typedef int BOOL;
typedef uint32_t DWORD, *LPDWORD, *PDWORD;
// Fixed 32 bits, because `long` is 64 bits wide on many build machines while the Windows LONG is
// 32 everywhere. The unions and records below rely on that width.
typedef int32_t LONG;
typedef int64_t LONG64;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uintptr_t DWORD_PTR, *PDWORD_PTR;
typedef size_t SIZE_T;
typedef void *HANDLE, *LPVOID, *PVOID, *HMODULE, *HWND, *HKEY;
typedef const void *LPCVOID;
// Two bytes only under -fshort-wchar. With a 4-byte wchar_t, UTF-16 names would be read at the
// wrong stride.
typedef wchar_t WCHAR, *LPWSTR;
typedef const wchar_t *LPCWSTR;
typedef int32_t HRESULT;
typedef LONG LSTATUS;
typedef void VOID;

// One 64-bit time in two halves, joined as high << 32 | low: 0x01D9000000000000 has the high half
// 0x01D90000 and the low half 0.
typedef struct {
    DWORD dwLowDateTime, dwHighDateTime;
} FILETIME, *LPFILETIME;
// The halves overlay QuadPart, and LowPart is the low one only on a little-endian machine:
// QuadPart 0x100000002 reads as LowPart 2, HighPart 1.
typedef union {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
typedef struct {
    uintptr_t Internal, InternalHigh;
    DWORD Offset, OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
typedef struct {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;
typedef struct {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD dwVolumeSerialNumber, nFileSizeHigh, nFileSizeLow, nNumberOfLinks, nFileIndexHigh, nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
typedef enum { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;
// Both names are one type here, so the compiler does not notice a lock passed where a condition
// variable belongs.
typedef struct {
    void *Ptr;
} SRWLOCK, CONDITION_VARIABLE;
typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Has every attribute bit set, so compare with it before testing a single bit; otherwise a failed
// query looks like a directory.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INFINITE 0xFFFFFFFFu
#define MAXDWORD 0xFFFFFFFFu
#define MAX_PATH 260
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1u
#define FILE_SHARE_WRITE 2u
#define FILE_SHARE_DELETE 4u
// These dispositions are plain numbers, not flags: OPEN_EXISTING (3) is not CREATE_NEW together
// with CREATE_ALWAYS. Compare them whole.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define MOVEFILE_REPLACE_EXISTING 1u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x10000u
#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_RELEASE 0x8000u
#define PAGE_READWRITE 0x04u
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILE_EXISTS 80
#define ERROR_HANDLE_EOF 38
#define S_OK 0
// The cast makes the value negative, which is how an HRESULT shows failure.
#define E_FAIL ((HRESULT)0x80004005)

extern "C" {
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
BOOL WINAPI GetProcessAffinityMask(HANDLE, PDWORD_PTR, PDWORD_PTR);
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI CloseHandle(HANDLE);
// The order is target, new value, expected value, and the result is what the target held before;
// the swap took place only if that equals the expected value.
LONG WINAPI InterlockedCompareExchange(volatile LONG *, LONG, LONG);
LONG WINAPI InterlockedExchange(volatile LONG *, LONG);
// Gives the value after the step, whereas InterlockedExchangeAdd64 gives the one before it.
LONG WINAPI InterlockedIncrement(volatile LONG *);
LONG64 WINAPI InterlockedExchangeAdd64(volatile LONG64 *, LONG64);
void WINAPI AcquireSRWLockExclusive(SRWLOCK *);
void WINAPI ReleaseSRWLockExclusive(SRWLOCK *);
void WINAPI WakeConditionVariable(CONDITION_VARIABLE *);
void WINAPI WakeAllConditionVariable(CONDITION_VARIABLE *);
BOOL WINAPI SleepConditionVariableSRW(CONDITION_VARIABLE *, SRWLOCK *, DWORD, DWORD);
LPVOID WINAPI VirtualAlloc(LPVOID, SIZE_T, DWORD, DWORD);
BOOL WINAPI VirtualFree(LPVOID, SIZE_T, DWORD);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR, LPWSTR, DWORD);
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR, LPCWSTR);
}
