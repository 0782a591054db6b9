#include "payload/extraction.h"
#include "payload/file_checksum.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher/main_sequence.h"
#include "payload/directory_creation.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"
#include "payload/write_ring.h"
#include "extraction_run.h"
#include "file_bytes.h"
#include "fresh_directory.h"
#include "self_process.h"
#include "tests/payload_bytes.h"
#include "indexed_payload.h"

// ---- payloads made here -------------------------------------------------

struct Entry {
    std::wstring name;
    std::string contents;
    bool explicitChecksum = false;
    uint32_t storedChecksum = 0;
};


using payload_bytes::putLittleEndian;

static std::string entryStream(const std::vector<Entry> &entries, bool withEndMarker = true)
{
    std::string out;
    for (const Entry &entry : entries)
        out += payload_bytes::entry(entry.name, entry.contents,
                                    entry.explicitChecksum ? entry.storedChecksum : crcOf(entry.contents));
    if (withEndMarker)
        out += payload_bytes::endMarker();
    return out;
}

// What follows the payload header: the frame, then the trailer.
static std::string frameAndTrailer(const std::string &stream)
{
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3);
    frame.resize(length);
    return frame + payload_bytes::trailer(length);
}

// Whether the fixture's payloads are indexed, one entry a frame, or one
// stream: every behaviour of the extraction holds for both.
static bool indexedPayloads;

static std::string payloadOf(const std::vector<Entry> &entries, bool withEndMarker = true)
{
    if (!indexedPayloads || !withEndMarker || entries.empty())
        return frameAndTrailer(entryStream(entries, withEndMarker));
    std::vector<indexed_payload::Entry> indexed;
    for (const Entry &entry : entries)
        indexed.push_back({entry.name, entry.contents, entry.explicitChecksum ? entry.storedChecksum : crcOf(entry.contents)});
    return indexed_payload::frameRegion(indexed);
}

static void extractInto(const std::wstring &directory, const std::vector<Entry> &entries, bool withEndMarker = true)
{
    extractPayloadInto(directory, payloadOf(entries, withEndMarker));
}

// ---- the disk -------------------------------------------------------------

// A path that does not exist yet, in a directory of its own.
static std::wstring freshDirectory(const std::wstring &name)
{
    return freshTempDirectory(L"extraction") + L"\\" + name;
}

static bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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


// ---- the calls the extraction makes --------------------------------------

struct OpenCall {
    std::wstring path;
    DWORD access, share, disposition;
};

struct CallLog {
    std::vector<std::wstring> openedForWriting;
    std::vector<std::wstring> openedForReading;  // the checksum's opens
    std::vector<std::wstring> inspected;         // opens that only look at what stands there
    std::vector<OpenCall> opens;
    std::vector<std::wstring> attributesAsked;
    std::vector<std::wstring> deleted;
    std::vector<std::wstring> directoriesAsked;
    std::vector<std::wstring> directoriesMade;
    std::vector<DWORD> pieces;
    std::map<std::wstring, std::vector<DWORD>> piecesOf;  // by the path the file was opened at
    std::map<HANDLE, std::wstring> writing;
    std::vector<uint64_t> workAtWrite;  // the progress measure as each piece is written
    std::vector<std::wstring> trail;  // what each call asked of the disk, in order
};
static CallLog *callLog;

// The extraction writes from several threads: one call is logged at a time.
static SRWLOCK logLock = SRWLOCK_INIT;
struct LogTurn {
    LogTurn() { AcquireSRWLockExclusive(&logLock); }
    ~LogTurn() { ReleaseSRWLockExclusive(&logLock); }
};

static std::wstring openKind(DWORD access, DWORD disposition)
{
    if (access & GENERIC_WRITE)
        return disposition == CREATE_NEW ? L"create " : disposition == CREATE_ALWAYS ? L"replace " : L"write ? ";
    return (access & GENERIC_READ) ? L"read " : L"inspect ";
}

static HANDLE WINAPI loggedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile)
{
    LogTurn turn;
    if (access & GENERIC_WRITE)
        callLog->openedForWriting.push_back(path);
    else if (access & GENERIC_READ)
        callLog->openedForReading.push_back(path);
    else
        callLog->inspected.push_back(path);
    callLog->opens.push_back({path, access, share, disposition});
    callLog->trail.push_back(openKind(access, disposition) + path);
    HANDLE file = systemFileSystemCalls.createFile(path, access, share, security, disposition, flags, templateFile);
    if ((access & GENERIC_WRITE) && file != INVALID_HANDLE_VALUE)
        callLog->writing[file] = path;
    return file;
}

static BOOL WINAPI loggedCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    LogTurn turn;
    callLog->directoriesAsked.push_back(path);
    BOOL made = systemFileSystemCalls.createDirectory(path, security);
    if (made)
        callLog->directoriesMade.push_back(path);
    return made;
}

static BOOL WINAPI loggedWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    LogTurn turn;
    callLog->pieces.push_back(count);
    callLog->piecesOf[callLog->writing[file]].push_back(count);
    callLog->workAtWrite.push_back((uint64_t)unpackWorkDone);
    return systemFileSystemCalls.writeFile(file, bytes, count, written, overlapped);
}

static DWORD WINAPI loggedGetFileAttributes(LPCWSTR path)
{
    LogTurn turn;
    callLog->attributesAsked.push_back(path);
    callLog->trail.push_back(std::wstring(L"attributes ") + path);
    return systemFileSystemCalls.getFileAttributes(path);
}

static BOOL WINAPI loggedDeleteFile(LPCWSTR path)
{
    LogTurn turn;
    callLog->deleted.push_back(path);
    callLog->trail.push_back(std::wstring(L"delete ") + path);
    return systemFileSystemCalls.deleteFile(path);
}

static DWORD WINAPI loggedGetFinalPath(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags)
{
    LogTurn turn;
    callLog->trail.push_back(L"final path");
    return systemFileSystemCalls.getFinalPathNameByHandle(file, path, capacity, flags);
}

static void logFileCalls(CallLog &log)
{
    callLog = &log;
    fileSystemCalls.createFile = loggedCreateFile;
    fileSystemCalls.createDirectory = loggedCreateDirectory;
    fileSystemCalls.writeFile = loggedWriteFile;
    fileSystemCalls.getFileAttributes = loggedGetFileAttributes;
    fileSystemCalls.deleteFile = loggedDeleteFile;
    fileSystemCalls.getFinalPathNameByHandle = loggedGetFinalPath;
}

class Extraction : public testing::TestWithParam<bool> {
protected:
    CallLog calls;
    void SetUp() override
    {
        indexedPayloads = GetParam();
        logFileCalls(calls);
    }
    void TearDown() override
    {
        fileSystemCalls = systemFileSystemCalls;
        callLog = nullptr;
    }
};

static const DWORD checksumSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// While a file is compared others may read, write and delete it; while it is
// written they may only write it.
static void expectSharing(const CallLog &log)
{
    for (const OpenCall &open : log.opens) {
        SCOPED_TRACE(std::string(open.path.begin(), open.path.end()));
        if (open.access & GENERIC_WRITE) {
            EXPECT_EQ(open.access, (DWORD)GENERIC_WRITE);
            EXPECT_EQ(open.share, (DWORD)FILE_SHARE_WRITE);
        } else if (open.access & GENERIC_READ) {
            EXPECT_EQ(open.access, (DWORD)GENERIC_READ);
            EXPECT_EQ(open.share, checksumSharing);
            EXPECT_EQ(open.disposition, (DWORD)OPEN_EXISTING);
        } else {
            EXPECT_EQ(open.share, checksumSharing);
            EXPECT_EQ(open.disposition, (DWORD)OPEN_EXISTING);
        }
    }
}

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

TEST_P(Extraction, AFirstStartWritesEveryEntryMakingItsDirectoriesTopDown)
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
    expectSharing(calls);
    for (const OpenCall &open : calls.opens) {
        if (open.access & GENERIC_WRITE) {
            EXPECT_EQ(open.disposition, (DWORD)CREATE_NEW) << "nothing stood there, not even a link";
        }
    }
    EXPECT_EQ(calls.piecesOf[root + L"\\lib\\core.dll"], (std::vector<DWORD>{32768, 32768, 32768, 1696}));
}

// The progress window's measure: a start that writes every file and one that
// only compares them both end at the whole payload's work, and the work
// grows by each piece of contents, not only at the end of a file.
TEST_P(Extraction, TheWorkDoneReachesThePayloadsWholeWorkWhetherFilesAreWrittenOrFoundInPlace)
{
    std::wstring root = freshDirectory(L"work") + L"\\unpack";
    uint64_t contents = 0;
    for (const Entry &entry : application())
        contents += entry.contents.size();
    uint64_t whole = unpackWorkTotal(contents, application().size());
    for (const char *start : {"first", "second"}) {
        SCOPED_TRACE(start);
        extractInto(root, application());
        EXPECT_EQ(unpackWorkDone, whole);
    }
    std::vector<Entry> large = {{L"big.bin", std::string(3 * 32768 + 5, 'b')}};
    calls = CallLog();
    extractInto(freshDirectory(L"work-pieces") + L"\\unpack", large);
    EXPECT_EQ(calls.workAtWrite, (std::vector<uint64_t>{0, 32768, 65536, 98304}));
    EXPECT_EQ(unpackWorkDone, unpackWorkTotal(large[0].contents.size(), 1));
}

TEST_P(Extraction, ASecondStartWithNothingChangedWritesNothing)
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
    EXPECT_TRUE(calls.inspected.empty()) << "links are looked for only on the way to a write";
    EXPECT_TRUE(calls.attributesAsked.empty());
    expectSharing(calls);
    EXPECT_EQ(std::wstring(launchTarget), root + L"\\app.exe") << "also when the first entry is skipped";
    expectOnDisk(root, application());
    for (size_t index = 0; index < before.size(); index++)
        EXPECT_TRUE(timesOf(root + L"\\" + application()[index].name) == before[index]) << index;
}

TEST_P(Extraction, OnlyAChangedOrDeletedFileIsWrittenAgainWithAnyDeletedDirectory)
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
    const char *before;  // the file's contents before, or nullptr for none
    bool written;
};

// The CRC of empty contents is 0; our packer stores it as 1, other writers as
// 0. An existing empty file is present for either, a missing one is created.
TEST_P(Extraction, AnEmptyEntryIsPresentAsAnEmptyFileAndAMissingOneIsCreated)
{
    static const EmptyEntryCase cases[] = {
        {"stored 0, no file", 0, nullptr, true},
        {"stored 1, no file", 1, nullptr, true},
        {"stored 0, empty file", 0, "", false},
        {"stored 1, empty file", 1, "", false},
        {"stored 1, a file with contents", 1, "x", true},
    };
    int index = 0;
    for (const EmptyEntryCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"empty" + std::to_wstring(index++));
        CreateDirectoryW(root.c_str(), nullptr);
        if (c.before != nullptr)
            writeWhole(root + L"\\empty.txt", c.before);
        calls = CallLog();
        extractInto(root, {{L"empty.txt", "", true, c.storedChecksum}});
        EXPECT_EQ(calls.openedForWriting.size(), c.written ? 1u : 0u);
        EXPECT_TRUE(calls.pieces.empty()) << "no write call for empty contents";
        EXPECT_EQ(readWhole(root + L"\\empty.txt"), "");
    }
}

// Four bytes that, after `prefix`, bring the CRC to `wanted`: the CRC is
// affine in those 32 bits, so the system over GF(2) is solved by elimination.
static std::string contentsWithCrc(const std::string &prefix, uint32_t wanted)
{
    auto crcWith = [&](uint32_t tail) {
        std::string bytes = prefix;
        putLittleEndian(bytes, tail, 4);
        return crcOf(bytes);
    };
    uint32_t offset = crcWith(0) ^ wanted;
    uint32_t columns[32];
    for (int bit = 0; bit < 32; bit++)
        columns[bit] = crcWith(1u << bit) ^ crcWith(0);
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

TEST_P(Extraction, AFileWithTheSameCrcButAnotherSizeIsWrittenAgain)
{
    std::wstring root = freshDirectory(L"same-crc");
    extractInto(root, application());
    std::string contents = application()[4].contents;
    std::string longer = contentsWithCrc(contents, crcOf(contents));
    ASSERT_EQ(crcOf(longer), crcOf(contents));
    writeWhole(root + L"\\readme.txt", longer);

    calls = CallLog();
    extractInto(root, application());
    EXPECT_EQ(calls.openedForWriting, (std::vector<std::wstring>{root + L"\\readme.txt"}));
    expectOnDisk(root, application());
}

TEST_P(Extraction, AnUnpackDirectoryEndingInABackslashGivesTwoBackslashesInTheTargets)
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

static std::vector<std::wstring> *checkedPaths;
static HANDLE WINAPI presentEmptyFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    checkedPaths->push_back(path);
    return (HANDLE)0x4444;
}
static BOOL WINAPI emptySize(HANDLE, PLARGE_INTEGER size)
{
    size->QuadPart = 0;
    return TRUE;
}
static BOOL WINAPI closeNothing(HANDLE)
{
    return TRUE;
}

// The disk here stands in the file calls: an empty entry whose empty file is
// present is skipped, which lets these paths be as long as the bound.
TEST_P(Extraction, TargetPathsAndNamesUpToTheirBoundsAreAccepted)
{
    std::wstring name = longestName();
    ASSERT_EQ(name.size(), 1023u);
    std::wstring directory = L"C:\\" + std::wstring(4095 - 1 - 1023 - 3, L'd');
    std::vector<std::wstring> checked;
    checkedPaths = &checked;
    fileSystemCalls.createFile = presentEmptyFile;
    fileSystemCalls.getFileSizeEx = emptySize;
    fileSystemCalls.closeHandle = closeNothing;
    extractInto(directory, {{name, "", true, 0}});
    EXPECT_EQ(checked, (std::vector<std::wstring>{L"\\\\?\\" + directory + L"\\" + name}));
    EXPECT_EQ(wcslen(launchTarget), 4095u);
    EXPECT_EQ(std::wstring(launchTarget), directory + L"\\" + name);
    EXPECT_TRUE(calls.openedForWriting.empty());
}

// ---- what a write asks of the disk ----------------------------------------

// A directory the run made holds nothing older than the run, so a first
// start neither compares nor inspects a file it writes there: one create
// per file. Only the first file, whose open for the checksum finds no
// unpack directory yet, is looked for.
TEST_P(Extraction, AFirstStartCreatesEachFileWithOneCallOnceTheUnpackDirectoryIsMade)
{
    std::wstring root = freshDirectory(L"first-calls") + L"\\unpack";
    extractInto(root, application());
    std::vector<std::wstring> expected = {L"read " + root + L"\\" + application()[0].name};
    for (const Entry &entry : application())
        expected.push_back(L"create " + root + L"\\" + entry.name);
    EXPECT_EQ(calls.trail, expected);
    expectOnDisk(root, application());
}

// A name given twice lands on one file in a directory the run made, as it
// did when each file was compared first: the last contents stay, and the
// second create finds the first file and writes over it.
TEST_P(Extraction, ANameGivenTwiceInADirectoryTheRunMadeEndsWithItsLastContents)
{
    const struct {
        const char *what;
        std::wstring first, second;
        std::string firstContents, secondContents;
    } cases[] = {
        {"the same name, other contents", L"lib\\a.txt", L"lib\\a.txt", "one", "two, longer"},
        {"the same name and contents", L"lib\\a.txt", L"lib\\a.txt", "same", "same"},
        {"another letter case", L"lib\\a.txt", L"LIB\\A.TXT", "a longer one", "two"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"twice-" + std::to_wstring(n++));
        calls = CallLog();
        extractInto(root, {{L"app.exe", "MZ"}, {c.first, c.firstContents}, {c.second, c.secondContents}});
        EXPECT_EQ(readWhole(root + L"\\" + c.first), c.secondContents);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((root + L"\\lib\\*.txt").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(FindNextFileW(search, &found)) << "one file";
        FindClose(search);
        EXPECT_EQ(calls.openedForReading.size(), 1u) << "only the first entry, before the unpack directory, is compared";
    }
}

// The writer thread held back until the decoding thread first waits for it,
// as on a loaded machine where the writer is slow to run: until then every
// piece passed stays in the ring. The pieces written when a file is replaced
// show what had reached the disk by then.
struct HeldWriter {
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD decodingThread = GetCurrentThreadId();
    std::vector<size_t> piecesAtReplace;
    ~HeldWriter() { CloseHandle(gate); }
};
static HeldWriter *heldWriter;

static BOOL WINAPI heldBackWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (GetCurrentThreadId() != heldWriter->decodingThread)
        WaitForSingleObject(heldWriter->gate, INFINITE);
    return loggedWriteFile(file, bytes, count, written, overlapped);
}

static BOOL WINAPI releasingWait(CONDITION_VARIABLE *variable, SRWLOCK *lock, DWORD milliseconds, DWORD flags)
{
    if (GetCurrentThreadId() == heldWriter->decodingThread)
        SetEvent(heldWriter->gate);
    return systemWriteRingCalls.sleepConditionVariableSRW(variable, lock, milliseconds, flags);
}

static HANDLE WINAPI replaceNotingPieces(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & GENERIC_WRITE) && disposition == CREATE_ALWAYS)
        heldWriter->piecesAtReplace.push_back(callLog->pieces.size());
    return loggedCreateFile(path, access, share, security, disposition, flags, templateFile);
}

// The second create of a name given twice finds the first file while its
// contents may still wait in the ring; it replaces the file only once they
// are written, or they would land after the cut, under the second contents.
TEST_P(Extraction, ANameGivenTwiceIsReplacedOnlyOnceTheFirstFilesContentsAreWritten)
{
    const struct {
        const char *what;
        std::wstring second;
        std::string firstContents, secondContents;
    } cases[] = {
        {"shorter contents", L"lib\\a.txt", "a longer one", "two"},
        {"longer contents", L"lib\\a.txt", "one", "two, longer"},
        {"another letter case", L"LIB\\A.TXT", "a longer one", "two"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"twice-held-" + std::to_wstring(n++));
        HeldWriter held;
        heldWriter = &held;
        calls = CallLog();
        fileSystemCalls.writeFile = heldBackWrite;
        fileSystemCalls.createFile = replaceNotingPieces;
        writeRingCalls.sleepConditionVariableSRW = releasingWait;
        extractInto(root, {{L"app.exe", "MZ"}, {L"lib\\a.txt", c.firstContents}, {c.second, c.secondContents}});
        writeRingCalls = systemWriteRingCalls;
        heldWriter = nullptr;
        EXPECT_EQ(held.piecesAtReplace, std::vector<size_t>{2}) << "app.exe's piece and the first file's";
        EXPECT_EQ(readWhole(root + L"\\lib\\a.txt"), c.secondContents);
    }
}

// A start that keeps its version in use makes the unpack directory before it
// holds the unpack lock, and another launcher of the same version may fill it
// while this one waits. Once the lock disowns the directories made so far,
// each file found there is compared, and one that matches (the other
// launcher's child may be running it) is neither created nor written over.
TEST_P(Extraction, FilesInADirectoryMadeBeforeTheLockAreComparedAndKeptWhenTheyMatch)
{
    std::wstring root = freshDirectory(L"made-before-the-lock") + L"\\unpack";
    knownDirectoryCount = 0;
    ensureParentDirectories((root + L"\\.onefile-in-use").c_str());
    ASSERT_TRUE(liesInDirectoryMadeThisRun(root.c_str()));
    std::vector<Entry> entries = {application()[0], application()[4]};
    for (const Entry &entry : entries)
        writeWhole(root + L"\\" + entry.name, entry.contents);
    disownDirectoriesMadeSoFar();
    calls = CallLog();
    extractPayloadInto(root, payloadOf(entries), true);
    EXPECT_EQ(calls.openedForReading,
              (std::vector<std::wstring>{root + L"\\" + entries[0].name, root + L"\\" + entries[1].name}));
    EXPECT_EQ(calls.openedForWriting, std::vector<std::wstring>());
    expectOnDisk(root, entries);
}

// A call as the trail shows it, with % standing for the unpack directory.
static std::wstring below(const std::wstring &root, const std::wstring &call)
{
    size_t mark = call.find(L'%');
    return mark == std::wstring::npos ? call : call.substr(0, mark) + root + call.substr(mark + 1);
}

// Into directories that were there before the start, each level is proven
// in place once: its final path is asked for only at the first file below
// it, and a level above one proven counts as proven. A missing file there
// still has its place inspected (a link to a missing file looks missing to
// an open on Windows); in a directory the run made, it does not, and a
// file below one is not even compared.
TEST_P(Extraction, ADirectoryIsProvenInPlaceOncePerRunAndADirectoryTheRunMadeNever)
{
    const struct {
        std::wstring name;
        std::vector<std::wstring> calls;  // after the checksum's open, if there is one
        bool compared = true;
    } writes[] = {
        {L"app.exe", {L"attributes %\\app.exe", L"create %\\app.exe"}},
        {L"lib\\a.dll",
         {L"attributes %\\lib", L"inspect %", L"final path", L"inspect %\\lib", L"final path",
          L"attributes %\\lib\\a.dll", L"create %\\lib\\a.dll"}},
        {L"lib\\b.dll", {L"attributes %\\lib\\b.dll", L"create %\\lib\\b.dll"}},
        {L"lib\\sub\\c.dll",
         {L"attributes %\\lib\\sub", L"inspect %\\lib\\sub", L"final path", L"attributes %\\lib\\sub\\c.dll",
          L"create %\\lib\\sub\\c.dll"}},
        {L"lib\\d.dll", {L"attributes %\\lib\\d.dll", L"create %\\lib\\d.dll"}},
        {L"new\\e.txt", {L"attributes %\\new", L"create %\\new\\e.txt"}},
        {L"new\\deeper\\f.txt", {L"create %\\new\\deeper\\f.txt"}, false},
    };
    std::vector<Entry> entries;
    for (const auto &write : writes)
        entries.push_back({write.name, "contents of " + std::string(write.name.begin(), write.name.end())});
    std::wstring root = freshDirectory(L"proven-once");
    extractInto(root, entries);
    for (const Entry &entry : entries)
        ASSERT_TRUE(DeleteFileW((root + L"\\" + entry.name).c_str()));
    ASSERT_TRUE(RemoveDirectoryW((root + L"\\new\\deeper").c_str()) && RemoveDirectoryW((root + L"\\new").c_str()));

    calls = CallLog();
    extractInto(root, entries);
    // An indexed payload's files are all compared before the first write.
    std::vector<std::wstring> expected;
    for (const auto &write : writes)
        if (indexedPayloads)
            expected.push_back(L"read " + root + L"\\" + write.name);
    for (const auto &write : writes) {
        if (write.compared && !indexedPayloads)
            expected.push_back(L"read " + root + L"\\" + write.name);
        for (const std::wstring &call : write.calls)
            expected.push_back(below(root, call));
    }
    EXPECT_EQ(calls.trail, expected);
    expectOnDisk(root, entries);
}

// Something appears at a file's place between the checksum's open, which
// found nothing, and the create (another program, or a hand-made payload that
// names one file twice in one run): the create fails with ERROR_FILE_EXISTS,
// and the place is prepared and opened as any file already there.
struct Appearing {
    bool real;  // a file really appears; else only the create says so
    int pending = 1;
};
static Appearing *appearing;

static HANDLE WINAPI appearingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & GENERIC_WRITE) && disposition == CREATE_NEW && appearing->pending > 0) {
        appearing->pending--;
        if (!appearing->real) {
            callLog->trail.push_back(openKind(access, disposition) + path);
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        writeWhole(path, "the file that appeared, longer than the entry");
    }
    return loggedCreateFile(path, access, share, security, disposition, flags, templateFile);
}

TEST_P(Extraction, AFileThatAppearsBeforeItsCreateIsPreparedAndWrittenAsAnyFileThere)
{
    struct {
        const char *what;
        bool real;
        std::vector<std::wstring> after;  // the calls after the failed create, % for the unpack directory
    } cases[] = {
        {"a real file",
         true,
         {L"attributes %\\x.dll", L"inspect %", L"final path", L"inspect %\\x.dll", L"final path",
          L"inspect %\\x.dll", L"replace %\\x.dll"}},
        {"only the create's word", false, {L"attributes %\\x.dll", L"create %\\x.dll"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"appearing-" + std::to_wstring(c.real));
        Appearing appears{c.real};
        appearing = &appears;
        calls = CallLog();
        fileSystemCalls.createFile = appearingCreateFile;
        extractInto(root, {{L"x.dll", "the entry"}});
        std::vector<std::wstring> expected = {L"read " + root + L"\\x.dll", L"create " + root + L"\\x.dll"};
        for (const std::wstring &call : c.after)
            expected.push_back(below(root, call));
        EXPECT_EQ(calls.trail, expected);
        EXPECT_EQ(readWhole(root + L"\\x.dll"), "the entry");
    }
}

// ---- fileChecksum -----------------------------------------------------------

TEST(FileChecksum, GivesTheCrcOfAFileOfTheEntrysSizeOneForACrcOfZeroAndZeroOtherwise)
{
    std::wstring root = freshDirectory(L"checksum");
    CreateDirectoryW(root.c_str(), nullptr);
    std::string zeroCrc = contentsWithCrc("some contents", 0);
    ASSERT_EQ(crcOf(zeroCrc), 0u);
    std::string large = patterned(300000, 7);
    writeWhole(root + L"\\empty", "");
    writeWhole(root + L"\\zero-crc", zeroCrc);
    writeWhole(root + L"\\large", large);
    CreateDirectoryW((root + L"\\directory").c_str(), nullptr);

    struct {
        const char *what;
        std::wstring path;
        uint64_t size;
        uint32_t expected;
    } cases[] = {
        {"empty file", root + L"\\empty", 0, 1},
        {"empty file, entry of one byte", root + L"\\empty", 1, 0},
        {"missing file", root + L"\\missing", 0, 0},
        {"missing directory", root + L"\\missing\\file", 0, 0},
        {"a directory", root + L"\\directory", 0, 0},
        {"contents with a CRC of 0", root + L"\\zero-crc", zeroCrc.size(), 1},
        {"large file", root + L"\\large", large.size(), crcOf(large)},
        {"large file, entry one byte shorter", root + L"\\large", large.size() - 1, 0},
        {"large file, entry one byte longer", root + L"\\large", large.size() + 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileChecksum(c.path.c_str(), c.size), c.expected);
    }
}

TEST(FileChecksum, StoredChecksumsOfZeroAndOneBothStandForACrcOfZero)
{
    EXPECT_EQ(comparableChecksum(0), 1u);
    EXPECT_EQ(comparableChecksum(1), 1u);
    EXPECT_EQ(comparableChecksum(0x1234), 0x1234u);
}

// Each failing step gives 0 and releases what the earlier steps took.
struct ChecksumFault {
    const char *what;
    std::vector<std::string> calls;
    uint32_t result;
};

static std::vector<std::string> *checksumCalls;
static const char *failingCall;
static const HANDLE fakeFile = (HANDLE)0x1111;
static const char fakeContents[] = "abc";
static LONGLONG fakeSize = 3;
static size_t fakeReadAt;

static bool failsHere(const char *call)
{
    checksumCalls->push_back(call);
    return strcmp(call, failingCall) == 0;
}

static HANDLE WINAPI faultyCreateFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    return failsHere("open") ? INVALID_HANDLE_VALUE : fakeFile;
}
static BOOL WINAPI faultySize(HANDLE, PLARGE_INTEGER size)
{
    size->QuadPart = fakeSize;
    return !failsHere("size");
}
// Gives the three bytes, then the end of the file.
static BOOL WINAPI faultyRead(HANDLE, LPVOID bytes, DWORD count, LPDWORD read, LPOVERLAPPED)
{
    if (failsHere("read"))
        return FALSE;
    size_t left = sizeof fakeContents - 1 - fakeReadAt;
    *read = (DWORD)(count < left ? count : left);
    memcpy(bytes, fakeContents + fakeReadAt, *read);
    fakeReadAt += *read;
    return TRUE;
}
static BOOL WINAPI loggedClose(HANDLE handle)
{
    checksumCalls->push_back(handle == fakeFile ? "close file" : "close ?");
    return TRUE;
}

static void fakeChecksumCalls(std::vector<std::string> &calls, const char *failing, LONGLONG size)
{
    checksumCalls = &calls;
    failingCall = failing;
    fakeSize = size;
    fakeReadAt = 0;
    fileSystemCalls.createFile = faultyCreateFile;
    fileSystemCalls.getFileSizeEx = faultySize;
    fileSystemCalls.readFile = faultyRead;
    fileSystemCalls.closeHandle = loggedClose;
}

TEST(FileChecksum, EveryStepThatFailsGivesZeroAndReleasesWhatWasTaken)
{
    const uint32_t abc = crcOf("abc");
    const ChecksumFault cases[] = {
        {"open", {"open"}, 0},
        {"size", {"open", "size", "close file"}, 0},
        {"read", {"open", "size", "read", "close file"}, 0},
        // The second read finds the end: nothing came after the size read.
        {"none", {"open", "size", "read", "read", "close file"}, abc},
    };
    for (const ChecksumFault &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        fakeChecksumCalls(calls, c.what, 3);
        uint32_t result = fileChecksum(L"C:\\any", 3);
        fileSystemCalls = systemFileSystemCalls;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

// Only a name that is not there says so: a file that is there but does not
// match, or cannot be read, is something to look at before it is replaced.
TEST(FileChecksum, SaysNothingIsThereOnlyForAMissingName)
{
    std::wstring root = freshDirectory(L"nothing-there");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    writeWhole(root + L"\\file", "abc");
    writeWhole(root + L"\\held", "abc");
    HANDLE held = CreateFileW((root + L"\\held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const struct {
        const char *what;
        std::wstring path;
        uint64_t size;
        bool nothing;
        uint32_t result;
    } cases[] = {
        {"a missing file", root + L"\\missing", 3, true, 0},
        {"a missing directory on the way", root + L"\\gone\\file", 3, true, 0},
        {"a file of another size", root + L"\\file", 4, false, 0},
        {"a file held without read sharing", root + L"\\held", 3, false, 0},
        {"a directory", root, 3, false, 0},
        {"a matching file", root + L"\\file", 3, false, crcOf("abc")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool nothing = !c.nothing;
        EXPECT_EQ(fileChecksum(c.path.c_str(), c.size, &nothing), c.result);
        EXPECT_EQ(nothing, c.nothing);
    }
    CloseHandle(held);
}

// Only the low 32 bits of a size of 4 GiB and more once counted, so such a
// file matched an entry of those low bits and was rewritten at every start.
TEST(FileChecksum, TheWholeSixtyFourBitSizeIsCompared)
{
    const LONGLONG large = 0x100000003LL;
    std::vector<std::string> calls;
    fakeChecksumCalls(calls, "none", large);
    uint32_t shortEntry = fileChecksum(L"C:\\any", 3);
    std::vector<std::string> shortCalls = calls;
    calls.clear();
    fakeReadAt = 0;
    uint32_t wholeEntry = fileChecksum(L"C:\\any", (uint64_t)large);
    fileSystemCalls = systemFileSystemCalls;
    EXPECT_EQ(shortEntry, 0u);
    EXPECT_EQ(shortCalls, (std::vector<std::string>{"open", "size", "close file"})) << "nothing read for another size";
    EXPECT_EQ(wholeEntry, 0u) << "three bytes are not 4 GiB and three";
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "size", "read", "read", "close file"}));
}

static LONGLONG claimedSize;
static BOOL WINAPI claimedFileSize(HANDLE, PLARGE_INTEGER size)
{
    size->QuadPart = claimedSize;
    return TRUE;
}

// The size is read before the contents; a file that shrinks in between
// gives fewer bytes than its size said.
TEST(FileChecksum, AFileThatShrankAfterItsSizeWasReadIsNotPresent)
{
    std::wstring root = freshDirectory(L"shrunk");
    CreateDirectoryW(root.c_str(), nullptr);
    writeWhole(root + L"\\file", patterned(100, 3));
    for (LONGLONG claimed : {101LL, 5000LL, 100000LL}) {
        SCOPED_TRACE(claimed);
        claimedSize = claimed;
        fileSystemCalls.getFileSizeEx = claimedFileSize;
        uint32_t result = fileChecksum((root + L"\\file").c_str(), (uint64_t)claimed);
        fileSystemCalls = systemFileSystemCalls;
        EXPECT_EQ(result, 0u);
    }
}

// ---- reads that fail or find more ------------------------------------------

// What a file on a share, a removed stick or a cloud placeholder gives: a
// read that fails part of the way. And a file that grew after its size was
// read: its first bytes may be the entry's, but it is not.
static int readsBeforeFailure;
static BOOL WINAPI failingLaterRead(HANDLE file, LPVOID bytes, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (readsBeforeFailure-- == 0) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return FALSE;
    }
    return systemFileSystemCalls.readFile(file, bytes, count, read, overlapped);
}

TEST(FileChecksum, AReadThatFailsOrAFileThatGrewIsNotPresent)
{
    std::wstring root = freshDirectory(L"failing-read");
    CreateDirectoryW(root.c_str(), nullptr);
    std::string contents = patterned(200000, 4);
    std::wstring path = root + L"\\file";
    writeWhole(path, contents);
    ASSERT_EQ(fileChecksum(path.c_str(), contents.size()), crcOf(contents));
    for (int before : {0, 1, 3}) {
        SCOPED_TRACE(before);
        readsBeforeFailure = before;
        fileSystemCalls.readFile = failingLaterRead;
        uint32_t result = fileChecksum(path.c_str(), contents.size());
        fileSystemCalls = systemFileSystemCalls;
        EXPECT_EQ(result, 0u);
    }
    claimedSize = 100000;
    fileSystemCalls.getFileSizeEx = claimedFileSize;
    uint32_t grown = fileChecksum(path.c_str(), 100000);
    fileSystemCalls = systemFileSystemCalls;
    EXPECT_EQ(grown, 0u) << "the bytes after the size read are seen";
    EXPECT_EQ(fileChecksum(path.c_str(), contents.size()), crcOf(contents)) << "and the next file is read as before";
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

// Ends the process with the code of an exception that no handler took, where
// Wine would otherwise start its debugger.
static LONG WINAPI exitWithExceptionCode(EXCEPTION_POINTERS *pointers)
{
    ExitProcess(pointers->ExceptionRecord->ExceptionCode);
}

// After a guarded read, a fault elsewhere still reaches the last handler.
SCENARIO(faultOutsideTheView)
{
    SetUnhandledExceptionFilter(exitWithExceptionCode);
    std::wstring path = scenarioDirectory() + L"\\file";
    CreateDirectoryW(scenarioDirectory().c_str(), nullptr);
    writeWhole(path, "abc");
    if (fileChecksum(path.c_str(), 3) != crcOf("abc"))
        exit(5);
    static volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

SCENARIO(extractApplication)
{
    extractInto(scenarioDirectory(), application());
}

SCENARIO(extractWithAWrongChecksum)
{
    extractInto(scenarioDirectory(), {{L"app.exe", "MZ", false, 0}, {L"lib\\x.dll", "x", true, 0x1234}});
}

SCENARIO(extractNothing)
{
    extractInto(scenarioDirectory(), {});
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

// The writes happen on another thread than the decoding, and take their
// time: the decoding is far ahead when a write fails or when it fails itself.
static volatile LONG writesSeen;

static BOOL WINAPI slowWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    Sleep(100);
    return systemFileSystemCalls.writeFile(file, bytes, count, written, overlapped);
}

static BOOL WINAPI slowSecondWriteFails(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                                        LPOVERLAPPED overlapped)
{
    if (InterlockedIncrement(&writesSeen) != 2)
        return systemFileSystemCalls.writeFile(file, bytes, count, written, overlapped);
    Sleep(300);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

SCENARIO(extractSlowlyWithoutEndMarker)
{
    fileSystemCalls.writeFile = slowWrite;
    extractInto(scenarioDirectory(), application(), false);
}

SCENARIO(extractOntoADiskThatFillsSlowlyWithoutEndMarker)
{
    fileSystemCalls.writeFile = slowSecondWriteFails;
    extractInto(scenarioDirectory(), application(), false);
}

SCENARIO(extractSlowlyUpToADirectoryInTheWay)
{
    std::wstring root = scenarioDirectory();
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\readme.txt").c_str(), nullptr);
    fileSystemCalls.writeFile = slowWrite;
    extractInto(root, application());
}

SCENARIO(extractTargetPathOverTheBound)
{
    std::wstring directory = L"C:\\" + std::wstring(4096 - 1 - 1023 - 3, L'd');
    extractInto(directory, {{longestName(), "", true, 0}});
}

// A name longer than the build step writes: as the launch target; after a
// file, made of components that would each be sound; running on past the
// bound to the stream's end without a terminator.
SCENARIO(extractANameOverTheBoundFirst)
{
    extractInto(scenarioDirectory(), {{std::wstring(1024, L'n'), "never"}, {L"after.txt", "never"}});
}

SCENARIO(extractANameOverTheBoundAfterAFile)
{
    std::wstring name = longestName() + L"x";
    extractInto(scenarioDirectory(), {{L"app.exe", "MZ"}, {name, "never"}, {L"after.txt", "never"}});
}

SCENARIO(extractANameOverTheBoundToTheStreamsEnd)
{
    std::string stream = entryStream({{L"app.exe", "MZ"}}, false);
    for (int unit = 0; unit < 3000; unit++)
        putLittleEndian(stream, L'n', 2);
    extractPayloadInto(scenarioDirectory(), frameAndTrailer(stream));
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

// Contents written that their stored CRC-32 does not fit are from a damaged
// or foreign payload: the start ends once the file holds them, and the
// entries after it are not reached. An empty one has nothing to start.
TEST(ExtractionEnd, ContentsThatDoNotFitTheirChecksumAndAnEmptyPayloadEndTheStart)
{
    std::wstring root = freshDirectory(L"wrong-checksum");
    ScenarioResult wrong = runIn(root, "extractWithAWrongChecksum");
    EXPECT_EQ(wrong.exitCode, 2u);
    EXPECT_EQ(wrong.out, "");
    char line[128];
    snprintf(line, sizeof line, "Error, entry 'lib\\x.dll': the contents' CRC-32 is %08lx, the stored one 00001234.\r\n",
             (unsigned long)crcOf("x"));
    EXPECT_EQ(wrong.err, line);
    EXPECT_EQ(readWhole(root + L"\\lib\\x.dll"), "x");

    ScenarioResult nothing = runIn(freshDirectory(L"nothing"), "extractNothing");
    EXPECT_EQ(nothing.exitCode, 2u);
    EXPECT_EQ(nothing.out, "Error, the payload holds no entry, so no program to launch.\r\n");
    EXPECT_EQ(nothing.err, "");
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

TEST(ExtractionEnd, AFileWhereADirectoryShouldBeStopsTheStartNamingIt)
{
    std::wstring root = freshDirectory(L"file-in-the-way");
    CreateDirectoryW(root.c_str(), nullptr);
    writeWhole(root + L"\\lib", "not a directory");
    ScenarioResult result = runIn(root, "extractApplication");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.err, "Error, refusing to unpack through '" + narrow(root) + "\\lib', which is not a directory.\r\n");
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

// Whichever thread finds a failure, the one reported is the one a start on
// one thread would have found first: a write that fails before the decoding
// reaches its own failure is the line, and a failure of the decoding or of
// an open comes only once every file before it is wholly written.
TEST(ExtractionEnd, OfTwoFailuresTheOneEarlierInThePayloadIsReportedAlone)
{
    const std::string diskFull =
        "Error, couldn't unpack file to target path. ([Error 112] " + systemText(ERROR_DISK_FULL) + ")\r\n";
    const struct {
        const char *scenario;
        std::string out, err;
        size_t wholeFiles;  // of application(), from the first on
    } cases[] = {
        {"extractSlowlyWithoutEndMarker", "Error, couldn't decode attached data.\r\n", "", 5},
        {"extractOntoADiskThatFillsSlowlyWithoutEndMarker", "", diskFull, 0},
        {"extractSlowlyUpToADirectoryInTheWay", "", "", 4},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        std::wstring root = freshDirectory(L"two-failures-" + std::to_wstring(n++));
        ScenarioResult result = runIn(root, c.scenario);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, c.out);
        if (c.wholeFiles == 4)
            EXPECT_EQ(result.err, "Error, cannot write '" + narrow(root) + "\\readme.txt': a directory stands there.\r\n");
        else
            EXPECT_EQ(result.err, c.err);
        std::vector<Entry> all = application();
        for (size_t index = 0; index < c.wholeFiles; index++)
            EXPECT_TRUE(readWhole(root + L"\\" + all[index].name) == all[index].contents)
                << narrow(all[index].name) << " is not whole";
    }
}

// A file outside a directory the start made is compared only once the
// writes before it have ended: a name given twice in a directory that was
// there is compared with what the first entry wrote, even while that write
// is slow, and ends with the last contents as on one thread. (The first
// entry's open has emptied the file, which the second, empty, would match.)
TEST_P(Extraction, AFileIsComparedOnlyAfterTheWritesBeforeItHaveEnded)
{
    std::wstring root = freshDirectory(L"compared-after");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    writeWhole(root + L"\\a.txt", "old");
    fileSystemCalls.writeFile = slowWrite;
    extractInto(root, {{L"app.exe", "MZ"}, {L"a.txt", "new"}, {L"a.txt", ""}});
    EXPECT_EQ(readWhole(root + L"\\a.txt"), "");
}

// Which threads the writes ran on; the ring is made once per process, so
// each case runs in a process of its own.
static volatile LONG writesOnThisThread, writesElsewhere;
static DWORD decodingThread;

static BOOL WINAPI countedWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    InterlockedIncrement(GetCurrentThreadId() == decodingThread ? &writesOnThisThread : &writesElsewhere);
    return systemFileSystemCalls.writeFile(file, bytes, count, written, overlapped);
}

static HANDLE WINAPI noThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

static LPVOID WINAPI noMemory(LPVOID, SIZE_T, DWORD, DWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// Exits 0 when every write ran on the expected side, 5 otherwise.
static void extractCountingThreads(bool onThisThread)
{
    decodingThread = GetCurrentThreadId();
    fileSystemCalls.writeFile = countedWrite;
    extractInto(scenarioDirectory(), application());
    bool expected = onThisThread ? writesElsewhere == 0 && writesOnThisThread > 0
                                 : writesOnThisThread == 0 && writesElsewhere > 0;
    exit(expected ? 0 : 5);
}

SCENARIO(extractWithTheRing)
{
    extractCountingThreads(false);
}

SCENARIO(extractWithoutAThreadForTheRing)
{
    writeRingCalls.createThread = noThread;
    extractCountingThreads(true);
}

SCENARIO(extractWithoutMemoryForTheRing)
{
    writeRingCalls.virtualAlloc = noMemory;
    extractCountingThreads(true);
}

static volatile LONG ringAllocations;

static LPVOID WINAPI countedAllocation(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    InterlockedIncrement(&ringAllocations);
    return systemWriteRingCalls.virtualAlloc(address, size, type, protect);
}

// Exits 0 when the start took no memory for the ring, 5 otherwise.
SCENARIO(extractCountingTheRingsMemory)
{
    writeRingCalls.virtualAlloc = countedAllocation;
    extractInto(scenarioDirectory(), application());
    exit(ringAllocations == 0 ? 0 : 5);
}

// A start that cannot have the ring's memory or its thread writes every
// file on its own thread, with the same result; one that writes nothing
// takes no memory for the ring.
TEST(ExtractionEnd, WithoutTheRingOrItsThreadEveryFileIsWrittenOnTheDecodingThread)
{
    int n = 0;
    std::wstring unpacked;
    for (const char *scenario :
         {"extractWithTheRing", "extractWithoutAThreadForTheRing", "extractWithoutMemoryForTheRing"}) {
        SCOPED_TRACE(scenario);
        std::wstring root = freshDirectory(L"ring-" + std::to_wstring(n++));
        unpacked = root;
        ScenarioResult result = runIn(root, scenario);
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "");
        std::vector<Entry> all = application();
        for (const Entry &entry : all)
            EXPECT_TRUE(readWhole(root + L"\\" + entry.name) == entry.contents) << narrow(entry.name);
    }
    ScenarioResult warm = runIn(unpacked, "extractCountingTheRingsMemory");
    EXPECT_EQ(warm.exitCode, 0u) << "a start that writes nothing makes no ring";
}

// The build step's review of the unpack spec keeps a launcher from a target
// path over the bound; meeting one is a broken limit.
TEST(ExtractionEnd, ATargetPathOverItsBoundAborts)
{
    ScenarioResult result = runScenario("extractTargetPathOverTheBound");
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.out + result.err, "");
}

// A name longer than the name buffer is no limit the build step could meet
// but a payload that is not ours: damage, found before any of the entry or
// what follows it is written.
TEST(ExtractionEnd, ANameOverItsBoundIsDamageAndNothingOfItIsWritten)
{
    const struct {
        const char *scenario;
        std::vector<std::wstring> written;
    } cases[] = {
        {"extractANameOverTheBoundFirst", {}},
        {"extractANameOverTheBoundAfterAFile", {L"app.exe"}},
        {"extractANameOverTheBoundToTheStreamsEnd", {L"app.exe"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        std::wstring root = freshDirectory(L"name-over-the-bound-" + std::to_wstring(n++));
        ScenarioResult result = runIn(root, c.scenario);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
        EXPECT_EQ(result.err, "");
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &data);
        for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &data))
            if (data.cFileName[0] != L'.')
                found.push_back(data.cFileName);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        EXPECT_EQ(found, c.written);
    }
}

TEST(ExtractionEnd, OnlyAFaultInsideTheViewBeingReadIsCaught)
{
    ScenarioResult result = runIn(freshDirectory(L"fault-outside"), "faultOutsideTheView");
    EXPECT_EQ(result.exitCode, (DWORD)EXCEPTION_ACCESS_VIOLATION);
}

// ---- what stands where a file is written ------------------------------------

// A scanner or another process holding the file makes the open fail for a
// while; `failures` opens for writing fail with `code`, later ones go to the
// system.
struct HeldOpen {
    HeldOpen(DWORD failingCode, int failingOpens) : code(failingCode), failures(failingOpens) {}
    DWORD code;
    int failures;
    int attempts = 0;
    std::vector<DWORD> sleeps;
};
static HeldOpen *heldOpen;

static HANDLE WINAPI heldCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & GENERIC_WRITE) && heldOpen->attempts++ < heldOpen->failures) {
        SetLastError(heldOpen->code);
        return INVALID_HANDLE_VALUE;
    }
    return loggedCreateFile(path, access, share, security, disposition, flags, templateFile);
}

static VOID WINAPI recordedSleep(DWORD milliseconds)
{
    heldOpen->sleeps.push_back(milliseconds);
}

static void holdOpens(HeldOpen &hold)
{
    heldOpen = &hold;
    fileSystemCalls.createFile = heldCreateFile;
    fileSystemCalls.sleep = recordedSleep;
}

TEST_P(Extraction, AnOpenRefusedWhileAnotherProcessHoldsTheFileIsTriedAgain)
{
    for (DWORD code : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_USER_MAPPED_FILE}) {
        SCOPED_TRACE(code);
        std::wstring root = freshDirectory(L"held-briefly-" + std::to_wstring(code));
        HeldOpen hold{code, 3};
        holdOpens(hold);
        extractInto(root, {{L"app.exe", "MZ"}});
        EXPECT_EQ(hold.attempts, 4);
        EXPECT_EQ(hold.sleeps.size(), 3u);
        EXPECT_EQ(readWhole(root + L"\\app.exe"), "MZ");
    }
}

SCENARIO(extractWhileHeld)
{
    static HeldOpen hold{(DWORD)atoi(getenv("ONEFILE_HELD_CODE")), 1000};
    CallLog log;
    logFileCalls(log);
    holdOpens(hold);
    extractInto(scenarioDirectory(), {{L"app.exe", "MZ"}});
}

static ScenarioResult extractWhileHeld(const std::wstring &root, DWORD code)
{
    SetEnvironmentVariableW(L"ONEFILE_HELD_CODE", std::to_wstring(code).c_str());
    ScenarioResult result = runIn(root, "extractWhileHeld");
    SetEnvironmentVariableW(L"ONEFILE_HELD_CODE", nullptr);
    return result;
}

static std::string systemText(DWORD code);

// The system's texts for the antivirus errors, which Wine lacks.
static std::string antivirusText(DWORD code)
{
    std::string text = systemText(code);
    if (!text.empty())
        return text;
    return code == 225 ? "Operation did not complete successfully because the file contains a virus or potentially "
                         "unwanted software."
                       : "This file contains a virus or potentially unwanted software and cannot be opened. Due to "
                         "the nature of this virus or potentially unwanted software, the file has been removed from "
                         "this location.";
}

TEST(ExtractionEnd, AHoldThatLastsEndsInTheOpenMessageAndAntivirusErrorsAreNamed)
{
    struct {
        DWORD code;
        std::string tail;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, ""},
        {ERROR_PATH_NOT_FOUND, ""},
        {225, " ([Error 225] " + antivirusText(225) + ")"},
        {226, " ([Error 226] " + antivirusText(226) + ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        std::wstring root = freshDirectory(L"held-" + std::to_wstring(c.code));
        ScenarioResult result = extractWhileHeld(root, c.code);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.err, "Error, failed to open '" + narrow(root) + "\\app.exe' for writing." + c.tail + "\r\n");
    }
}

// Windows refuses CREATE_ALWAYS over a hidden or system file and any open for
// writing of a read-only one; Wine, running as root, refuses neither, so the
// system's side is played here.
static DWORD plantedAttributes;
static std::vector<std::pair<std::wstring, DWORD>> *attributesSet;

static DWORD WINAPI plantedGetFileAttributes(LPCWSTR path)
{
    DWORD real = systemFileSystemCalls.getFileAttributes(path);
    if (real == INVALID_FILE_ATTRIBUTES || (real & FILE_ATTRIBUTE_DIRECTORY))
        return real;
    return plantedAttributes;
}

static BOOL WINAPI recordedSetFileAttributes(LPCWSTR path, DWORD attributes)
{
    attributesSet->push_back({path, attributes});
    plantedAttributes = attributes;
    return TRUE;
}

static HANDLE WINAPI strictCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile)
{
    bool refused = (access & GENERIC_WRITE) &&
                   ((plantedAttributes & FILE_ATTRIBUTE_READONLY) ||
                    (disposition == CREATE_ALWAYS &&
                     (plantedAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~flags));
    if (refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return loggedCreateFile(path, access, share, security, disposition, flags, templateFile);
}

TEST_P(Extraction, AHiddenSystemOrReadOnlyFileToRewriteHasThoseAttributesClearedFirst)
{
    std::wstring root = freshDirectory(L"attributes");
    extractInto(root, {{L"app.exe", "MZ"}});
    writeWhole(root + L"\\app.exe", "changed");
    for (DWORD planted : {(DWORD)FILE_ATTRIBUTE_HIDDEN, (DWORD)FILE_ATTRIBUTE_SYSTEM, (DWORD)FILE_ATTRIBUTE_READONLY,
                          (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY |
                                  FILE_ATTRIBUTE_ARCHIVE)}) {
        SCOPED_TRACE(planted);
        writeWhole(root + L"\\app.exe", "changed");
        std::vector<std::pair<std::wstring, DWORD>> set;
        attributesSet = &set;
        plantedAttributes = planted;
        HeldOpen noHold{0, 0};
        heldOpen = &noHold;
        fileSystemCalls.sleep = recordedSleep;
        fileSystemCalls.getFileAttributes = plantedGetFileAttributes;
        fileSystemCalls.setFileAttributes = recordedSetFileAttributes;
        fileSystemCalls.createFile = strictCreateFile;
        extractInto(root, {{L"app.exe", "MZ"}});
        EXPECT_EQ(set, (std::vector<std::pair<std::wstring, DWORD>>{{root + L"\\app.exe", planted & FILE_ATTRIBUTE_ARCHIVE}}));
        EXPECT_EQ(readWhole(root + L"\\app.exe"), "MZ");
        EXPECT_TRUE(noHold.sleeps.empty());
    }
}

// Windows shows a link as a reparse point without following it, a dangling
// one too; Wine shows none for files, so the system's side is played here.
static std::wstring reparsePointAt;
static DWORD WINAPI reparsePointGetFileAttributes(LPCWSTR path)
{
    DWORD real = loggedGetFileAttributes(path);
    if (path == reparsePointAt)
        return (real == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_ARCHIVE : real) | FILE_ATTRIBUTE_REPARSE_POINT;
    return real;
}

// Deleting a link removes the link, whether or not its target is there.
static BOOL WINAPI reparsePointDeleteFile(LPCWSTR path)
{
    BOOL deleted = loggedDeleteFile(path);
    if (path != reparsePointAt)
        return deleted;
    reparsePointAt.clear();
    return TRUE;
}

// An open follows a link, so one to a missing file fails as if nothing were
// there; only the attributes show the link that stands in the way.
TEST_P(Extraction, AFileThatIsAReparsePointIsRemovedAndWrittenAsARealFile)
{
    for (bool targetThere : {true, false}) {
        SCOPED_TRACE(targetThere ? "a link to a file" : "a link to a missing file");
        std::wstring root = freshDirectory(L"reparse-file");
        extractInto(root, application());
        if (targetThere)
            writeWhole(root + L"\\readme.txt", "the link");
        else
            ASSERT_TRUE(DeleteFileW((root + L"\\readme.txt").c_str()));
        reparsePointAt = root + L"\\readme.txt";
        fileSystemCalls.getFileAttributes = reparsePointGetFileAttributes;
        fileSystemCalls.deleteFile = reparsePointDeleteFile;
        calls = CallLog();
        extractInto(root, application());
        EXPECT_EQ(calls.deleted, (std::vector<std::wstring>{root + L"\\readme.txt"}));
        ASSERT_EQ(calls.opens.back().path, root + L"\\readme.txt");
        EXPECT_EQ(calls.opens.back().disposition, (DWORD)CREATE_NEW);
        expectOnDisk(root, application());
    }
}

SCENARIO(extractBelowAReparsePoint)
{
    CallLog log;
    logFileCalls(log);
    reparsePointAt = scenarioDirectory() + L"\\lib\\plugins";
    fileSystemCalls.getFileAttributes = reparsePointGetFileAttributes;
    extractInto(scenarioDirectory(), application());
}

// A level found in place vouches for the levels above it, never for one
// below it: a file written beside the link first changes nothing.
TEST(ExtractionEnd, ADirectoryThatIsAReparsePointIsRefusedByName)
{
    const struct {
        const char *what;
        std::vector<std::wstring> missing;
    } cases[] = {
        {"only the file below it missing", {L"lib\\plugins\\p.dat"}},
        {"after writing the files before it", {L"app.exe", L"lib\\core.dll", L"lib\\plugins\\p.dat"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring root = freshDirectory(L"reparse-directory");
        ASSERT_EQ(runIn(root, "extractApplication").exitCode, 0u);
        for (const std::wstring &name : c.missing)
            ASSERT_TRUE(DeleteFileW((root + L"\\" + name).c_str()));
        ScenarioResult result = runIn(root, "extractBelowAReparsePoint");
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.err, "Error, refusing to unpack through the link '" + narrow(root) + "\\lib\\plugins'.\r\n");
        EXPECT_FALSE(exists(root + L"\\lib\\plugins\\p.dat"));
        EXPECT_TRUE(exists(root + L"\\lib\\core.dll"));
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, Extraction, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "IndexedFrames" : "OneStream"; });
