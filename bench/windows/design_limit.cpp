// design_limit PAYLOAD-FILE UNPACK-DIR [ARG...]: the least work that the
// launcher's design allows for a start at which every file is already
// unpacked. It decodes the same payload through an output window of the same
// size, takes the CRC-32 of each entry's file through a read-only mapping, and
// starts the first entry as its child with the ARGs (the launcher's fixed
// arguments; each without blanks or quotes), waiting for it and ending with
// its exit code.
// It copies nothing that it does not have to: entry fields are read straight
// out of the window and contents are passed over there.
#include "unpack_stream.h"

#include <zlib.h>

namespace {

using unpack::fail;

uint32_t mappedChecksum(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD size = GetFileSize(file, nullptr);
    HANDLE mapping = size == 0xFFFFFFFF ? nullptr : CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    uint32_t crc = 0;
    if (mapping) {
        const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view) {
            crc = (uint32_t)crc32(0, (const Bytef *)view, size);
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    CloseHandle(file);
    return crc == 0 ? 1 : crc;
}

DWORD startChild(wchar_t *target, int count, wchar_t **arguments)
{
    wchar_t line[8192];
    const size_t capacity = sizeof line / sizeof line[0];
    int at = swprintf(line, capacity, L"\"%ls\"", target);
    for (int i = 0; i < count && at >= 0; i++) {
        int more = swprintf(line + at, capacity - (size_t)at, L" %ls", arguments[i]);
        at = more < 0 ? -1 : at + more;
    }
    if (at < 0)
        fail("the child's command line is too long");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(target, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        fail("cannot start the child");
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    unpack::programName = "design_limit";
    if (argc < 3)
        fail("usage: design_limit PAYLOAD-FILE UNPACK-DIR [ARG...]");
    unpack::openPayload(argv[1]);

    static wchar_t path[4096], target[4096];
    size_t prefix = (size_t)swprintf(path, 4096, L"%ls\\", argv[2]);
    unsigned entries = 0, mismatches = 0;
    for (;;) {
        size_t at = prefix;
        uint16_t unit = 0;
        do {
            unpack::take(&unit, 2);
            if (at == 4095)
                fail("name too long");
            path[at++] = (wchar_t)unit;
        } while (unit != 0);
        if (at == prefix + 1)
            break;
        if (entries++ == 0)
            memcpy(target, path, sizeof path);
        unsigned long long size = 0;
        uint32_t stored = 0;
        unpack::take(&size, 8);
        unpack::take(&stored, 4);
        if (mappedChecksum(path) != stored)
            mismatches++;
        unpack::take(nullptr, size);
    }
    if (mismatches)
        fprintf(stderr, "design_limit: %u of %u files differ\n", mismatches, entries);
    return entries ? (int)startChild(target, argc - 3, argv + 3) : 0;
}
