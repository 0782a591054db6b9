// file_calls DIR [ROUNDS]: where the full check's time per file goes, and what
// other call sequences would cost, over every file below DIR.
//
// Each method walks the same list of files (found once, before timing) in
// rounds that interleave the methods, so that load on the machine falls on all
// of them alike. Per method it prints the median time per file over the rounds
// and, for the methods that make one system call per step, the median time of
// each call. Under Wine most of these calls are a round trip to the Wine
// server; this program shows which.
//
// Methods:
//   map         the launcher's sequence: CreateFileW, GetFileSize,
//               CreateFileMappingW, MapViewOfFile, crc32 over the view,
//               UnmapViewOfFile, CloseHandle (mapping), CloseHandle (file)
//   read        CreateFileW, GetFileSize, ReadFile into a 1 MiB buffer,
//               crc32, CloseHandle
//   read-32k    the same through a 32 KiB buffer, the size of the launcher's
//               copy buffer: a read loop, but no memory of its own
//   read-nosize CreateFileW, ReadFile until a short read, crc32, CloseHandle:
//               the size comes from the reads
//   open-close  CreateFileW, CloseHandle: the floor of any sequence that opens
//   attributes  GetFileAttributesExW: size and times without opening
//   info        CreateFileW with attribute access only,
//               GetFileInformationByHandle, CloseHandle
//   enumerate   FindFirstFileExW/FindNextFileW over each directory: size and
//               times of every file, one enumeration per directory
//   enumerate-ids
//               CreateFileW on each directory, GetFileInformationByHandleEx
//               with FileIdBothDirectoryInfo until it has no more, CloseHandle:
//               size, times, change time and file id of every file
//   enumerate-full
//               the same with FileFullDirectoryInfo, which has no short names
//   attributes-2t, -4t, -8t
//               GetFileAttributesExW with the files shared out over 2, 4 or 8
//               threads (thread t takes every n-th file), thread starts
//               included
//   enumerate-4t, -8t
//               enumerate-full with the directories shared out over threads
//   crc         crc32 over contents already in memory: the work itself
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> files;
std::vector<std::wstring> directories;
std::vector<unsigned char> contents;  // every file, for the crc method
std::vector<size_t> sizes;

void collect(const std::wstring &dir)
{
    directories.push_back(dir);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            collect(dir + L"\\" + name);
        else
            files.push_back(dir + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

LARGE_INTEGER frequency;
double now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e6 / (double)frequency.QuadPart;
}

// Per-call time accumulators of one round, in microseconds.
enum Call { cOpen, cSize, cMapping, cView, cCrc, cUnmap, cCloseMapping, cClose, cRead, cInfo, callCount };
const char *callNames[callCount] = {"CreateFileW",      "GetFileSize",     "CreateFileMappingW",
                                    "MapViewOfFile",    "crc32",           "UnmapViewOfFile",
                                    "CloseHandle(map)", "CloseHandle(file)", "ReadFile",
                                    "GetFileInformationByHandle"};
double spent[callCount];
unsigned long checksumSink;
size_t listedEntries;  // entries an enumeration saw in its last pass, "." and ".." included

#define TIMED(call, expression)                                                                                     \
    ([&] {                                                                                                          \
        double started_ = now();                                                                                    \
        auto result_ = (expression);                                                                                \
        spent[call] += now() - started_;                                                                            \
        return result_;                                                                                             \
    }())

HANDLE openForRead(const std::wstring &path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void mapMethod()
{
    for (const std::wstring &path : files) {
        HANDLE file = TIMED(cOpen, openForRead(path));
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD size = TIMED(cSize, GetFileSize(file, nullptr));
        HANDLE mapping = TIMED(cMapping, CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (mapping != nullptr) {
            const unsigned char *view =
                TIMED(cView, (const unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
            if (view != nullptr) {
                checksumSink += TIMED(cCrc, crc32(0, view, size));
                TIMED(cUnmap, UnmapViewOfFile(view));
            }
            TIMED(cCloseMapping, CloseHandle(mapping));
        }
        TIMED(cClose, CloseHandle(file));
    }
}

std::vector<unsigned char> buffer(1 << 20);
size_t readPiece = 1 << 20;

void readMethod()
{
    for (const std::wstring &path : files) {
        HANDLE file = TIMED(cOpen, openForRead(path));
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD size = TIMED(cSize, GetFileSize(file, nullptr));
        uLong crc = 0;
        for (DWORD left = size; left > 0;) {
            DWORD got = 0;
            DWORD want = left < readPiece ? left : (DWORD)readPiece;
            if (!TIMED(cRead, ReadFile(file, buffer.data(), want, &got, nullptr)) || got == 0)
                break;
            crc = TIMED(cCrc, crc32(crc, buffer.data(), got));
            left -= got;
        }
        checksumSink += crc;
        TIMED(cClose, CloseHandle(file));
    }
}

void read32kMethod()
{
    readPiece = 32768;
    readMethod();
    readPiece = buffer.size();
}

void readNoSizeMethod()
{
    for (const std::wstring &path : files) {
        HANDLE file = TIMED(cOpen, openForRead(path));
        if (file == INVALID_HANDLE_VALUE)
            continue;
        uLong crc = 0;
        for (;;) {
            DWORD got = 0;
            if (!TIMED(cRead, ReadFile(file, buffer.data(), (DWORD)buffer.size(), &got, nullptr)))
                break;
            crc = TIMED(cCrc, crc32(crc, buffer.data(), got));
            if (got < buffer.size())
                break;
        }
        checksumSink += crc;
        TIMED(cClose, CloseHandle(file));
    }
}

void openCloseMethod()
{
    for (const std::wstring &path : files) {
        HANDLE file = TIMED(cOpen, openForRead(path));
        if (file != INVALID_HANDLE_VALUE)
            TIMED(cClose, CloseHandle(file));
    }
}

void attributesMethod()
{
    for (const std::wstring &path : files) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            checksumSink += data.nFileSizeLow;
    }
}

void infoMethod()
{
    for (const std::wstring &path : files) {
        HANDLE file = TIMED(cOpen, CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (TIMED(cInfo, GetFileInformationByHandle(file, &info)))
            checksumSink += info.nFileSizeLow + info.nFileIndexLow;
        TIMED(cClose, CloseHandle(file));
    }
}

void enumerateMethod()
{
    listedEntries = 0;
    for (const std::wstring &dir : directories) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            checksumSink += data.nFileSizeLow + data.ftLastWriteTime.dwLowDateTime;
            listedEntries++;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
}

std::vector<unsigned char> listing(64 * 1024);

void enumerateIdsMethod()
{
    listedEntries = 0;
    for (const std::wstring &dir : directories) {
        HANDLE handle = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        while (GetFileInformationByHandleEx(handle, kind, listing.data(), (DWORD)listing.size())) {
            kind = FileIdBothDirectoryInfo;
            for (size_t at = 0;;) {
                const FILE_ID_BOTH_DIR_INFO *entry = (const FILE_ID_BOTH_DIR_INFO *)(listing.data() + at);
                checksumSink += entry->EndOfFile.LowPart + entry->ChangeTime.LowPart + entry->FileId.LowPart;
                listedEntries++;
                if (entry->NextEntryOffset == 0)
                    break;
                at += entry->NextEntryOffset;
            }
        }
        CloseHandle(handle);
    }
}

// One directory listed with FileFullDirectoryInfo (no short names) through
// `buffer`: the number of entries it gave, their sizes and times summed
// into *sink.
size_t listFull(const std::wstring &dir, std::vector<unsigned char> &buffer, unsigned long *sink)
{
    HANDLE handle = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    size_t listed = 0;
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(handle, kind, buffer.data(), (DWORD)buffer.size())) {
        kind = FileFullDirectoryInfo;
        for (size_t at = 0;;) {
            const FILE_FULL_DIR_INFO *entry = (const FILE_FULL_DIR_INFO *)(buffer.data() + at);
            *sink += entry->EndOfFile.LowPart + entry->ChangeTime.LowPart;
            listed++;
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    CloseHandle(handle);
    return listed;
}

void enumerateFullMethod()
{
    listedEntries = 0;
    for (const std::wstring &dir : directories)
        listedEntries += listFull(dir, listing, &checksumSink);
}

// The same work split over threads: thread t takes every threadCount-th file
// (or directory), so that each thread has a share of every part of the tree.
int threadCount = 4;
bool byDirectory;

DWORD WINAPI shareWorker(void *argument)
{
    size_t first = (size_t)argument;
    unsigned long sink = 0;
    if (!byDirectory) {
        for (size_t i = first; i < files.size(); i += (size_t)threadCount) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(files[i].c_str(), GetFileExInfoStandard, &data))
                sink += data.nFileSizeLow;
        }
    } else {
        std::vector<unsigned char> local(64 * 1024);
        for (size_t i = first; i < directories.size(); i += (size_t)threadCount)
            listFull(directories[i], local, &sink);
    }
    return (DWORD)sink;
}

void shared(bool directoriesToo, int threads)
{
    byDirectory = directoriesToo;
    threadCount = threads;
    HANDLE handles[16];
    for (int t = 0; t < threads; t++)
        handles[t] = CreateThread(nullptr, 64 * 1024, shareWorker, (void *)(size_t)t, 0, nullptr);
    WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
    for (int t = 0; t < threads; t++)
        CloseHandle(handles[t]);
}

void attributes2Method() { shared(false, 2); }
void attributes4Method() { shared(false, 4); }
void attributes8Method() { shared(false, 8); }
void enumerate4Method() { shared(true, 4); }
void enumerate8Method() { shared(true, 8); }

void crcMethod()
{
    size_t offset = 0;
    for (size_t size : sizes) {
        double started = now();
        checksumSink += crc32(0, contents.data() + offset, (uInt)size);
        spent[cCrc] += now() - started;
        offset += size;
    }
}

void loadContents()
{
    for (const std::wstring &path : files) {
        HANDLE file = openForRead(path);
        DWORD size = GetFileSize(file, nullptr);
        size_t at = contents.size();
        contents.resize(at + size);
        DWORD got = 0;
        if (size > 0)
            ReadFile(file, contents.data() + at, size, &got, nullptr);
        sizes.push_back(got);
        contents.resize(at + got);
        CloseHandle(file);
    }
}

struct Method {
    const char *name;
    void (*run)();
    std::vector<double> perFile;               // microseconds per file, one per round
    std::vector<double> perCall[callCount];    // microseconds per file, one per round
    size_t listed;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 100;
    int rounds = argc > 2 ? _wtoi(argv[2]) : 7;
    QueryPerformanceFrequency(&frequency);
    collect(argv[1]);
    loadContents();
    Method methods[] = {{"map", mapMethod, {}, {}, 0},
                        {"read", readMethod, {}, {}, 0},
                        {"read-32k", read32kMethod, {}, {}, 0},
                        {"read-nosize", readNoSizeMethod, {}, {}, 0},
                        {"open-close", openCloseMethod, {}, {}, 0},
                        {"attributes", attributesMethod, {}, {}, 0},
                        {"info", infoMethod, {}, {}, 0},
                        {"enumerate", enumerateMethod, {}, {}, 0},
                        {"enumerate-ids", enumerateIdsMethod, {}, {}, 0},
                        {"enumerate-full", enumerateFullMethod, {}, {}, 0},
                        {"attributes-2t", attributes2Method, {}, {}, 0},
                        {"attributes-4t", attributes4Method, {}, {}, 0},
                        {"attributes-8t", attributes8Method, {}, {}, 0},
                        {"enumerate-4t", enumerate4Method, {}, {}, 0},
                        {"enumerate-8t", enumerate8Method, {}, {}, 0},
                        {"crc", crcMethod, {}, {}, 0}};
    for (Method &method : methods)
        method.run();  // warms the caches alike for every method
    for (int round = 0; round < rounds; round++)
        for (Method &method : methods) {
            std::fill(spent, spent + callCount, 0.0);
            double started = now();
            method.run();
            double total = now() - started;
            method.perFile.push_back(total / (double)files.size());
            method.listed = listedEntries;
            listedEntries = 0;
            for (int call = 0; call < callCount; call++)
                method.perCall[call].push_back(spent[call] / (double)files.size());
        }
    printf("%zu files in %zu directories, %zu bytes; medians of %d rounds, microseconds per file\n", files.size(),
           directories.size(), contents.size(), rounds);
    for (Method &method : methods) {
        printf("%-13s %8.1f us/file", method.name, median(method.perFile));
        for (int call = 0; call < callCount; call++) {
            double m = median(method.perCall[call]);
            if (m > 0)
                printf("  %s %.1f", callNames[call], m);
        }
        if (method.listed)
            printf("  (%zu entries listed)", method.listed);
        printf("\n");
    }
    return checksumSink == 42 ? 1 : 0;
}
