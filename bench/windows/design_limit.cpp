// design_limit PAYLOAD-FILE UNPACK-DIR: the least work that the launcher's
// design allows for a start at which every file is already unpacked. It
// decodes the same payload through an output window of the same size, takes
// the CRC-32 of each entry's file through a read-only mapping, and starts the
// first entry as its child, waiting for it and ending with its exit code.
// It copies nothing that it does not have to: entry fields are read straight
// out of the window and contents are passed over there.
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t windowSize = 131072;

struct Stream {
    ZSTD_DCtx *decoder;
    ZSTD_inBuffer input;
    unsigned char *window;
    size_t available;
    size_t cursor;
};

void fail(const char *what)
{
    fprintf(stderr, "design_limit: %s\n", what);
    exit(100);
}

void refill(Stream &s)
{
    ZSTD_outBuffer output = {s.window, windowSize, 0};
    size_t result = ZSTD_decompressStream(s.decoder, &output, &s.input);
    if (ZSTD_isError(result))
        fail("cannot decode the payload");
    if (output.pos == 0 && s.input.pos == s.input.size)
        fail("the payload ends early");
    s.available = output.pos;
    s.cursor = 0;
}

// Copies (destination) or passes over (destination null) the next count bytes.
void take(Stream &s, void *destination, unsigned long long count)
{
    unsigned char *target = (unsigned char *)destination;
    while (count > 0) {
        if (s.cursor == s.available) {
            refill(s);
            continue;
        }
        size_t n = s.available - s.cursor;
        if (n > count)
            n = (size_t)count;
        if (target) {
            memcpy(target, s.window + s.cursor, n);
            target += n;
        }
        s.cursor += n;
        count -= n;
    }
}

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

const unsigned char *mapPayload(const wchar_t *path, size_t &length)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open the payload file");
    length = GetFileSize(file, nullptr);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view || length < 3)
        fail("cannot map the payload file");
    return (const unsigned char *)view;
}

DWORD startChild(wchar_t *target)
{
    wchar_t line[4200];
    swprintf(line, sizeof line / sizeof line[0], L"\"%ls\"", target);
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
    if (argc != 3)
        fail("usage: design_limit PAYLOAD-FILE UNPACK-DIR");
    size_t length = 0;
    const unsigned char *payload = mapPayload(argv[1], length);
    Stream s = {ZSTD_createDCtx(), {payload + 3, length - 3, 0}, (unsigned char *)malloc(windowSize), 0, 0};
    if (!s.decoder || !s.window)
        fail("out of memory");

    static wchar_t path[4096], target[4096];
    size_t prefix = (size_t)swprintf(path, 4096, L"%ls\\", argv[2]);
    unsigned entries = 0, mismatches = 0;
    for (;;) {
        size_t at = prefix;
        uint16_t unit = 0;
        do {
            take(s, &unit, 2);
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
        take(s, &size, 8);
        take(s, &stored, 4);
        if (mappedChecksum(path) != stored)
            mismatches++;
        take(s, nullptr, size);
    }
    if (mismatches)
        fprintf(stderr, "design_limit: %u of %u files differ\n", mismatches, entries);
    ZSTD_freeDCtx(s.decoder);
    free(s.window);
    return entries ? (int)startChild(target) : 0;
}
