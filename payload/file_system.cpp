#include "payload/file_system.h"

const FileSystemCalls systemFileSystemCalls = {
    CreateFileW,     GetFileSize, CreateFileMappingW, MapViewOfFile,  UnmapViewOfFile,
    WriteFile,       CloseHandle, CreateDirectoryW,   GetLastError,
};

FileSystemCalls fileSystemCalls = systemFileSystemCalls;
