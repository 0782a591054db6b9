// serial_floor ENTRY-STREAM OUT-DIR: the least a first start has to do on
// disk, on one thread. It maps an uncompressed entry stream (as
// `bench_tool stream` writes it) and, per entry, makes each missing directory
// once (CreateDirectoryW), then CreateFileW CREATE_NEW, one WriteFile of the
// whole contents straight from the mapping, CloseHandle, into OUT-DIR, which
// must not exist yet. Nothing is decoded, checked or copied. Exit status 0,
// or 3 with a line on standard error when a call fails or the stream is cut.
#include "unpack_files.h"

namespace {

using unpack::fail;

struct Mapped {
    const unsigned char *at;
    const unsigned char *end;
};

Mapped mapStream(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open the entry stream", path);
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length) || length.QuadPart < 2)
        fail("the entry stream is too short");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const unsigned char *view =
        mapping ? (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view)
        fail("cannot map the entry stream", path);
    return {view, view + length.QuadPart};
}

void need(const Mapped &s, uint64_t count)
{
    if ((uint64_t)(s.end - s.at) < count)
        fail("the entry stream ends early");
}

// The next entry's name and size, s left at its contents; false at the end marker.
bool nextEntry(Mapped &s, unpack::Entry &entry)
{
    entry.units = 0;
    for (;;) {
        need(s, 2);
        wchar_t unit = (wchar_t)(s.at[0] | s.at[1] << 8);
        s.at += 2;
        if (unit == 0)
            break;
        if (entry.units == unpack::nameCapacity - 1)
            fail("an entry name is too long");
        entry.name[entry.units++] = unit;
    }
    entry.name[entry.units] = 0;
    if (entry.units == 0)
        return false;
    need(s, 12);
    memcpy(&entry.size, s.at, 8);
    s.at += 12;  // the size, then the checksum
    need(s, entry.size);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    unpack::programName = "serial_floor";
    if (argc != 3)
        fail("usage: serial_floor ENTRY-STREAM OUT-DIR");
    Mapped s = mapStream(argv[1]);
    unpack::makeOutDirectory(argv[2]);
    static unpack::Entry entry;
    while (nextEntry(s, entry)) {
        HANDLE file = unpack::createTarget(entry.name, entry.units);
        unpack::writeAll(file, s.at, entry.size, 1u << 30);
        CloseHandle(file);
        s.at += entry.size;
    }
    return 0;
}
