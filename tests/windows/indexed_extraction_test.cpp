// The extraction of indexed payloads as only they have it: the files
// compared before anything is decoded, only the frames that must be decoded,
// on any number of threads, and every disagreement between the index and
// its frames a damaged payload.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "extraction_run.h"
#include "file_bytes.h"
#include "fresh_directory.h"
#include "indexed_payload.h"
#include "payload/extraction.h"
#include "payload/file_system.h"
#include "payload/frame_workers.h"
#include "payload/indexed_check.h"
#include "self_process.h"

using indexed_payload::Entry;



// `count` entries in a few directories, the launch target first.
static std::vector<Entry> application(size_t count)
{
    std::vector<Entry> entries;
    for (size_t index = 0; index < count; index++) {
        wchar_t name[64];
        swprintf(name, 64, index == 0 ? L"app.exe" : L"lib\\d%zu\\f%03zu.dat", index % 5, index);
        std::string contents = patterned(100 + index * 37 % 3000, (unsigned)index);
        entries.push_back({name, contents, crcOf(contents)});
    }
    return entries;
}



static void expectOnDisk(const std::wstring &root, const std::vector<Entry> &entries)
{
    for (const Entry &entry : entries)
        EXPECT_TRUE(readWhole(root + L"\\" + entry.name) == entry.contents)
            << std::string(entry.name.begin(), entry.name.end());
}

// A layout that damages each frame's bytes in its middle, but for
// `spared`; their sizes stay, so the index still describes the region.
static payload_bytes::IndexedLayout damagedFrames(size_t spared = (size_t)-1)
{
    payload_bytes::IndexedLayout layout;
    layout.editFrames = [spared](std::vector<std::string> &frames) {
        for (size_t frame = 0; frame < frames.size(); frame++)
            if (frame != spared)
                frames[frame][frames[frame].size() / 2] ^= 0x5A;
    };
    return layout;
}

static int workersStarted;
static HANDLE WINAPI countedThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                   LPVOID argument, DWORD flags, LPDWORD id)
{
    workersStarted++;
    return CreateThread(security, stack, start, argument, flags, id);
}

class IndexedExtraction : public testing::Test {
protected:
    void TearDown() override
    {
        frameWorkerCalls = systemFrameWorkerCalls;
        indexedCheckCalls = systemIndexedCheckCalls;
        fileSystemCalls = systemFileSystemCalls;
    }
};

// The whole payload is what the index says; a warm start that finds every
// file in place never reads a frame, so frames damaged since are not seen,
// and one that finds a file changed decodes that file's frame alone.
TEST_F(IndexedExtraction, AWarmStartDecodesOnlyTheFramesOfFilesThatDiffer)
{
    std::vector<Entry> entries = application(40);
    std::wstring root = freshTempDirectory(L"indexed-warm");
    extractPayloadInto(root, indexed_payload::frameRegion(entries, 4));
    expectOnDisk(root, entries);

    frameWorkerCalls.createThread = countedThread;
    workersStarted = 0;
    extractPayloadInto(root, indexed_payload::frameRegion(entries, 4, damagedFrames()));
    EXPECT_EQ(workersStarted, 0);

    // f013 lies in frame 3; every other frame is damaged.
    writeWhole(root + L"\\" + entries[13].name, "changed");
    DeleteFileW((root + L"\\" + entries[14].name).c_str());
    extractPayloadInto(root, indexed_payload::frameRegion(entries, 4, damagedFrames(3)));
    expectOnDisk(root, entries);
}

// The same files end on disk whatever the threads: as many as the machine
// gives, one processor, or none to be had.
static HANDLE WINAPI noThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    return nullptr;
}

static BOOL WINAPI oneProcessor(HANDLE, PDWORD_PTR process, PDWORD_PTR system)
{
    *process = *system = 1;
    return TRUE;
}

TEST_F(IndexedExtraction, ManyEntriesEndAlikeOnAnyNumberOfThreads)
{
    const struct {
        const char *what;
        bool threads, processors;
    } cases[] = {{"every processor", true, true}, {"one processor", true, false}, {"no thread to be had", false, true}};
    std::vector<Entry> entries = application(300);
    std::string region = indexed_payload::frameRegion(entries, 7);
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        if (!item.threads)
            frameWorkerCalls.createThread = indexedCheckCalls.createThread = noThread;
        if (!item.processors)
            frameWorkerCalls.getProcessAffinityMask = indexedCheckCalls.getProcessAffinityMask = oneProcessor;
        std::wstring root = freshTempDirectory(L"indexed-threads");
        extractPayloadInto(root, region);
        expectOnDisk(root, entries);
        for (size_t index = 3; index < entries.size(); index += 37)
            writeWhole(root + L"\\" + entries[index].name, "changed");
        for (size_t index = 5; index < entries.size(); index += 53)
            DeleteFileW((root + L"\\" + entries[index].name).c_str());
        extractPayloadInto(root, region);
        expectOnDisk(root, entries);
        TearDown();
    }
}

// ---- starts that end the process ----------------------------------------

static const wchar_t directoryVariable[] = L"ONEFILE_INDEXED_DIRECTORY";
static const wchar_t caseVariable[] = L"ONEFILE_INDEXED_CASE";

static std::wstring variable(const wchar_t *name)
{
    wchar_t value[MAX_PATH] = {0};
    GetEnvironmentVariableW(name, value, MAX_PATH);
    return value;
}

static ScenarioResult runIn(const std::wstring &directory, const std::wstring &which, const char *scenario)
{
    SetEnvironmentVariableW(directoryVariable, directory.c_str());
    SetEnvironmentVariableW(caseVariable, which.c_str());
    ScenarioResult result = runScenario(scenario);
    SetEnvironmentVariableW(directoryVariable, nullptr);
    SetEnvironmentVariableW(caseVariable, nullptr);
    return result;
}

// Frame 2 (entries 8 to 11) holds entry 9 otherwise than the index says, or
// the region is otherwise damaged.
static std::string disagreeingRegion(const std::wstring &which)
{
    std::vector<Entry> entries = application(20), indexed = entries;
    if (which == L"name")
        indexed[9].name = L"lib\\d4\\g009.dat";
    else if (which == L"size")
        indexed[9].contents += "x";
    else if (which == L"checksum")
        indexed[9].checksum ^= 1;
    payload_bytes::IndexedLayout layout;
    if (which == L"frame damaged")
        layout.editFrames = [](std::vector<std::string> &frames) { frames[2][frames[2].size() / 2] ^= 0x5A; };
    if (which == L"index checksum")
        layout.crcFlip = 1;
    return indexed_payload::frameRegion(entries, 4, layout, &indexed);
}

SCENARIO(extractDisagreeingIndex)
{
    extractPayloadInto(variable(directoryVariable), disagreeingRegion(variable(caseVariable)));
}

TEST_F(IndexedExtraction, AnEntryItsFrameHoldsOtherwiseThanTheIndexSaysIsDamage)
{
    const struct {
        std::wstring which;
        bool framesBeforeWritten;
    } cases[] = {{L"name", true}, {L"size", true}, {L"checksum", true}, {L"frame damaged", true},
                 {L"index checksum", false}};
    std::vector<Entry> entries = application(20);
    for (const auto &item : cases) {
        SCOPED_TRACE(std::string(item.which.begin(), item.which.end()));
        std::wstring root = freshTempDirectory(L"indexed-disagree");
        ScenarioResult result = runIn(root, item.which, "extractDisagreeingIndex");
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
        EXPECT_EQ(readWhole(root + L"\\" + entries[7].name) == entries[7].contents, item.framesBeforeWritten);
        // Files the extraction opened ahead of the damage may stand there;
        // the damaged one is not whole. (Frames after it may have been
        // written meanwhile on other threads.)
        EXPECT_NE(readWhole(root + L"\\" + entries[9].name), entries[9].contents);
    }
}

// A failure found on one frame's way waits for every frame before it: of a
// write refused in frame 1 and damage in frame 4, or the other way round,
// the one reported is the first in payload order.
static HANDLE WINAPI refuseWritingF005(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & GENERIC_WRITE) && wcsstr(path, L"f005.dat") != nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return systemFileSystemCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}

SCENARIO(extractRefusedWriteAndDamage)
{
    std::vector<Entry> entries = application(40);
    size_t damaged = variable(caseVariable) == L"damage first" ? 0 : 4;
    payload_bytes::IndexedLayout layout;
    layout.editFrames = [damaged](std::vector<std::string> &frames) {
        frames[damaged][frames[damaged].size() / 2] ^= 0x5A;
    };
    fileSystemCalls.createFile = refuseWritingF005;
    extractPayloadInto(variable(directoryVariable), indexed_payload::frameRegion(entries, 4, layout));
}

TEST_F(IndexedExtraction, TheFailureReportedIsTheFirstInPayloadOrder)
{
    std::wstring root = freshTempDirectory(L"indexed-order");
    ScenarioResult write = runIn(root, L"write first", "extractRefusedWriteAndDamage");
    EXPECT_EQ(write.exitCode, 2u);
    EXPECT_EQ(write.out, "");
    EXPECT_NE(write.err.find("f005.dat' for writing."), std::string::npos) << write.err;

    ScenarioResult damage = runIn(freshTempDirectory(L"indexed-order"), L"damage first", "extractRefusedWriteAndDamage");
    EXPECT_EQ(damage.exitCode, 2u);
    EXPECT_EQ(damage.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(damage.err, "");
}
