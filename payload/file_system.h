// The file and directory calls of the extraction, behind one table so that
// tests can count them or make one of them fail.
// Depends on: kernel32.
#pragma once

#include <windows.h>

struct FileSystemCalls {
    HANDLE(WINAPI *createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    DWORD(WINAPI *getFileSize)(HANDLE file, LPDWORD high);
    HANDLE(WINAPI *createFileMapping)(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                      DWORD sizeLow, LPCWSTR name);
    LPVOID(WINAPI *mapViewOfFile)(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T size);
    BOOL(WINAPI *unmapViewOfFile)(LPCVOID view);
    BOOL(WINAPI *writeFile)(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI *closeHandle)(HANDLE handle);
    BOOL(WINAPI *createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    DWORD(WINAPI *getLastError)(void);
};

// The calls the extraction makes; a test may replace entries and must put
// them back.
extern FileSystemCalls fileSystemCalls;

// The real calls, for restoring fileSystemCalls or forwarding to them.
extern const FileSystemCalls systemFileSystemCalls;
