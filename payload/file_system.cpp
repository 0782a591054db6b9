/*
 * Fills a constant table with the kernel32 calls and starts the replaceable one as its copy.
 */
#include "payload/file_system.h"

// Matched by position, so the order must stay that of the struct's members.
const FileSystemCalls systemFileSystemCalls = {
    CreateFileW,       GetFileSizeEx,      CreateFileMappingW,       MapViewOfFile,
    UnmapViewOfFile,   WriteFile,          CloseHandle,              CreateDirectoryW,
    GetLastError,      GetFileAttributesW, SetFileAttributesW,       DeleteFileW,
    GetFinalPathNameByHandleW, GetFileInformationByHandle, Sleep,
    GetFileAttributesExW, ReadFile, MoveFileExW,
};

FileSystemCalls fileSystemCalls = systemFileSystemCalls;
