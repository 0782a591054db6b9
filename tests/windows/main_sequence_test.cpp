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
#include "payload/stream_reader.h"
#include "recorded_process_calls.h"
#include "self_process.h"
#include "tests/noise_bytes.h"

namespace {

// ---- payloads made here ---------------------------------------------------

struct PayloadEntry {
    std::wstring name;
    std::string contents;
};

void putLittleEndian(std::string &out, uint64_t value, int count)
{
    for (int index = 0; index < count; index++)
        out.push_back((char)(value >> (8 * index)));
}

// The entries, then the end marker.
std::string entryStream(const std::vector<PayloadEntry> &entries)
{
    std::string out;
    for (const PayloadEntry &entry : entries) {
        for (wchar_t unit : entry.name)
            putLittleEndian(out, unit, 2);
        putLittleEndian(out, 0, 2);
        putLittleEndian(out, entry.contents.size(), 8);
        putLittleEndian(out, crc32(0, (const Bytef *)entry.contents.data(), (uInt)entry.contents.size()), 4);
        out += entry.contents;
    }
    putLittleEndian(out, 0, 2);
    return out;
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
std::string attached(const std::string &frame)
{
    std::string payload = "ZQY" + frame;
    putLittleEndian(payload, 0, 4);
    putLittleEndian(payload, 7 + frame.size(), 8);
    return payload;
}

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
    return "ZQY" + frame.substr(0, frame.size() - 4);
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
    sequenceConfiguration = {specOfTheCase.c_str(), (const unsigned char *)payloadOfTheCase.data(), &payloadLength};
    registrationRefused = c.registrationRefused;
    sequenceCalls = {recordDllDirectory, recordHandlerRegistration};
    RecordedProcessCalls calls;
    fakeChildStart(calls);
    int status = launcherMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT);
    note("status", std::to_wstring(status));
    fflush(stdout);
    exit(status);
}

const bool sequenceScenariosRegistered = [] {
    for (const SequenceCase &c : sequenceCases)
        registerScenario(c.name, [&c] { runSequence(c); });
    return true;
}();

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
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"sequence-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::wstring(name, name + strlen(name));
    removeDirectory(path);
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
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
