// The file and directory calls of the extraction, behind one table so that
// tests can count them, see their arguments or make one of them fail.
#pragma once

#include <windows.h>

struct FileSystemCalls {
    HANDLE(WINAPI *createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI *getFileSizeEx)(HANDLE file, PLARGE_INTEGER size);
    HANDLE(WINAPI *createFileMapping)(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                      DWORD sizeLow, LPCWSTR name);
    LPVOID(WINAPI *mapViewOfFile)(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T size);
    BOOL(WINAPI *unmapViewOfFile)(LPCVOID view);
    BOOL(WINAPI *writeFile)(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI *closeHandle)(HANDLE handle);
    BOOL(WINAPI *createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    DWORD(WINAPI *getLastError)(void);
    DWORD(WINAPI *getFileAttributes)(LPCWSTR path);
    BOOL(WINAPI *setFileAttributes)(LPCWSTR path, DWORD attributes);
    BOOL(WINAPI *deleteFile)(LPCWSTR path);
    DWORD(WINAPI *getFinalPathNameByHandle)(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags);
    BOOL(WINAPI *getFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    VOID(WINAPI *sleep)(DWORD milliseconds);
    BOOL(WINAPI *getFileAttributesEx)(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
    BOOL(WINAPI *readFile)(HANDLE file, LPVOID bytes, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
    BOOL(WINAPI *moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
};

// The calls the extraction makes; a test may replace entries and must put
// them back.
extern FileSystemCalls fileSystemCalls;

// The real calls, for restoring fileSystemCalls or forwarding to them.
extern const FileSystemCalls systemFileSystemCalls;
