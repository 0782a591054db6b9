#include "launcher/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "payload/extraction.h"
#include "recorded_process_calls.h"
#include "fresh_directory.h"
#include "self_process.h"
#include "tests/tools/spec_file.h"

// Made-up values, all different, so that a mix-up of the three streams shows in the startup data.
static HANDLE const fakeInput = (HANDLE)0x110, fakeOutput = (HANDLE)0x220, fakeError = (HANDLE)0x330;

// No process is started: the calls only report success, and the child's exit
// code is `exitCode`.
static void fakeChild(RecordedProcessCalls &calls, DWORD exitCode)
{
    calls.hooks.getStdHandle = [](DWORD which) {
        return which == STD_INPUT_HANDLE ? fakeInput : which == STD_OUTPUT_HANDLE ? fakeOutput : fakeError;
    };
    startNoRealProcess(calls);
    calls.hooks.waitForSingleObject = [](HANDLE, DWORD) -> DWORD { return WAIT_OBJECT_0; };
    // The exit code is captured by value because the call comes after this function has returned.
    calls.hooks.getExitCodeProcess = [exitCode](HANDLE, LPDWORD code) {
        *code = exitCode;
        return TRUE;
    };
}

static int countOf(const std::vector<CallRecord> &records, const std::string &name)
{
    int count = 0;
    for (const CallRecord &call : records)
        count += call.name == name;
    return count;
}

TEST(LaunchChild, MakesTheListedCallsInOrderWithTheListedArguments)
{
    wcscpy(launchTarget, L"C:\\Tools dir\\.vexa\\runtime\\probe.exe");
    RecordedProcessCalls calls(L"app one");
    fakeChild(calls, 0x80000001);

    EXPECT_EQ(launchChild(calls.modulePath.c_str()), 0x80000001u);

    std::vector<std::string> expected = {"getStdHandle", "getStdHandle", "getStdHandle", "getCommandLine",
                                         "commandLineToArgv"};
    std::vector<std::string> names = calls.names();
    if (names.size() > 5 && names[5] == "getModuleFileName")
        expected.push_back("getModuleFileName");  // only the first launch in a process asks
    for (const char *name : {"createJobObject", "setInformationJobObject", "createProcess",
                             "assignProcessToJobObject", "resumeThread", "closeHandle", "waitForSingleObject",
                             "getExitCodeProcess", "closeHandle", "closeHandle"})
        expected.push_back(name);
    EXPECT_EQ(names, expected);

    std::vector<CallRecord> records;
    for (const CallRecord &call : calls.calls())
        if (call.name != "waitReturned")
            records.push_back(call);
    std::vector<DWORD> stdHandles = {records[0].value, records[1].value, records[2].value};
    EXPECT_EQ(stdHandles, (std::vector<DWORD>{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}));
    if (records[5].name == "getModuleFileName") {
        EXPECT_EQ(records[5].value, 4096u);  // the size it is asked with
    }
    std::vector<CallRecord> afterStart(records.end() - 10, records.end());
    EXPECT_EQ(afterStart[0].value, 0u) << "the job's handle is made without attributes, so not inheritable";
    EXPECT_EQ(afterStart[1].handle, fakeJob);
    EXPECT_EQ(afterStart[1].value, (DWORD)JobObjectExtendedLimitInformation);
    EXPECT_EQ(afterStart[3].handle, fakeJob);
    EXPECT_EQ(afterStart[3].value, (DWORD)(uintptr_t)fakeProcess);
    EXPECT_EQ(afterStart[4].handle, fakeThread);  // resumed once it is in the job
    EXPECT_EQ(afterStart[5].handle, fakeThread);  // the thread handle goes at once
    EXPECT_EQ(afterStart[6].handle, fakeProcess);
    EXPECT_EQ(afterStart[6].value, INFINITE);
    EXPECT_EQ(afterStart[7].handle, fakeProcess);
    EXPECT_EQ(afterStart[8].handle, fakeProcess);
    EXPECT_EQ(afterStart[9].handle, fakeJob);  // only once the child has ended
    EXPECT_EQ(calls.jobLimitFlags, (DWORD)(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK));

    EXPECT_EQ(calls.application, launchTarget);
    EXPECT_EQ(calls.childCommandLineSeen, L"\"C:\\Tools dir\\app.exe\" one");
    EXPECT_EQ(calls.processAttributes, nullptr);
    EXPECT_EQ(calls.threadAttributes, nullptr);
    EXPECT_EQ(calls.inheritHandles, TRUE);
    EXPECT_EQ(calls.flags, (DWORD)(NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED));
    EXPECT_EQ(calls.environment, nullptr);
    EXPECT_EQ(calls.directory, nullptr);

    STARTUPINFOW expectedStartup = {};
    expectedStartup.cb = 104;
    expectedStartup.dwFlags = STARTF_USESTDHANDLES;
    expectedStartup.hStdInput = fakeInput;
    expectedStartup.hStdOutput = fakeOutput;
    expectedStartup.hStdError = fakeError;
    EXPECT_EQ(memcmp(&calls.startup, &expectedStartup, sizeof expectedStartup), 0);
    EXPECT_EQ(childProcessHandle, nullptr);
}

// A job the system does not give, or does not let the child join, costs
// the child its end with the launcher, never its start: it runs, is waited
// for, and its code comes back. Only a child that is in the job waits
// suspended until it is.
TEST(LaunchChild, AJobThatCannotBeHadLeavesTheChildRunningWithoutOne)
{
    struct {
        const char *failing;  // the job call that fails, or "" for none
        bool suspended, assigned;
        int jobCloses;
    } cases[] = {
        {"", true, true, 1},
        {"createJobObject", false, false, 0},
        {"setInformationJobObject", false, false, 1},
        {"assignProcessToJobObject", true, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        wcscpy(launchTarget, L"C:\\x\\probe.exe");
        RecordedProcessCalls calls;
        fakeChild(calls, 9);
        std::string failing = c.failing;
        if (failing == "createJobObject")
            calls.hooks.createJobObject = [](LPSECURITY_ATTRIBUTES, LPCWSTR) -> HANDLE { return nullptr; };
        if (failing == "setInformationJobObject")
            calls.hooks.setInformationJobObject = [](HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) { return FALSE; };
        if (failing == "assignProcessToJobObject")
            calls.hooks.assignProcessToJobObject = [](HANDLE, HANDLE) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            };
        EXPECT_EQ(launchChild(calls.modulePath.c_str()), 9u);
        std::vector<CallRecord> records = calls.calls();
        EXPECT_EQ(calls.flags, (DWORD)(NORMAL_PRIORITY_CLASS | (c.suspended ? CREATE_SUSPENDED : 0)));
        int jobCloses = 0, resumes = 0, assignments = 0;
        bool waited = false;
        for (const CallRecord &call : records) {
            if (call.name == "closeHandle" && call.handle == fakeJob) {
                jobCloses++;
                EXPECT_EQ(waited, c.assigned) << "a job the child is in closes only after its end";
            }
            resumes += call.name == "resumeThread";
            assignments += call.name == "assignProcessToJobObject";
            waited = waited || (call.name == "waitForSingleObject" && call.value == INFINITE);
        }
        EXPECT_EQ(jobCloses, c.jobCloses);
        EXPECT_EQ(resumes, c.suspended ? 1 : 0);
        EXPECT_EQ(assignments, c.suspended ? 1 : 0);
        EXPECT_EQ(countOf(records, "createProcess"), 1);
    }
}

TEST(LaunchChild, ArgumentZeroIsTheLauncherPathAndTheOthersAreRequoted)
{
    struct {
        const wchar_t *launcherLine;
        const wchar_t *childLine;
    } cases[] = {
        {L"app", L"\"C:\\Tools dir\\app.exe\""},
        {L"\"D:\\elsewhere\\other name.exe\"", L"\"C:\\Tools dir\\app.exe\""},
        {L"app a \"b c\" d\\\"e", L"\"C:\\Tools dir\\app.exe\" a \"b c\" \"d\\\"e\""},
        {L"app \"\" x \"\"", L"\"C:\\Tools dir\\app.exe\" \"\" x \"\""},
        {L"app \"C:\\a b\\\\\"", L"\"C:\\Tools dir\\app.exe\" \"C:\\a b\\\\\""},
    };
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    for (const auto &c : cases) {
        RecordedProcessCalls calls(c.launcherLine);
        fakeChild(calls, 0);
        launchChild(calls.modulePath.c_str());
        EXPECT_EQ(calls.childCommandLineSeen, c.childLine);
    }
}

// The start looks its own path up once (launcherMain); the launch takes it
// as given and asks the system nothing of it, at the first launch in a
// process as at any later one.
TEST(LaunchChild, AsksForItsOwnPathOnlyOnce)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    const wchar_t *startsPath = L"C:\\Tools dir\\app.exe";
    {
        RecordedProcessCalls calls;
        fakeChild(calls, 0);
        launchChild(startsPath);
    }
    RecordedProcessCalls calls(L"app", L"C:\\changed\\app.exe");
    fakeChild(calls, 0);
    launchChild(startsPath);
    for (const std::string &name : calls.names())
        EXPECT_NE(name, "getModuleFileName");
    EXPECT_EQ(calls.childCommandLineSeen, L"\"C:\\Tools dir\\app.exe\"");
}

TEST(LaunchChild, AnUnreadableExitCodeGivesOne)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls;
    fakeChild(calls, 0);
    calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD code) {
        *code = 0;
        return FALSE;
    };
    EXPECT_EQ(launchChild(calls.modulePath.c_str()), 1u);
}

// The launcher path "C:\Tools dir\app.exe" takes 22 units quoted, the space
// after it one more; the argument fills the rest of the line to `total`.
static std::wstring launcherLineOfTotal(size_t total)
{
    // For a total of 32766 this gives 32743 units, and 22 + 1 + 32743 = 32766. They need no
    // quotes, so none are added. A total below 23 would wrap around.
    return L"app " + std::wstring(total - 23, L'x');
}

TEST(LaunchChild, ALineOfExactly32766UnitsStarts)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls(launcherLineOfTotal(32766));
    fakeChild(calls, 0);
    launchChild(calls.modulePath.c_str());
    EXPECT_EQ(calls.childCommandLineSeen.size(), 32766u);
}

// Reaching the system's process start in a scenario ends it with 42, so that
// "no child was started" shows in the status.
static void failIfStarted(RecordedProcessCalls &calls)
{
    // _exit does not return, so the launcher never sees a result, and 42 cannot be taken for the 2
    // or 3 the cases expect.
    calls.hooks.createProcess = [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                   LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) -> BOOL { _exit(42); };
}

SCENARIO(launchLineOneUnitTooLong)
{
    RecordedProcessCalls calls(launcherLineOfTotal(32767));
    failIfStarted(calls);
    launchChild(calls.modulePath.c_str());
}
SCENARIO(launchWithoutSplitLine)
{
    RecordedProcessCalls calls;
    calls.hooks.commandLineToArgv = [](LPCWSTR, int *) -> LPWSTR * {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    failIfStarted(calls);
    launchChild(calls.modulePath.c_str());
}
// A child made suspended that cannot be resumed would be waited for
// forever; it is ended instead, and the start fails.
SCENARIO(launchNotResumed)
{
    RecordedProcessCalls calls;
    startNoRealProcess(calls);
    calls.hooks.resumeThread = [](HANDLE) -> DWORD {
        SetLastError(ERROR_ACCESS_DENIED);
        return (DWORD)-1;
    };
    calls.hooks.terminateProcess = [](HANDLE process, UINT) {
        fputs(process == fakeProcess ? "child terminated\n" : "another process terminated\n", stdout);
        fflush(stdout);
        return TRUE;
    };
    launchChild(calls.modulePath.c_str());
}
SCENARIO(launchMissingTarget)
{
    wcscpy(launchTarget, L"C:\\no such directory\\probe.exe");
    RecordedProcessCalls calls;
    launchChild(calls.modulePath.c_str());
}

TEST(LaunchChild, FailuresEndTheLauncherBeforeAnyChildStarts)
{
    struct {
        const char *scenario;
        DWORD status;
        const char *errPrefix;
    } cases[] = {
        {"launchLineOneUnitTooLong", 3, ""},
        {"launchWithoutSplitLine", 2, "Error, couldn't launch child ([Error 8] "},
        {"launchMissingTarget", 2, "Error, couldn't launch child ([Error 3] "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        ScenarioResult result = runScenario(c.scenario);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.out, "");
        if (c.errPrefix[0] == 0)
            continue;
        EXPECT_EQ(result.err.rfind(c.errPrefix, 0), 0u) << result.err;
        EXPECT_GT(result.err.size(), strlen(c.errPrefix) + 3) << "no system text: " << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - 3), ")\r\n") << result.err;
    }
}

TEST(LaunchChild, AChildThatCannotBeResumedIsEndedAndTheStartFails)
{
    ScenarioResult result = runScenario("launchNotResumed");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out.rfind("child terminated", 0), 0u) << result.out;
    const char prefix[] = "Error, couldn't launch child ([Error 5] ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
}

static HANDLE inheritableFile(const std::wstring &path, DWORD access, DWORD disposition)
{
    // TRUE makes the handle inheritable; a child given an ordinary handle's value could not use
    // it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

static std::string fileText(const std::wstring &path)
{
    // Binary mode keeps line ends as the child wrote them. A file that cannot be opened reads as
    // empty text.
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The probe as a real child: its report shows what it was given.
TEST(LaunchChild, ARealChildGetsTheArgumentsHandlesAndEnvironmentAndItsCodeComesBack)
{
    std::wstring dir = freshTempDirectory(L"launch-child-test");
    std::wstring in = dir + L"\\in.txt", out = dir + L"\\out.txt", err = dir + L"\\err.txt",
                 report = dir + L"\\report.txt";
    {
        std::ofstream input(in.c_str(), std::ios::binary);
        input << "from the launcher's stdin";
    }
    HANDLE inHandle = inheritableFile(in, GENERIC_READ, OPEN_EXISTING);
    HANDLE outHandle = inheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errHandle = inheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS);

    wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    RecordedProcessCalls calls(L"app \"a b\" \"\" \\\"q\\\" tail\\");
    calls.hooks.getStdHandle = [&](DWORD which) {
        return which == STD_INPUT_HANDLE ? inHandle : which == STD_OUTPUT_HANDLE ? outHandle : errHandle;
    };
    SetEnvironmentVariableW(L"PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"PROBE_READ_STDIN", L"1");
    SetEnvironmentVariableW(L"PROBE_STDOUT", L"to stdout");
    SetEnvironmentVariableW(L"PROBE_STDERR", L"to stderr");
    SetEnvironmentVariableW(L"PROBE_EXIT", L"0xC0000005");
    SetEnvironmentVariableW(L"TAMRIX_ONEFILE_DIRECTORY", L"C:\\Tools dir");
    DWORD code = launchChild(calls.modulePath.c_str());
    for (const wchar_t *name : {L"PROBE_REPORT", L"PROBE_READ_STDIN", L"PROBE_STDOUT", L"PROBE_STDERR",
                                L"PROBE_EXIT", L"TAMRIX_ONEFILE_DIRECTORY"})
        SetEnvironmentVariableW(name, nullptr);
    CloseHandle(inHandle);
    CloseHandle(outHandle);
    CloseHandle(errHandle);

    EXPECT_EQ(code, 0xC0000005u);
    EXPECT_EQ(fileText(out), "to stdout");
    EXPECT_EQ(fileText(err), "to stderr");
    SpecLines lines = readSpecFile(report);
    std::vector<std::wstring> arguments;
    std::wstring stdinSeen, directory;
    for (const auto &[key, value] : lines) {
        if (key == "arg")
            arguments.push_back(value);
        else if (key == "stdin")
            stdinSeen = value;
        else if (key == "env.TAMRIX_ONEFILE_DIRECTORY")
            directory = value;
    }
    EXPECT_EQ(arguments, (std::vector<std::wstring>{L"C:\\Tools dir\\app.exe", L"a b", L"", L"\"q\"", L"tail\\"}));
    EXPECT_EQ(stdinSeen, L"from the launcher's stdin");
    EXPECT_EQ(directory, L"C:\\Tools dir");
    EXPECT_EQ(childProcessHandle, nullptr);
}

static std::wstring reportValue(const std::wstring &report, const std::string &wanted)
{
    for (const auto &[key, value] : readSpecFile(report))
        if (key == wanted)
            return value;
    return L"<none>";
}

// The real child is in the launcher's job, and a process it starts is not:
// it is where the launcher itself is.
TEST(LaunchChild, TheChildRunsInTheJobAndWhatItStartsDoesNot)
{
    std::wstring dir = freshTempDirectory(L"launch-child-job");
    std::wstring report = dir + L"\\report.txt", grandchild = dir + L"\\grandchild";
    wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    RecordedProcessCalls calls;
    SetEnvironmentVariableW(L"PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"PROBE_GRANDCHILD", grandchild.c_str());
    DWORD code = launchChild(calls.modulePath.c_str());
    SetEnvironmentVariableW(L"PROBE_REPORT", nullptr);
    SetEnvironmentVariableW(L"PROBE_GRANDCHILD", nullptr);
    for (int i = 0; i < 6000 && GetFileAttributesW((grandchild + L".report").c_str()) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(10);
    CloseHandle(CreateFileW((grandchild + L".release").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    EXPECT_EQ(code, 0u);
    EXPECT_EQ(reportValue(report, "in_job"), L"1");
    EXPECT_NE(reportValue(report, "grandchild_pid"), L"0");
    BOOL selfInJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &selfInJob);
    EXPECT_EQ(reportValue(grandchild + L".report", "in_job"), selfInJob ? L"1" : L"0");
    EXPECT_EQ(countOf(calls.calls(), "assignProcessToJobObject"), 1);
}

// A launcher that is itself in a job which allows no breakaway (a service
// manager's, a build system's): its child joins the launcher's job below
// that one where the system nests jobs (Windows 8 on, and Wine), and runs
// without one where it does not; either way it runs and its code comes back.
SCENARIO(launchInsideAJobWithoutBreakaway)
{
    HANDLE outer = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (outer == nullptr ||
        !SetInformationJobObject(outer, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(outer, GetCurrentProcess()))
        _exit(41);
    wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    SetEnvironmentVariableW(L"PROBE_EXIT", L"7");
    RecordedProcessCalls calls;
    calls.hooks.assignProcessToJobObject = [](HANDLE job, HANDLE process) {
        BOOL joined = AssignProcessToJobObject(job, process);
        printf("joined %d\n", joined ? 1 : 0);
        return joined;
    };
    DWORD code = launchChild(calls.modulePath.c_str());
    printf("exit %lu\n", code);
    fflush(stdout);
    _exit(0);
}

TEST(LaunchChild, ALauncherInAJobWithoutBreakawayStillStartsItsChild)
{
    ScenarioResult result = runScenario("launchInsideAJobWithoutBreakaway");
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_NE(result.out.find("exit 7"), std::string::npos) << result.out;
    std::printf("[job inside a job] %s", result.out.c_str());
}

// The same where the system refuses the child its job, as Windows before 8
// does for any launcher already in a job: the child runs without one.
SCENARIO(launchWithTheJobRefused)
{
    wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    SetEnvironmentVariableW(L"PROBE_EXIT", L"7");
    RecordedProcessCalls calls;
    calls.hooks.assignProcessToJobObject = [](HANDLE, HANDLE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    DWORD code = launchChild(calls.modulePath.c_str());
    printf("exit %lu\n", code);
    fflush(stdout);
    _exit(0);
}

TEST(LaunchChild, AChildRefusedItsJobRunsWithoutOne)
{
    ScenarioResult result = runScenario("launchWithTheJobRefused");
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_NE(result.out.find("exit 7"), std::string::npos) << result.out;
}
