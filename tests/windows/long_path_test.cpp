// Paths at and past the system's MAX_PATH limits, as the launcher hands them
// to the system: the file calls from 260 units on, the directory calls from
// 248 on, and the child's program path in the \\?\ form; shorter paths
// unchanged. Wine has no such limit, so these calls are checked where they
// are made.
#include "paths/long_path.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/main_sequence.h"
#include "payload/directory_creation.h"
#include "payload/extraction.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"
#include "extraction_run.h"
#include "fresh_directory.h"
#include "recorded_process_calls.h"
#include "tests/payload_bytes.h"

// Fills `start` up to exactly `length` units with components of at most 99 units, since a file
// system refuses a single name past 255 whatever the form of the path. A `start` longer than
// `length` is cut.
static std::wstring padded(const std::wstring &start, size_t length)
{
    std::wstring path = start;
    while (path.size() < length)
        path += (path.size() % 100 == 99) ? L'\\' : L'p';
    path.resize(length);
    // A separator falls on each index ending in 99, so a length of 4,000 would end in one (index
    // 3,999); a letter there keeps the last component a name.
    if (path.back() == L'\\')
        path.back() = L'q';
    return path;
}

TEST(LongPathForm, PathsFromTheLimitOnTakeTheLongFormAndOthersStayAsTheyAre)
{
    // The UNC form takes the place of the two leading backslashes, hence substr(2) below:
    // \\server\share becomes \\?\UNC\server\share, 6 units longer. The 4,095 units of the other
    // share path thus grow to 4,101, which must fit the buffer with the terminator.
    const std::wstring share260 = padded(L"\\\\server\\share\\", 260);
    const std::wstring share4095 = padded(L"\\\\server\\share\\", 4095);
    struct {
        const char *name;
        std::wstring path;
        // The first length that takes the long form: with 248, a path of 247 units stays as it is.
        size_t limit;
        std::wstring expected;
    } cases[] = {
        {"a file path of 259 units", padded(L"C:\\", 259), filePathLimit, padded(L"C:\\", 259)},
        {"a file path of 260 units", padded(L"C:\\", 260), filePathLimit, L"\\\\?\\" + padded(L"C:\\", 260)},
        {"a file path of 4,000 units", padded(L"d:\\", 4000), filePathLimit, L"\\\\?\\" + padded(L"d:\\", 4000)},
        {"a directory path of 247 units", padded(L"C:\\", 247), directoryPathLimit, padded(L"C:\\", 247)},
        {"a directory path of 248 units", padded(L"C:\\", 248), directoryPathLimit,
         L"\\\\?\\" + padded(L"C:\\", 248)},
        {"a share path of 260 units", share260, filePathLimit, L"\\\\?\\UNC\\" + share260.substr(2)},
        {"a share path of 4,095 units", share4095, filePathLimit, L"\\\\?\\UNC\\" + share4095.substr(2)},
        {"a path in the long form already", L"\\\\?\\" + padded(L"C:\\", 300), filePathLimit,
         L"\\\\?\\" + padded(L"C:\\", 300)},
        {"a device path", padded(L"\\\\.\\pipe\\", 300), filePathLimit, padded(L"\\\\.\\pipe\\", 300)},
        {"a relative path", padded(L"dir\\", 300), filePathLimit, padded(L"dir\\", 300)},
        {"a path rooted on no drive", padded(L"\\dir\\", 300), filePathLimit, padded(L"\\dir\\", 300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[longPathCapacity];
        EXPECT_EQ(std::wstring(longPathForm(c.path.c_str(), c.limit, buffer, longPathCapacity)), c.expected);
    }
}

// ---- the extraction and the launch at those lengths ------------------------

static std::vector<std::wstring> filesOpened, directoriesAsked;

// Notes the path exactly as it was handed over, then makes the real call, so the extraction still
// works on disk. It goes through systemFileSystemCalls because fileSystemCalls holds this very
// function during the test and would call it again without end.
static HANDLE WINAPI loggedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile)
{
    filesOpened.push_back(path);
    return systemFileSystemCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}

static BOOL WINAPI loggedCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    directoriesAsked.push_back(path);
    return systemFileSystemCalls.createDirectory(path, security);
}

// The payload after its header: one entry and the end marker in a frame,
// then the trailer.
static std::string payloadOf(const std::wstring &name, const std::string &contents)
{
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size());
    std::string stream = payload_bytes::entry(name, contents, crc) + payload_bytes::endMarker();
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3));
    return frame + payload_bytes::trailer(frame.size());
}

static void unpack(const std::wstring &directory, const std::wstring &name, const std::string &contents)
{
    extractPayloadInto(directory, payloadOf(name, contents));
}

// Holds for drive paths only; a share path would need the UNC form.
static std::wstring expectedForm(const std::wstring &path, size_t limit)
{
    return path.size() >= limit ? L"\\\\?\\" + path : path;
}

// Gives back the plain path, whose length decides the form: the prefix adds 4 units, so a
// directory of 245 units wrongly given it would itself seem past 248.
static std::wstring withoutPrefix(const std::wstring &path)
{
    return path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
}

// An unpack directory below the temporary one such that the entry
// "bin\app.exe" lies at exactly `length` units.
static std::wstring unpackDirectoryFor(size_t length, const std::wstring &base)
{
    const size_t entry = 12;  // "\bin\app.exe"
    return padded(base + L"\\", length - entry);
}

TEST(LongPathCalls, TheExtractionAndTheLaunchUseTheLongFormFromTheLimitsOn)
{
    for (size_t length : {259u, 260u, 4000u}) {
        SCOPED_TRACE("a launch target of " + std::to_string(length) + " units");
        // The target must not be there yet: its checksum's open and its write
        // are both counted.
        std::wstring top = freshTempDirectory(L"long-paths-" + std::to_wstring(length));
        std::wstring directory = unpackDirectoryFor(length, top);
        std::wstring target = directory + L"\\bin\\app.exe";
        ASSERT_EQ(target.size(), length);
        filesOpened.clear();
        directoriesAsked.clear();
        fileSystemCalls.createFile = loggedCreateFile;
        fileSystemCalls.createDirectory = loggedCreateDirectory;
        unpack(directory, L"bin\\app.exe", "MZ contents");
        fileSystemCalls = systemFileSystemCalls;

        EXPECT_EQ(std::wstring(launchTarget), target);  // messages and the child's variables keep the plain text
        EXPECT_EQ(filesOpened, std::vector<std::wstring>(2, expectedForm(target, filePathLimit)))
            << "the checksum's open and the write's";
        ASSERT_FALSE(directoriesAsked.empty());
        EXPECT_EQ(directoriesAsked.back(), expectedForm(directory + L"\\bin", directoryPathLimit));
        for (const std::wstring &asked : directoriesAsked)
            EXPECT_EQ(asked, expectedForm(withoutPrefix(asked), directoryPathLimit));
        EXPECT_NE(GetFileAttributesW((L"\\\\?\\" + target).c_str()), INVALID_FILE_ATTRIBUTES) << "not written";

        RecordedProcessCalls calls;
        startNoRealProcess(calls);
        calls.hooks.waitForSingleObject = [](HANDLE, DWORD) -> DWORD { return WAIT_OBJECT_0; };
        calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD code) {
            *code = 0;
            return TRUE;
        };
        launchChild(calls.modulePath.c_str());
        EXPECT_EQ(calls.application, expectedForm(target, filePathLimit));
    }
}
