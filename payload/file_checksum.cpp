#include "payload/file_checksum.h"

#include <zlib.h>

#include "paths/long_path.h"
#include "payload/file_system.h"

enum { checksumReadBytes = 65536 };

uint32_t comparableChecksum(uint32_t crc)
{
    return crc == 0 ? 1 : crc;
}

// The file is read through a buffer on the caller's stack, in pieces: a
// read that fails (a share gone, a removed stick, a cloud placeholder that
// cannot be fetched) ends the comparison as "not present". Exactly `size`
// bytes must come, and then none: a file that shrank or grew since its size
// was read does not match.
static uint32_t readChecksum(HANDLE file, uint64_t size)
{
    unsigned char buffer[checksumReadBytes];
    uLong crc = crc32(0, nullptr, 0);
    uint64_t left = size;
    while (left > 0) {
        DWORD piece = left < sizeof buffer ? (DWORD)left : (DWORD)sizeof buffer, got = 0;
        if (!fileSystemCalls.readFile(file, buffer, piece, &got, nullptr) || got == 0)
            return 0;
        crc = crc32(crc, buffer, got);
        left -= got;
    }
    DWORD more = 0;
    if (!fileSystemCalls.readFile(file, buffer, 1, &more, nullptr) || more != 0)
        return 0;
    return comparableChecksum((uint32_t)crc);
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
        result = size == 0 ? comparableChecksum(0) : readChecksum(file, size);
    fileSystemCalls.closeHandle(file);
    return result;
}
