// The main sequence as a launcher runs it, each case in a process of its
// own: the case's payload and unpack spec, a child that exists only in the
// process calls, and a report of the sequence's own calls and of what the
// child would have inherited and found on disk at its start.
#include "launcher/main_sequence.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "launcher/console_control.h"
#include "payload/extraction.h"
#include "payload/file_system.h"
#include "payload/stream_reader.h"
#include "base/config_block.h"
#include "recorded_process_calls.h"
#include "fresh_directory.h"
#include "self_process.h"
#include "tests/noise_bytes.h"
#include "tests/payload_bytes.h"

namespace {

// ---- payloads made here ---------------------------------------------------

struct PayloadEntry {
    std::wstring name;
    std::string contents;
};

using payload_bytes::putLittleEndian;

// The entries, then the end marker.
std::string entryStream(const std::vector<PayloadEntry> &entries)
{
    std::string out;
    for (const PayloadEntry &entry : entries) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)entry.contents.data(), (uInt)entry.contents.size());
        out += payload_bytes::entry(entry.name, entry.contents, crc);
    }
    return out + payload_bytes::endMarker();
}

std::string frameOf(const std::string &stream)
{
    ZSTD_CCtx *compressor = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t size = ZSTD_compress2(compressor, &frame[0], frame.size(), stream.data(), stream.size());
    ZSTD_freeCCtx(compressor);
    if (ZSTD_isError(size))
        abort();
    frame.resize(size);
    return frame;
}

// The whole attached payload: header, frame, trailer.
std::string attached(const std::string &frame) { return payload_bytes::attached(frame); }

const std::string programBytes = "MZ the launch target";
const std::string notesBytes = "notes in a folder";

const std::vector<PayloadEntry> &applicationEntries()
{
    static const std::vector<PayloadEntry> entries = {{L"app.exe", programBytes},
                                                      {L"data\\notes.txt", notesBytes}};
    return entries;
}

std::string wholePayload()
{
    return attached(frameOf(entryStream(applicationEntries())));
}

std::string headerMisspelt()
{
    std::string payload = wholePayload();
    payload[2] = 'X';
    return payload;
}

std::string shorterThanTheHeader()
{
    return "ZQ";
}

// The frame holds more after what the extraction reads as the end marker:
// only the step that finishes the stream sees it.
std::string bytesAfterTheEndMarker()
{
    return attached(frameOf(entryStream(applicationEntries()) + "more entries?"));
}

// The frame's content checksum does not match what it holds (zstd checks
// it before it hands out the frame's last bytes).
std::string wrongFrameChecksum()
{
    std::string frame = frameOf(entryStream(applicationEntries()));
    frame[frame.size() - 1] ^= 0x01;
    return attached(frame);
}

// The frame stops before its checksum, and nothing follows: every entry
// decodes, and only the step that finishes the stream finds the checksum
// missing.
std::string cutBeforeTheChecksum()
{
    std::string frame = frameOf(entryStream(applicationEntries()));
    return payload_bytes::header() + frame.substr(0, frame.size() - 4);
}

// ---- the scenario process -------------------------------------------------

std::string utf8(const std::wstring &text)
{
    std::string bytes(text.size() * 4 + 1, '\0');
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &bytes[0], (int)bytes.size(),
                                   nullptr, nullptr);
    bytes.resize(size > 0 ? size : 0);
    return bytes;
}

std::wstring environmentText(const wchar_t *name, bool *present)
{
    static wchar_t value[32768];
    SetLastError(0);
    DWORD size = GetEnvironmentVariableW(name, value, 32768);
    *present = size > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return size < 32768 ? std::wstring(value, size) : std::wstring();
}

const wchar_t *const launcherVariables[] = {L"TAMRIX_ONEFILE_PARENT",    L"TAMRIX_ONEFILE_START",
                                            L"TAMRIX_ONEFILE_TIME_US",   L"TAMRIX_ONEFILE_RANDOM",
                                            L"TAMRIX_ONEFILE_DIRECTORY", L"TAMRIX_ORIGINAL_ARGV0"};

// Lines "key value", written as they happen, so that a case that ends the
// process half-way leaves what it reached.
FILE *report;

void note(const std::string &key, const std::wstring &value)
{
    fprintf(report, "%s %s\n", key.c_str(), utf8(value).c_str());
    fflush(report);
}

// The launcher's variables as they are now, under `moment`.
void noteEnvironment(const std::string &moment)
{
    for (const wchar_t *name : launcherVariables) {
        bool present = false;
        std::wstring value = environmentText(name, &present);
        if (present)
            note(moment + "." + utf8(name), value);
    }
}

std::wstring caseDirectory()
{
    bool present = false;
    return environmentText(L"ONEFILE_SEQUENCE_DIRECTORY", &present);
}

BOOL WINAPI recordDllDirectory(LPCWSTR directory)
{
    note("setDllDirectory", directory == nullptr ? L"(none)" : L"\"" + std::wstring(directory) + L"\"");
    return systemSequenceCalls.setDllDirectory(directory);
}

bool registrationRefused;

// The launcher's own path, or none as the system gives when it cannot say.
bool ownPathRefused;
DWORD WINAPI ownPathOrNone(HMODULE module, LPWSTR path, DWORD size)
{
    return ownPathRefused ? 0 : systemSequenceCalls.getModuleFileName(module, path, size);
}

BOOL WINAPI recordHandlerRegistration(PHANDLER_ROUTINE handler, BOOL add)
{
    note("register", std::wstring(handler == consoleControlHandler ? L"consoleControlHandler" : L"other") +
                         (add ? L" add" : L" remove"));
    noteEnvironment("registered");
    if (registrationRefused)
        return FALSE;
    return systemSequenceCalls.setConsoleCtrlHandler(handler, add);
}

// What the child would find at its start: its environment and the files.
void fakeChildStart(RecordedProcessCalls &calls)
{
    startNoRealProcess(calls);
    calls.hooks.createProcess = [](LPCWSTR application, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                   DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
        note("child", application);
        noteEnvironment("child");
        std::wstring directory(application);
        directory.resize(directory.rfind(L'\\'));
        for (const PayloadEntry &entry : applicationEntries())
            if (GetFileAttributesW((directory + L"\\" + entry.name).c_str()) != INVALID_FILE_ATTRIBUTES)
                note("child.finds", entry.name);
        process->hProcess = fakeProcess;
        process->hThread = fakeThread;
        return TRUE;
    };
    calls.hooks.waitForSingleObject = [](HANDLE, DWORD) -> DWORD { return WAIT_OBJECT_0; };
    calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD code) {
        *code = 7;
        return TRUE;
    };
}

struct SequenceCase {
    const char *name;
    std::string (*payload)();
    const wchar_t *specBelowCase;  // the unpack spec: the case's directory, then this
    bool registrationRefused;
    DWORD exitCode;
    const char *out;
    bool childStarts;
};

const wchar_t sharedValuesSpec[] = L"\\{PID}-{TIME}-{TIME_US}-{RANDOM}";
const char decodeMessage[] = "Error, couldn't decode attached data.\r\n";
const char headerMessage[] = "Error, couldn't find attached data header.\r\n";

const SequenceCase sequenceCases[] = {
    {"sequenceWholePayload", wholePayload, sharedValuesSpec, false, 7, "", true},
    {"sequenceBytesAfterTheEndMarker", bytesAfterTheEndMarker, L"\\unpack", false, 2, decodeMessage, false},
    {"sequenceWrongFrameChecksum", wrongFrameChecksum, L"\\unpack", false, 2, decodeMessage, false},
    {"sequenceCutBeforeTheChecksum", cutBeforeTheChecksum, L"\\unpack", false, 2, decodeMessage, false},
    {"sequenceHeaderMisspelt", headerMisspelt, L"\\unpack", false, 2, headerMessage, false},
    {"sequenceShorterThanTheHeader", shorterThanTheHeader, L"\\unpack", false, 2, headerMessage, false},
    {"sequenceHandlerRefused", wholePayload, L"\\unpack", true, 2, "Error, failed to register signal handler.\r\n",
     false},
    {"sequenceSpecNotExpanded", wholePayload, L"\\{NO_SUCH_PLACEHOLDER}", false, 3, "", false},
};

std::string payloadOfTheCase;
std::wstring specOfTheCase;

// Stale values as another launcher would have left them to its child.
void inheritStaleValues()
{
    SetEnvironmentVariableW(L"TAMRIX_ONEFILE_PARENT", L"1");
    SetEnvironmentVariableW(L"TAMRIX_ONEFILE_START", L"stale-start");
    SetEnvironmentVariableW(L"TAMRIX_ONEFILE_TIME_US", L"stale-us");
    SetEnvironmentVariableW(L"TAMRIX_ONEFILE_RANDOM", L"stale-random");
}

void runSequence(const SequenceCase &c)
{
    std::wstring directory = caseDirectory();
    report = _wfopen((directory + L"\\report").c_str(), L"w");
    if (report == nullptr)
        exit(98);
    note("pid", std::to_wstring(GetCurrentProcessId()));
    note("argv0", __wargv[0]);
    inheritStaleValues();
    payloadOfTheCase = c.payload();
    uint64_t payloadLength = payloadOfTheCase.size();
    specOfTheCase = directory + c.specBelowCase;
    sequenceConfiguration = {specOfTheCase.c_str(), (const unsigned char *)payloadOfTheCase.data(), &payloadLength,
                             nullptr, nullptr};
    registrationRefused = c.registrationRefused;
    sequenceCalls = {recordDllDirectory, recordHandlerRegistration, ownPathOrNone};
    RecordedProcessCalls calls;
    fakeChildStart(calls);
    int status = launcherMain(__wargv[0]);
    note("status", std::to_wstring(status));
    fflush(stdout);
    exit(status);
}

const bool sequenceScenariosRegistered = [] {
    for (const SequenceCase &c : sequenceCases)
        registerScenario(c.name, [&c] { runSequence(c); });
    registerScenario("sequenceWithoutOwnPath", [] {
        ownPathRefused = true;
        runSequence(sequenceCases[0]);
    });
    return true;
}();


// ---- the quick check: one launcher start per scenario process ------------

// Every open of the sequence, and every decoder window it allocates: a
// start that trusts the record opens no entry and decodes nothing.
HANDLE WINAPI noteOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile)
{
    note("open", path);
    return systemFileSystemCalls.createFile(path, access, share, security, disposition, flags, templateFile);
}

void *noteDecode(size_t size)
{
    note("decode", L"");
    return malloc(size);
}

// What the file system says of data\notes.txt, one fact moved as
// ONEFILE_QUICK_SHIFT names it: Wine gives the write time as the creation
// time too, and sets no attribute a test could move alone. The record check
// may ask from several threads: the shift is read once, before the start.
std::wstring shift;

BOOL WINAPI shiftedFacts(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    BOOL found = systemFileSystemCalls.getFileAttributesEx(path, level, information);
    std::wstring text(path);
    if (!found || text.size() < 9 || text.compare(text.size() - 9, 9, L"notes.txt") != 0)
        return found;
    WIN32_FILE_ATTRIBUTE_DATA *data = (WIN32_FILE_ATTRIBUTE_DATA *)information;
    if (shift == L"lastWrite")
        data->ftLastWriteTime.dwLowDateTime ^= 1;
    else if (shift == L"creation")
        data->ftCreationTime.dwLowDateTime ^= 1;
    else if (shift == L"hidden")
        data->dwFileAttributes ^= FILE_ATTRIBUTE_HIDDEN;
    else if (shift == L"archive")
        data->dwFileAttributes ^= FILE_ATTRIBUTE_ARCHIVE;
    return found;
}

// The mode and the digest's byte come from the test: ONEFILE_QUICK_MODE
// ("quick" or anything else for the full check) and ONEFILE_QUICK_DIGEST.
void runQuickSequence()
{
    std::wstring directory = caseDirectory();
    report = _wfopen((directory + L"\\report").c_str(), L"w");
    if (report == nullptr)
        exit(98);
    bool present = false;
    static bool quick;
    quick = environmentText(L"ONEFILE_QUICK_MODE", &present) == L"quick";
    static unsigned char digest[configPayloadDigestBytes];
    std::wstring digestText = environmentText(L"ONEFILE_QUICK_DIGEST", &present);
    memset(digest, digestText.empty() ? 0 : (int)digestText[0], sizeof digest);
    payloadOfTheCase = wholePayload();
    static uint64_t payloadLength;
    payloadLength = payloadOfTheCase.size();
    specOfTheCase = directory + L"\\unpack";
    sequenceConfiguration = {specOfTheCase.c_str(), (const unsigned char *)payloadOfTheCase.data(), &payloadLength,
                             &quick, digest};
    shift = environmentText(L"ONEFILE_QUICK_SHIFT", &present);
    fileSystemCalls.createFile = noteOpen;
    fileSystemCalls.getFileAttributesEx = shiftedFacts;
    streamReaderAllocation.allocateWindow = noteDecode;
    RecordedProcessCalls calls;
    fakeChildStart(calls);
    // The first wait is the unpack lock's, which the real call takes.
    calls.hooks.waitForSingleObject = [](HANDLE handle, DWORD milliseconds) -> DWORD {
        note("wait", L"");
        return handle == fakeProcess ? WAIT_OBJECT_0 : WaitForSingleObject(handle, milliseconds);
    };
    int status = launcherMain(__wargv[0]);
    note("status", std::to_wstring(status));
    exit(status);
}

const bool quickScenarioRegistered = (registerScenario("sequenceQuickCheck", runQuickSequence), true);

// ---- the test's side ------------------------------------------------------

using Report = std::vector<std::pair<std::string, std::string>>;

Report readReport(const std::wstring &path)
{
    Report lines;
    FILE *in = _wfopen(path.c_str(), L"r");
    if (in == nullptr)
        return lines;
    char line[65536];
    while (fgets(line, sizeof line, in) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        size_t space = text.find(' ');
        lines.emplace_back(text.substr(0, space), space == std::string::npos ? "" : text.substr(space + 1));
    }
    fclose(in);
    return lines;
}

// The place of the first line with `key`, or -1.
int placeOf(const Report &report, const std::string &key)
{
    for (size_t i = 0; i < report.size(); i++)
        if (report[i].first == key)
            return (int)i;
    return -1;
}

std::string valueOf(const Report &report, const std::string &key)
{
    int place = placeOf(report, key);
    return place < 0 ? "<none>" : report[place].second;
}

void removeDirectory(const std::wstring &path)
{
    std::wstring command = L"cmd /c rd /s /q \"" + path + L"\" 2>nul";
    _wsystem(command.c_str());
}

std::wstring freshCaseDirectory(const char *name)
{
    return freshTempDirectory(L"sequence-" + std::wstring(name, name + strlen(name)));
}

std::string readWhole(const std::string &path)
{
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr)
        return "<missing>";
    std::string bytes;
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.append(chunk, count);
    fclose(in);
    return bytes;
}

std::string ownDirectory()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return utf8(path.substr(0, path.rfind(L'\\')));
}

// The launcher's variables are fixed before the spec is expanded: the
// placeholders that share their values take fresh ones, {PID} the
// launcher's own id, and the child inherits exactly those.
void expectTheChildStartedAfterTheWholeSequence(const Report &report, const std::string &directory)
{
    std::string pid = valueOf(report, "pid");
    EXPECT_EQ(valueOf(report, "registered.TAMRIX_ONEFILE_PARENT"), pid);
    EXPECT_EQ(valueOf(report, "child.TAMRIX_ONEFILE_PARENT"), pid);
    const char *shared[] = {"TAMRIX_ONEFILE_START", "TAMRIX_ONEFILE_TIME_US", "TAMRIX_ONEFILE_RANDOM"};
    std::string unpacked = directory + "\\" + pid;
    for (const char *name : shared) {
        std::string value = valueOf(report, std::string("child.") + name);
        EXPECT_EQ(value.find("stale"), std::string::npos) << name;
        EXPECT_EQ(valueOf(report, std::string("registered.") + name), value) << name;
        unpacked += "-" + value;
    }
    EXPECT_EQ(valueOf(report, "child"), unpacked + "\\app.exe");
    EXPECT_EQ(valueOf(report, "child.TAMRIX_ONEFILE_DIRECTORY"), ownDirectory());
    EXPECT_EQ(valueOf(report, "child.TAMRIX_ORIGINAL_ARGV0"), valueOf(report, "argv0"));
    EXPECT_EQ(placeOf(report, "registered.TAMRIX_ONEFILE_DIRECTORY"), -1);
    EXPECT_EQ(placeOf(report, "registered.TAMRIX_ORIGINAL_ARGV0"), -1);
    std::vector<std::string> found;
    for (const auto &line : report)
        if (line.first == "child.finds")
            found.push_back(line.second);
    EXPECT_EQ(found, (std::vector<std::string>{"app.exe", "data\\notes.txt"}));
    EXPECT_LT(placeOf(report, "register"), placeOf(report, "child"));
    EXPECT_EQ(valueOf(report, "status"), "7");
    EXPECT_EQ(readWhole(unpacked + "\\app.exe"), programBytes);
    EXPECT_EQ(readWhole(unpacked + "\\data\\notes.txt"), notesBytes);
}

}  // namespace

TEST(MainSequence, EachStepComesInItsPlaceAndAFailureEndsTheRunBeforeTheChild)
{
    ASSERT_TRUE(sequenceScenariosRegistered);
    for (const SequenceCase &c : sequenceCases) {
        SCOPED_TRACE(c.name);
        std::wstring directory = freshCaseDirectory(c.name);
        SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", directory.c_str());
        ScenarioResult result = runScenario(c.name);
        SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", nullptr);
        Report report = readReport(directory + L"\\report");

        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        // The first call of all takes the current directory out of the DLL
        // search; a null would put it back.
        ASSERT_GE(report.size(), 3u);
        EXPECT_EQ(report[2].first, "setDllDirectory");  // after the scenario's own pid and argv0
        EXPECT_EQ(report[2].second, "\"\"");
        EXPECT_EQ(placeOf(report, "child") >= 0, c.childStarts);
        if (c.childStarts) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(valueOf(report, "register"), "consoleControlHandler add");
            expectTheChildStartedAfterTheWholeSequence(report, utf8(directory));
        } else if (c.exitCode == 3) {
            EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '" + utf8(directory) +
                                      "\\{NO_SUCH_PLACEHOLDER}'.\r\n");
            EXPECT_EQ(placeOf(report, "register"), -1);
        } else {
            EXPECT_EQ(result.err, "");
            // The handler is registered before the payload is read, with
            // the launcher's own id announced and the stale values gone.
            EXPECT_EQ(valueOf(report, "register"), "consoleControlHandler add");
            EXPECT_EQ(valueOf(report, "registered.TAMRIX_ONEFILE_PARENT"), valueOf(report, "pid"));
            EXPECT_EQ(placeOf(report, "registered.TAMRIX_ONEFILE_START"), -1);
            EXPECT_EQ(placeOf(report, "registered.TAMRIX_ONEFILE_TIME_US"), -1);
            EXPECT_EQ(placeOf(report, "registered.TAMRIX_ONEFILE_RANDOM"), -1);
            EXPECT_EQ(placeOf(report, "status"), -1);
        }
        // A header that is wrong, or a handler that cannot be registered,
        // stops the run before anything is written.
        if (c.out == std::string(headerMessage) || c.registrationRefused) {
            EXPECT_EQ(GetFileAttributesW((directory + L"\\unpack").c_str()), INVALID_FILE_ATTRIBUTES);
        }
        removeDirectory(directory);
    }
}

// The start looks its own path up once, for its directory and the child's
// argument 0; where the system cannot say it, no child is started.
TEST(MainSequence, AStartThatCannotLearnItsOwnPathEndsBeforeTheChild)
{
    ASSERT_TRUE(sequenceScenariosRegistered);
    std::wstring directory = freshCaseDirectory("sequenceWithoutOwnPath");
    SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", directory.c_str());
    ScenarioResult result = runScenario("sequenceWithoutOwnPath");
    SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", nullptr);
    Report report = readReport(directory + L"\\report");
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(placeOf(report, "child"), -1);
    removeDirectory(directory);
}

namespace {

struct QuickStart {
    bool decoded = false;
    bool recordReadUnlocked = false;  // the record opened before the lock's wait
    std::vector<std::string> opened;  // below the unpack directory
    std::string child;
    std::string status;
};

// One start of the sequence in `directory` (its unpack directory is
// directory\unpack).
QuickStart startQuick(const std::wstring &directory, bool quick, char digest = 'A')
{
    SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", directory.c_str());
    SetEnvironmentVariableW(L"ONEFILE_QUICK_MODE", quick ? L"quick" : L"full");
    wchar_t digestText[2] = {(wchar_t)digest, 0};
    SetEnvironmentVariableW(L"ONEFILE_QUICK_DIGEST", digestText);
    runScenario("sequenceQuickCheck");
    SetEnvironmentVariableW(L"ONEFILE_SEQUENCE_DIRECTORY", nullptr);
    QuickStart start;
    std::string unpack = utf8(directory) + "\\unpack\\";
    bool locked = false;
    for (const auto &line : readReport(directory + L"\\report")) {
        if (line.first == "wait")
            locked = true;
        else if (line.first == "open" && !locked && line.second.find(".onefile-record") != std::string::npos)
            start.recordReadUnlocked = true;
        if (line.first == "decode")
            start.decoded = true;
        else if (line.first == "open" && line.second.find(unpack) != std::string::npos)
            start.opened.push_back(line.second.substr(line.second.find(unpack) + unpack.size()));
        else if (line.first == "child")
            start.child = line.second;
        else if (line.first == "status")
            start.status = line.second;
    }
    return start;
}

bool opensAnEntry(const QuickStart &start)
{
    for (const std::string &path : start.opened)
        for (const PayloadEntry &entry : applicationEntries())
            if (path == utf8(entry.name))
                return true;
    return false;
}

void writeWhole(const std::wstring &path, const std::string &bytes)
{
    FILE *out = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

std::string readWide(const std::wstring &path)
{
    return readWhole(utf8(path));
}

// A record made here, as the launcher lays it out, for the defences that
// only a hand-made record reaches.
struct RecordEntry {
    std::wstring name;
    WIN32_FILE_ATTRIBUTE_DATA facts;
};

std::string handMadeRecord(const std::vector<RecordEntry> &entries, uint64_t payloadLength, uint64_t nameUnitsShown = 0,
                           int countAdjust = 0)
{
    std::string record = "onefile-record:3" + std::string(16, 'A');
    putLittleEndian(record, payloadLength, 8);
    putLittleEndian(record, 0, 8);
    record += std::string(16, '\0');
    putLittleEndian(record, 0, 2);  // the folder and directory it was written for: none
    for (const RecordEntry &entry : entries) {
        putLittleEndian(record, nameUnitsShown != 0 ? nameUnitsShown : entry.name.size(), 2);
        for (wchar_t unit : entry.name)
            putLittleEndian(record, unit, 2);
        putLittleEndian(record, entry.facts.dwFileAttributes & ~(DWORD)FILE_ATTRIBUTE_ARCHIVE, 4);
        putLittleEndian(record, ((uint64_t)entry.facts.nFileSizeHigh << 32) | entry.facts.nFileSizeLow, 8);
        putLittleEndian(record,
                        ((uint64_t)entry.facts.ftCreationTime.dwHighDateTime << 32) |
                            entry.facts.ftCreationTime.dwLowDateTime,
                        8);
        putLittleEndian(record,
                        ((uint64_t)entry.facts.ftLastWriteTime.dwHighDateTime << 32) |
                            entry.facts.ftLastWriteTime.dwLowDateTime,
                        8);
    }
    putLittleEndian(record, 0, 2);
    putLittleEndian(record, (uint64_t)((int)entries.size() + countAdjust), 4);
    putLittleEndian(record, crc32(0, (const Bytef *)record.data(), (uInt)record.size()), 4);
    return record;
}

RecordEntry factsOf(const std::wstring &unpack, const std::wstring &name)
{
    RecordEntry entry{name, {}};
    GetFileAttributesExW((unpack + L"\\" + name).c_str(), GetFileExInfoStandard, &entry.facts);
    return entry;
}

}  // namespace

TEST(MainSequence, AQuickStartTrustsOnlyAWholeRecordOfItsOwnPayloadWhoseFilesAllStillShowIt)
{
    ASSERT_TRUE(quickScenarioRegistered);
    std::wstring directory = freshCaseDirectory("quick");
    std::wstring unpack = directory + L"\\unpack";
    std::wstring record = unpack + L"\\.onefile-record";
    std::string app = utf8(unpack) + "\\app.exe";

    QuickStart first = startQuick(directory, true);
    EXPECT_TRUE(first.decoded);
    EXPECT_EQ(first.status, "7");
    std::string written = readWide(record);
    ASSERT_NE(written, "<missing>");
    EXPECT_EQ(readWide(unpack + L"\\.onefile-record.partial"), "<missing>");

    // Nothing decoded, no entry opened, and the child is the record's first entry.
    QuickStart second = startQuick(directory, true);
    EXPECT_FALSE(second.decoded);
    EXPECT_FALSE(second.recordReadUnlocked);
    EXPECT_FALSE(opensAnEntry(second)) << testing::PrintToString(second.opened);
    EXPECT_EQ(second.child, app);
    EXPECT_EQ(second.status, "7");

    // A file of another size (its times put back) or another write time is
    // written again, and the record follows it.
    std::wstring notes = unpack + L"\\data\\notes.txt";
    std::string sameSize = notesBytes;
    sameSize[0] ^= 0x20;
    for (bool restoreTimes : {true, false}) {
        SCOPED_TRACE(restoreTimes ? "another size" : "another write time");
        WIN32_FILE_ATTRIBUTE_DATA before;
        ASSERT_TRUE(GetFileAttributesExW(notes.c_str(), GetFileExInfoStandard, &before));
        Sleep(20);
        writeWhole(notes, restoreTimes ? notesBytes + "!" : sameSize);
        if (restoreTimes) {
            HANDLE file = CreateFileW(notes.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            SetFileTime(file, &before.ftCreationTime, nullptr, &before.ftLastWriteTime);
            CloseHandle(file);
        }
        EXPECT_TRUE(startQuick(directory, true).decoded);
        EXPECT_EQ(readWide(notes), notesBytes);
        EXPECT_FALSE(startQuick(directory, true).decoded);
    }

    // Each fact counts alone, but for the archive bit, which backup
    // programs clear on files they never change.
    for (auto [fact, seen] : {std::pair{L"lastWrite", true}, std::pair{L"creation", true},
                              std::pair{L"hidden", true}, std::pair{L"archive", false}}) {
        SCOPED_TRACE(utf8(fact));
        SetEnvironmentVariableW(L"ONEFILE_QUICK_SHIFT", fact);
        EXPECT_EQ(startQuick(directory, true).decoded, seen);
        SetEnvironmentVariableW(L"ONEFILE_QUICK_SHIFT", nullptr);
        startQuick(directory, true);
        EXPECT_FALSE(startQuick(directory, true).decoded);
    }

    // A damaged or cut record is ignored and written anew.
    std::string whole = readWide(record);
    std::string damaged = whole;
    damaged[damaged.size() / 2] ^= 0x20;
    for (const std::string &bad : {damaged, whole.substr(0, whole.size() / 2), std::string()}) {
        writeWhole(record, bad);
        EXPECT_TRUE(startQuick(directory, true).decoded);
        EXPECT_EQ(readWide(record), whole);
    }

    // A record of another payload is ignored, and so is this one's by it.
    EXPECT_TRUE(startQuick(directory, true, 'B').decoded);
    EXPECT_NE(readWide(record), whole);
    EXPECT_TRUE(startQuick(directory, true, 'A').decoded);
    EXPECT_EQ(readWide(record), whole);

    // The full check neither reads nor writes a record.
    QuickStart full = startQuick(directory, false);
    EXPECT_TRUE(full.decoded);
    for (const std::string &path : full.opened)
        EXPECT_EQ(path.find(".onefile-record"), std::string::npos) << path;
    EXPECT_EQ(readWide(record), whole);
    std::wstring fresh = freshCaseDirectory("quick-full");
    EXPECT_TRUE(startQuick(fresh, false).decoded);
    EXPECT_EQ(readWide(fresh + L"\\unpack\\.onefile-record"), "<missing>");
    removeDirectory(fresh);

    // Hand-made records: the one that matches is trusted, each fault is not.
    uint64_t length = wholePayload().size();
    std::vector<RecordEntry> facts = {factsOf(unpack, L"app.exe"), factsOf(unpack, L"data\\notes.txt")};
    writeWhole(directory + L"\\evil.exe", "planted");
    std::vector<RecordEntry> climbing = {factsOf(directory, L"evil.exe")};
    climbing[0].name = L"..\\evil.exe";
    struct {
        const char *what;
        std::string record;
        bool trusted;
    } records[] = {
        {"matching", handMadeRecord(facts, length), true},
        {"another payload length", handMadeRecord(facts, length + 1), false},
        {"a name longer than any entry's", handMadeRecord(facts, length, 5000), false},
        {"a name that climbs out", handMadeRecord(climbing, length), false},
        {"a count that is off", handMadeRecord(facts, length, 0, 1), false},
        {"a byte after the trailer", handMadeRecord(facts, length) + "x", false},
        {"no entries", handMadeRecord({}, length), false},
        {"a checksum that is off", handMadeRecord(facts, length), false},
    };
    records[std::size(records) - 1].record.back() ^= 0x01;
    for (const auto &c : records) {
        SCOPED_TRACE(c.what);
        writeWhole(record, c.record);
        QuickStart start = startQuick(directory, true);
        EXPECT_EQ(start.decoded, !c.trusted);
        EXPECT_EQ(start.child, app);
    }
    removeDirectory(directory);
}
