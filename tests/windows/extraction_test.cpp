#include "payload/extraction.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/main_sequence.h"
#include "payload/directory_creation.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"
#include "self_process.h"

// ---- payloads made here -------------------------------------------------

struct Entry {
    std::wstring name;
    std::string contents;
    bool explicitChecksum = false;
    uint32_t storedChecksum = 0;
};

static uint32_t crcOf(const std::string &bytes)
{
    return (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

static void putLittleEndian(std::string &out, uint64_t value, int count)
{
    for (int index = 0; index < count; index++)
        out.push_back((char)(value >> (8 * index)));
}

static std::string entryStream(const std::vector<Entry> &entries, bool withEndMarker = true)
{
    std::string out;
    for (const Entry &entry : entries) {
        for (wchar_t unit : entry.name)
            putLittleEndian(out, unit, 2);
        putLittleEndian(out, 0, 2);
        putLittleEndian(out, entry.contents.size(), 8);
        putLittleEndian(out, entry.explicitChecksum ? entry.storedChecksum : crcOf(entry.contents), 4);
        out += entry.contents;
    }
    if (withEndMarker)
        putLittleEndian(out, 0, 2);
    return out;
}

// What follows the payload header: the frame, then the trailer.
static std::string frameAndTrailer(const std::string &stream)
{
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3);
    frame.resize(length);
    putLittleEndian(frame, 0, 4);
    putLittleEndian(frame, 7 + length, 8);
    return frame;
}

// One start's extraction, as the main sequence runs it, in a fresh run's
// state: no launch target yet and no known directories.
static void extractInto(const std::wstring &directory, const std::vector<Entry> &entries, bool withEndMarker = true)
{
    std::string payload = frameAndTrailer(entryStream(entries, withEndMarker));
    wcscpy(unpackDirectory, directory.c_str());
    launchTarget[0] = 0;
    knownDirectoryCount = 0;
    openPayloadStream((const unsigned char *)payload.data(), payload.size());
    unpackPayload();
    closePayloadStream();
}

// ---- the disk -------------------------------------------------------------

static std::wstring freshDirectory(const std::wstring &name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"extraction-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    std::wstring command = L"cmd /c rd /s /q \"" + path + L"\" 2>nul";
    _wsystem(command.c_str());
    return path;
}

static bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

static std::string readWhole(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char chunk[65536];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0)
        bytes.append(chunk, count);
    CloseHandle(file);
    return bytes;
}

static void writeWhole(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
}

struct FileTimes {
    FILETIME created, written;
    bool operator==(const FileTimes &other) const
    {
        return CompareFileTime(&created, &other.created) == 0 && CompareFileTime(&written, &other.written) == 0;
    }
};

static FileTimes timesOf(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return {data.ftCreationTime, data.ftLastWriteTime};
}

static std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t index = 0; index < size; index++) {
        seed = seed * 1103515245u + 12345u;
        bytes[index] = (char)(seed >> 16);
    }
    return bytes;
}

// ---- the calls the extraction makes --------------------------------------

struct CallLog {
    std::vector<std::wstring> openedForWriting;
    std::vector<std::wstring> openedForReading;
    std::vector<std::wstring> directoriesAsked;
    std::vector<std::wstring> directoriesMade;
    std::vector<DWORD> pieces;
};
static CallLog *callLog;

static HANDLE WINAPI loggedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (access & GENERIC_WRITE)
        callLog->openedForWriting.push_back(path);
    else
        callLog->openedForReading.push_back(path);
    return systemFileSystemCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}

static BOOL WINAPI loggedCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    callLog->directoriesAsked.push_back(path);
    BOOL made = systemFileSystemCalls.createDirectory(path, security);
    if (made)
        callLog->directoriesMade.push_back(path);
    return made;
}

static BOOL WINAPI loggedWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    callLog->pieces.push_back(count);
    return systemFileSystemCalls.writeFile(file, bytes, count, written, overlapped);
}

class Extraction : public testing::Test {
protected:
    CallLog calls;
    void SetUp() override
    {
        callLog = &calls;
        fileSystemCalls.createFile = loggedCreateFile;
        fileSystemCalls.createDirectory = loggedCreateDirectory;
        fileSystemCalls.writeFile = loggedWriteFile;
    }
    void TearDown() override
    {
        fileSystemCalls = systemFileSystemCalls;
        callLog = nullptr;
    }
};

// An application in nested directories; the library is large enough to move
// in several pieces, the last one short.
static std::vector<Entry> application()
{
    return {
        {L"app.exe", "MZ" + patterned(5000, 1)},
        {L"lib\\core.dll", patterned(3 * 32768 + 1696, 2)},
        {L"lib\\plugins\\p.dat", "plugin"},
        {L"data\\x\\y\\deep.txt", "deep"},
        {L"readme.txt", "read me"},
    };
}

static void expectOnDisk(const std::wstring &directory, const std::vector<Entry> &entries)
{
    for (const Entry &entry : entries) {
        SCOPED_TRACE(std::string(entry.name.begin(), entry.name.end()));
        EXPECT_EQ(readWhole(directory + L"\\" + entry.name), entry.contents);
    }
}

TEST_F(Extraction, AFirstStartWritesEveryEntryMakingItsDirectoriesTopDown)
{
    std::wstring base = freshDirectory(L"first");
    std::wstring root = base + L"\\unpack";
    extractInto(root, application());

    expectOnDisk(root, application());
    EXPECT_EQ(std::wstring(launchTarget), root + L"\\app.exe");
    EXPECT_EQ(calls.directoriesMade, (std::vector<std::wstring>{base, root, root + L"\\lib", root + L"\\lib\\plugins",
                                                                root + L"\\data", root + L"\\data\\x",
                                                                root + L"\\data\\x\\y"}));
    EXPECT_EQ(calls.openedForWriting.size(), application().size());
    std::vector<DWORD> libraryPieces(calls.pieces.begin() + 1, calls.pieces.begin() + 5);
    EXPECT_EQ(libraryPieces, (std::vector<DWORD>{32768, 32768, 32768, 1696}));
}

TEST_F(Extraction, ASecondStartWithNothingChangedWritesNothing)
{
    std::wstring root = freshDirectory(L"second") + L"\\unpack";
    extractInto(root, application());
    std::vector<FileTimes> before;
    for (const Entry &entry : application())
        before.push_back(timesOf(root + L"\\" + entry.name));
    Sleep(50);

    calls = CallLog();
    extractInto(root, application());
    EXPECT_TRUE(calls.openedForWriting.empty());
    EXPECT_TRUE(calls.directoriesAsked.empty());
    EXPECT_TRUE(calls.pieces.empty());
    EXPECT_EQ(calls.openedForReading.size(), application().size()) << "each file is read once for its checksum";
    EXPECT_EQ(std::wstring(launchTarget), root + L"\\app.exe") << "also when the first entry is skipped";
    expectOnDisk(root, application());
    for (size_t index = 0; index < before.size(); index++)
        EXPECT_TRUE(timesOf(root + L"\\" + application()[index].name) == before[index]) << index;
}

TEST_F(Extraction, OnlyAChangedOrDeletedFileIsWrittenAgainWithAnyDeletedDirectory)
{
    std::wstring root = freshDirectory(L"changed") + L"\\unpack";
    extractInto(root, application());
    std::string library = readWhole(root + L"\\lib\\core.dll");
    library[40000] ^= 1;
    writeWhole(root + L"\\lib\\core.dll", library);
    DeleteFileW((root + L"\\data\\x\\y\\deep.txt").c_str());
    RemoveDirectoryW((root + L"\\data\\x\\y").c_str());
    DeleteFileW((root + L"\\readme.txt").c_str());

    calls = CallLog();
    extractInto(root, application());
    EXPECT_EQ(calls.openedForWriting, (std::vector<std::wstring>{root + L"\\lib\\core.dll",
                                                                 root + L"\\data\\x\\y\\deep.txt",
                                                                 root + L"\\readme.txt"}));
    EXPECT_EQ(calls.directoriesMade, (std::vector<std::wstring>{root + L"\\data\\x\\y"}));
    expectOnDisk(root, application());
}

struct EmptyEntryCase {
    const char *what;
    uint32_t storedChecksum;
    bool fileBefore;
    bool fileAfter;
    bool written;
};

// A CRC of 0 is what the empty contents give, and what an empty or missing
// file gives as well: such an entry is never written.
TEST_F(Extraction, AnEmptyEntryIsWrittenOnlyWhenItsStoredChecksumIsNotZero)
{
    static const EmptyEntryCase cases[] = {
        {"stored 0, no file", 0, false, false, false},
        {"stored 0, empty file", 0, true, true, false},
        {"stored non-zero, no file", 0x1234, false, true, true},
        {"stored non-zero, empty file", 0x1234, true, true, true},
    };
    int index = 0;
    for (const EmptyEntryCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"empty" + std::to_wstring(index++));
        CreateDirectoryW(root.c_str(), nullptr);
        if (c.fileBefore)
            writeWhole(root + L"\\empty.txt", "");
        calls = CallLog();
        extractInto(root, {{L"empty.txt", "", true, c.storedChecksum}});
        EXPECT_EQ(exists(root + L"\\empty.txt"), c.fileAfter);
        EXPECT_EQ(calls.openedForWriting.size(), c.written ? 1u : 0u);
        EXPECT_TRUE(calls.pieces.empty()) << "no write call for empty contents";
        EXPECT_EQ(readWhole(root + L"\\empty.txt"), c.fileAfter ? "" : "<missing>");
    }
}

TEST_F(Extraction, AnUnpackDirectoryEndingInABackslashGivesTwoBackslashesInTheTargets)
{
    std::wstring root = freshDirectory(L"trailing");
    extractInto(root + L"\\", application());
    EXPECT_EQ(std::wstring(launchTarget), root + L"\\\\app.exe");
    EXPECT_EQ(calls.openedForWriting[1], root + L"\\\\lib\\core.dll");
    expectOnDisk(root, application());

    calls = CallLog();
    extractInto(root + L"\\", application());
    EXPECT_TRUE(calls.openedForWriting.empty());
}

// The longest name the launcher holds, in components as long as Windows file
// systems hold.
static std::wstring longestName(void)
{
    std::wstring component(255, L'n');
    return component + L"\\" + component + L"\\" + component + L"\\" + component;
}

// An entry whose stored checksum is 0 and whose file cannot exist is skipped
// without touching the disk, which lets these paths be as long as the bound.
TEST_F(Extraction, TargetPathsAndNamesUpToTheirBoundsAreAccepted)
{
    std::wstring name = longestName();
    ASSERT_EQ(name.size(), 1023u);
    std::wstring directory = L"C:\\" + std::wstring(4095 - 1 - 1023 - 3, L'd');
    extractInto(directory, {{name, "", true, 0}});
    EXPECT_EQ(wcslen(launchTarget), 4095u);
    EXPECT_EQ(std::wstring(launchTarget), directory + L"\\" + name);
    EXPECT_TRUE(calls.openedForWriting.empty());
}

// ---- fileChecksum -----------------------------------------------------------

// Four bytes that, after `prefix`, bring the CRC to 0: the CRC is affine in
// those 32 bits, so the system over GF(2) is solved by elimination.
static std::string zeroCrcContents(const std::string &prefix)
{
    auto crcWith = [&](uint32_t tail) {
        std::string bytes = prefix;
        putLittleEndian(bytes, tail, 4);
        return crcOf(bytes);
    };
    uint32_t offset = crcWith(0);
    uint32_t columns[32];
    for (int bit = 0; bit < 32; bit++)
        columns[bit] = crcWith(1u << bit) ^ offset;
    // Solve sum(x_bit * columns[bit]) = offset.
    uint64_t rows[32];  // per output bit: the coefficients, then the target bit at 32
    for (int row = 0; row < 32; row++) {
        rows[row] = (uint64_t)((offset >> row) & 1) << 32;
        for (int bit = 0; bit < 32; bit++)
            rows[row] |= (uint64_t)((columns[bit] >> row) & 1) << bit;
    }
    for (int bit = 0; bit < 32; bit++) {
        int pivot = bit;
        while (pivot < 32 && !((rows[pivot] >> bit) & 1))
            pivot++;
        if (pivot == 32)
            return "";
        std::swap(rows[bit], rows[pivot]);
        for (int row = 0; row < 32; row++) {
            if (row != bit && ((rows[row] >> bit) & 1))
                rows[row] ^= rows[bit];
        }
    }
    uint32_t tail = 0;
    for (int bit = 0; bit < 32; bit++)
        tail |= (uint32_t)((rows[bit] >> 32) & 1) << bit;
    std::string bytes = prefix;
    putLittleEndian(bytes, tail, 4);
    return bytes;
}

TEST(FileChecksum, GivesTheCrcOfTheWholeFileOneForACrcOfZeroAndZeroWhenUnreadable)
{
    std::wstring root = freshDirectory(L"checksum");
    CreateDirectoryW(root.c_str(), nullptr);
    std::string zeroCrc = zeroCrcContents("some contents");
    ASSERT_EQ(crcOf(zeroCrc), 0u);
    std::string large = patterned(300000, 7);
    writeWhole(root + L"\\empty", "");
    writeWhole(root + L"\\zero-crc", zeroCrc);
    writeWhole(root + L"\\large", large);
    CreateDirectoryW((root + L"\\directory").c_str(), nullptr);

    struct {
        const char *what;
        std::wstring path;
        uint32_t expected;
    } cases[] = {
        {"empty file", root + L"\\empty", 0},
        {"missing file", root + L"\\missing", 0},
        {"missing directory", root + L"\\missing\\file", 0},
        {"a directory", root + L"\\directory", 0},
        {"contents with a CRC of 0", root + L"\\zero-crc", 1},
        {"large file", root + L"\\large", crcOf(large)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileChecksum(c.path.c_str()), c.expected);
    }
}

// Each failing step gives 0 and releases what the earlier steps took.
struct ChecksumFault {
    const char *what;
    std::vector<std::string> calls;
    uint32_t result;
};

static std::vector<std::string> *checksumCalls;
static const char *failingCall;
static const HANDLE fakeFile = (HANDLE)0x1111, fakeMapping = (HANDLE)0x2222;
static const char fakeView[] = "abc";

static bool failsHere(const char *call)
{
    checksumCalls->push_back(call);
    return strcmp(call, failingCall) == 0;
}

static HANDLE WINAPI faultyCreateFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    return failsHere("open") ? INVALID_HANDLE_VALUE : fakeFile;
}
static DWORD WINAPI faultySize(HANDLE, LPDWORD)
{
    return failsHere("size") ? INVALID_FILE_SIZE : 3;
}
static HANDLE WINAPI faultyMapping(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR)
{
    return failsHere("map") ? nullptr : fakeMapping;
}
static LPVOID WINAPI faultyView(HANDLE, DWORD, DWORD, DWORD, SIZE_T)
{
    return failsHere("view") ? nullptr : (LPVOID)fakeView;
}
static BOOL WINAPI loggedUnmap(LPCVOID view)
{
    checksumCalls->push_back(view == fakeView ? "unmap" : "unmap ?");
    return TRUE;
}
static BOOL WINAPI loggedClose(HANDLE handle)
{
    checksumCalls->push_back(handle == fakeFile ? "close file" : handle == fakeMapping ? "close mapping" : "close ?");
    return TRUE;
}

TEST(FileChecksum, EveryStepThatFailsGivesZeroAndReleasesWhatWasTaken)
{
    const uint32_t abc = crcOf("abc");
    const ChecksumFault cases[] = {
        {"open", {"open"}, 0},
        {"size", {"open", "size", "close file"}, 0},
        {"map", {"open", "size", "map", "close file"}, 0},
        {"view", {"open", "size", "map", "view", "close mapping", "close file"}, 0},
        {"none", {"open", "size", "map", "view", "unmap", "close mapping", "close file"}, abc},
    };
    for (const ChecksumFault &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        checksumCalls = &calls;
        failingCall = c.what;
        fileSystemCalls.createFile = faultyCreateFile;
        fileSystemCalls.getFileSize = faultySize;
        fileSystemCalls.createFileMapping = faultyMapping;
        fileSystemCalls.mapViewOfFile = faultyView;
        fileSystemCalls.unmapViewOfFile = loggedUnmap;
        fileSystemCalls.closeHandle = loggedClose;
        uint32_t result = fileChecksum(L"C:\\any");
        fileSystemCalls = systemFileSystemCalls;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

// ---- starts that end the process ----------------------------------------

// The scenario processes find their directory in this variable.
static const wchar_t directoryVariable[] = L"ONEFILE_EXTRACTION_DIRECTORY";

static std::wstring scenarioDirectory()
{
    wchar_t value[MAX_PATH] = {0};
    GetEnvironmentVariableW(directoryVariable, value, MAX_PATH);
    return value;
}

static ScenarioResult runIn(const std::wstring &directory, const char *scenario)
{
    SetEnvironmentVariableW(directoryVariable, directory.c_str());
    ScenarioResult result = runScenario(scenario);
    SetEnvironmentVariableW(directoryVariable, nullptr);
    return result;
}

static std::string narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

SCENARIO(extractApplication)
{
    extractInto(scenarioDirectory(), application());
}

SCENARIO(extractWithoutEndMarker)
{
    extractInto(scenarioDirectory(), application(), false);
}

static BOOL WINAPI refusedDirectory(LPCWSTR, LPSECURITY_ATTRIBUTES)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

SCENARIO(extractWhereNothingCanBeMade)
{
    fileSystemCalls.createDirectory = refusedDirectory;
    extractInto(scenarioDirectory(), application());
}

static BOOL WINAPI diskFull(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

SCENARIO(extractOntoAFullDisk)
{
    fileSystemCalls.writeFile = diskFull;
    extractInto(scenarioDirectory(), application());
}

SCENARIO(extractTargetPathOverTheBound)
{
    std::wstring directory = L"C:\\" + std::wstring(4096 - 1 - 1023 - 3, L'd');
    extractInto(directory, {{longestName(), "", true, 0}});
}

SCENARIO(extractNameOverTheBound)
{
    extractInto(L"C:\\unused", {{std::wstring(1024, L'n'), "", true, 0}});
}

static std::string systemText(DWORD code)
{
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, code, 1033, (char *)&text, 0, nullptr);
    std::string result = text != nullptr ? text : "";
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    LocalFree(text);
    return result;
}

TEST(ExtractionEnd, ASecondStartStillReadsThePayloadToItsEndMarker)
{
    std::wstring root = freshDirectory(L"end-marker");
    ASSERT_EQ(runIn(root, "extractApplication").exitCode, 0u);
    ScenarioResult result = runIn(root, "extractWithoutEndMarker");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
}

// The holder is this process, the extraction another one, as with a running
// copy of the application and a second start.
TEST(ExtractionEnd, AFileHeldByAnotherProcessIsSkippedWithReadSharingAndBlocksWritingWithout)
{
    std::wstring root = freshDirectory(L"held");
    ASSERT_EQ(runIn(root, "extractApplication").exitCode, 0u);
    std::wstring library = root + L"\\lib\\core.dll";
    FileTimes before = timesOf(library);

    HANDLE shared = CreateFileW(library.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    ScenarioResult skipped = runIn(root, "extractApplication");
    CloseHandle(shared);
    EXPECT_EQ(skipped.exitCode, 0u);
    EXPECT_EQ(skipped.out + skipped.err, "");
    EXPECT_TRUE(timesOf(library) == before);

    HANDLE exclusive = CreateFileW(library.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    ScenarioResult blocked = runIn(root, "extractApplication");
    CloseHandle(exclusive);
    EXPECT_EQ(blocked.exitCode, 2u);
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(blocked.err, "Error, failed to open '" + narrow(library) + "' for writing.\r\n");
    EXPECT_TRUE(readWhole(library) == application()[1].contents);
}

TEST(ExtractionEnd, AFileWhereADirectoryShouldBeMakesTheOpenFail)
{
    std::wstring root = freshDirectory(L"file-in-the-way");
    CreateDirectoryW(root.c_str(), nullptr);
    writeWhole(root + L"\\lib", "not a directory");
    ScenarioResult result = runIn(root, "extractApplication");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.err, "Error, failed to open '" + narrow(root) + "\\lib\\core.dll' for writing.\r\n");
    EXPECT_EQ(readWhole(root + L"\\app.exe"), application()[0].contents) << "entries before it stay";
    EXPECT_EQ(readWhole(root + L"\\lib"), "not a directory");
}

TEST(ExtractionEnd, ALocationWhereNoDirectoryCanBeMadeFailsAtTheFirstOpen)
{
    std::wstring root = freshDirectory(L"read-only") + L"\\unpack";
    ScenarioResult result = runIn(root, "extractWhereNothingCanBeMade");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.err, "Error, failed to open '" + narrow(root) + "\\app.exe' for writing.\r\n");
    EXPECT_FALSE(exists(root));
}

TEST(ExtractionEnd, AFailedWriteReportsTheSystemError)
{
    std::wstring root = freshDirectory(L"disk-full");
    ScenarioResult result = runIn(root, "extractOntoAFullDisk");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 112] " + systemText(ERROR_DISK_FULL) +
                              ")\r\n");
    EXPECT_TRUE(exists(root + L"\\app.exe")) << "the cut file stays";
}

TEST(ExtractionEnd, ATargetPathOrANameOverItsBoundAborts)
{
    for (const char *scenario : {"extractTargetPathOverTheBound", "extractNameOverTheBound"}) {
        SCOPED_TRACE(scenario);
        ScenarioResult result = runScenario(scenario);
        EXPECT_EQ(result.exitCode, 3u);
        EXPECT_EQ(result.out + result.err, "");
    }
}
