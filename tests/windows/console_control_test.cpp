#include "launcher/console_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "base/launcher_config_block.h"
#include "launcher/child_process.h"
#include "payload/extraction.h"
#include "recorded_process_calls.h"
#include "self_process.h"

using Clock = std::chrono::steady_clock;

static long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The one property the shared handle must have, whichever thread got there
// first: exactly one close, and no call on it once it is closed.
static void expectClosedOnceAndNeverUsedAfter(const std::vector<CallRecord> &calls, HANDLE process)
{
    int closes = 0;
    for (const CallRecord &call : calls) {
        if (call.handle != process)
            continue;
        EXPECT_EQ(closes, 0) << call.name << " after the handle was closed";
        if (call.name == "closeHandle")
            closes++;
    }
    EXPECT_EQ(closes, 1);
}

static int countCalls(const std::vector<CallRecord> &calls, const std::string &name)
{
    int count = 0;
    for (const CallRecord &call : calls)
        count += call.name == name;
    return count;
}

struct ProbeSettings {
    ProbeSettings(const wchar_t *sleepMs, const wchar_t *exitCode)
    {
        SetEnvironmentVariableW(L"PROBE_SLEEP_MS", sleepMs);
        SetEnvironmentVariableW(L"PROBE_EXIT", exitCode);
        wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    }
    ~ProbeSettings()
    {
        SetEnvironmentVariableW(L"PROBE_SLEEP_MS", nullptr);
        SetEnvironmentVariableW(L"PROBE_EXIT", nullptr);
    }
};

struct HandlerCall {
    BOOL result = TRUE;
    long long milliseconds = -1;
    HANDLE childSeen = nullptr;
};

static bool launcherIsWaiting(RecordedProcessCalls &calls)
{
    for (const CallRecord &call : calls.calls())
        if (call.name == "waitForSingleObject" && call.value == INFINITE)
            return true;
    return false;
}

// Calls the handler on a thread of its own once the launching thread waits
// for the child (its handle is then shared and held), as the system does
// for a console event.
static std::thread handlerWhenChildRuns(DWORD code, HandlerCall &call, RecordedProcessCalls &calls)
{
    return std::thread([code, &call, &calls] {
        while (!launcherIsWaiting(calls))
            Sleep(1);
        call.childSeen = childProcessHandle;
        Clock::time_point start = Clock::now();
        call.result = consoleControlHandler(code);
        call.milliseconds = millisecondsSince(start);
    });
}

// Before a child runs, the handler refuses the launch and asks the
// extraction to stop; a main thread that claims the end of the start in
// time ends it, and otherwise the handler ends the launcher itself with
// STATUS_CONTROL_C_EXIT (Wine's default handling would give 0). Here no
// main thread comes: the handler's termination of its own process is the
// one the test's calls stand in for.
TEST(ConsoleControl, AnEventBeforeTheChildEndsTheLauncherWithTheCtrlCStatusAndNoChildStartsAfterIt)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    for (DWORD code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x100u}) {
        SCOPED_TRACE(code);
        bool ends = code <= 2 || code == 5 || code == 6;
        RecordedProcessCalls calls;
        startNoRealProcess(calls);
        DWORD waitedMs = 0;
        calls.hooks.sleep = [&waitedMs](DWORD ms) {
            if (ms != INFINITE)
                waitedMs += ms;
        };
        calls.hooks.waitForSingleObject = [](HANDLE, DWORD) -> DWORD { return WAIT_OBJECT_0; };
        calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD exitCode) {
            *exitCode = 9;
            return TRUE;
        };
        EXPECT_EQ(consoleControlHandler(code), ends ? TRUE : FALSE);
        std::vector<CallRecord> records = calls.calls();
        EXPECT_EQ(unpackStopHook != nullptr, ends) << "the extraction is asked to stop";
        EXPECT_EQ(waitedMs, ends ? (DWORD)stopBeforeChildWaitMs : 0u);
        EXPECT_EQ(countCalls(records, "terminateProcess"), ends ? 1 : 0);
        if (ends) {
            EXPECT_EQ(records.front().name, "terminateProcess");
            EXPECT_EQ(records.front().handle, GetCurrentProcess());
            EXPECT_EQ(records.front().value, (DWORD)STATUS_CONTROL_C_EXIT);
            EXPECT_EQ(records.back().name, "sleep") << "and it never hands the event on";
        }
        EXPECT_EQ(launchChild(calls.modulePath.c_str()), ends ? (DWORD)STATUS_CONTROL_C_EXIT : 9u);
        records = calls.calls();
        EXPECT_EQ(countCalls(records, "createProcess"), ends ? 0 : 1);
        if (ends) {
            // The handler ends the process: the main thread waits for it
            // instead of ending it through its own clean-up.
            EXPECT_EQ(records.back().name, "sleep");
            EXPECT_EQ(countCalls(records, "createJobObject"), 0);
            EXPECT_EQ(countCalls(records, "sleep"), 2);
        }
        forgetChildLaunch();
    }
}

// A main thread that comes to launchChild while the handler waits claims
// the end: it returns STATUS_CONTROL_C_EXIT for the sequence to end with,
// after its clean-up, and the handler leaves the process to it.
TEST(ConsoleControl, AMainThreadThatClaimsTheEndInTimeKeepsTheHandlerFromEndingTheProcess)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls;
    startNoRealProcess(calls);
    std::atomic<bool> handlerWaits{false};
    calls.hooks.sleep = [&](DWORD ms) {
        if (ms == INFINITE)
            return;
        handlerWaits = true;
        Sleep(1);
    };
    BOOL result = FALSE;
    std::thread handler([&] { result = consoleControlHandler(CTRL_C_EVENT); });
    while (!handlerWaits)
        Sleep(1);
    DWORD code = launchChild(calls.modulePath.c_str());
    handler.join();

    EXPECT_EQ(code, (DWORD)STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(result, TRUE);
    std::vector<CallRecord> records = calls.calls();
    EXPECT_EQ(countCalls(records, "createProcess"), 0);
    EXPECT_EQ(countCalls(records, "terminateProcess"), 0);
    EXPECT_EQ(countCalls(records, "sleep"), 1) << "only the handler's own wait for the end";
    forgetChildLaunch();
}

// With the system's own calls: a main thread that never comes to a step
// where it stops (here there is none at all) leaves the handler to end the
// launcher itself, with the status Ctrl+C gives.
SCENARIO(eventWithNoMainThreadToStop)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    consoleControlHandler(CTRL_C_EVENT);
    _exit(42);
}

TEST(ConsoleControl, WithNoMainThreadToStopTheHandlerEndsTheLauncherWithTheCtrlCStatus)
{
    ScenarioResult result = runScenario("eventWithNoMainThreadToStop");
    EXPECT_EQ(result.exitCode, (DWORD)STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// The child ends only once the handler is inside its grace wait: the wait
// then reports its end, and the handler leaves it alone.
TEST(ConsoleControl, AChildThatEndsWithinTheGraceIsNotTerminated)
{
    ProbeSettings probe(L"0", L"7");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring endNow = std::wstring(temp) + L"grace-" + std::to_wstring(GetCurrentProcessId()) + L".end";
    DeleteFileW(endNow.c_str());
    SetEnvironmentVariableW(L"PROBE_WAIT_FOR", endNow.c_str());
    RecordedProcessCalls calls;
    calls.hooks.waitForSingleObject = [&endNow](HANDLE handle, DWORD ms) {
        if (ms != INFINITE)
            CloseHandle(CreateFileW(endNow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        return WaitForSingleObject(handle, ms);
    };
    HandlerCall handler;
    std::thread thread = handlerWhenChildRuns(CTRL_C_EVENT, handler, calls);
    DWORD code = launchChild(calls.modulePath.c_str());
    thread.join();
    SetEnvironmentVariableW(L"PROBE_WAIT_FOR", nullptr);
    DeleteFileW(endNow.c_str());

    EXPECT_EQ(code, 7u) << "the child's own status, not the event's";
    EXPECT_EQ(handler.result, TRUE);
    EXPECT_EQ(countCalls(calls.calls(), "terminateProcess"), 0);
    expectClosedOnceAndNeverUsedAfter(calls.calls(), handler.childSeen);
    EXPECT_EQ(childProcessHandle, nullptr);
}

TEST(ConsoleControl, AChildStillRunningAfterFiveSecondsIsTerminatedAsCtrlCEndsAConsoleProgram)
{
    ProbeSettings probe(L"60000", L"7");
    RecordedProcessCalls calls;
    HandlerCall handler;
    std::thread thread = handlerWhenChildRuns(CTRL_BREAK_EVENT, handler, calls);
    DWORD code = launchChild(calls.modulePath.c_str());
    thread.join();

    EXPECT_EQ(code, (DWORD)STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(handler.result, TRUE);
    EXPECT_GE(handler.milliseconds, 4900);  // the grace itself; load only makes it longer
    std::vector<CallRecord> records = calls.calls();
    EXPECT_EQ(countCalls(records, "terminateProcess"), 1);
    for (const CallRecord &call : records) {
        if (call.name == "terminateProcess") {
            EXPECT_EQ(call.value, (DWORD)STATUS_CONTROL_C_EXIT);
        }
        if (call.name == "waitForSingleObject" && call.thread != records.front().thread) {
            EXPECT_EQ(call.value, 5000u);
        }
    }
    expectClosedOnceAndNeverUsedAfter(records, handler.childSeen);
}


// A child that exists only in the calls: launchChild's unbounded wait lasts
// until `childEnds` is set, the handler's wait gives `graceResult`.
struct FakeChild {
    explicit FakeChild(RecordedProcessCalls &calls, DWORD graceResult = WAIT_TIMEOUT)
    {
        startNoRealProcess(calls);
        calls.hooks.terminateProcess = [](HANDLE, UINT) { return TRUE; };
        calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD code) {
            *code = 9;
            return TRUE;
        };
        calls.hooks.waitForSingleObject = [this, graceResult](HANDLE, DWORD ms) -> DWORD {
            if (ms != INFINITE)
                return graceWait ? graceWait() : graceResult;
            while (!childEnds)
                Sleep(1);
            return WAIT_OBJECT_0;
        };
    }
    std::atomic<bool> childEnds{false};
    std::function<DWORD()> graceWait;
};

TEST(ConsoleControl, FiveCodesGiveTheChildItsGraceAndTheOthersReturnAtOnce)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls;
    FakeChild child(calls);
    DWORD code = 0;
    std::thread main([&] { code = launchChild(calls.modulePath.c_str()); });
    while (!launcherIsWaiting(calls))
        Sleep(1);
    size_t before = calls.calls().size();

    struct {
        DWORD code;
        bool waits;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false},
                 {5, true}, {6, true}, {7, false}, {0x8000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<std::string> expected;
        if (c.waits)
            expected = {"waitForSingleObject", "waitReturned", "terminateProcess", "sleep"};
        EXPECT_EQ(consoleControlHandler(c.code), c.waits ? TRUE : FALSE);
        std::vector<CallRecord> records = calls.calls();
        std::vector<std::string> made;
        for (size_t i = before; i < records.size(); i++) {
            made.push_back(records[i].name);
            if (records[i].name == "sleep") {
                EXPECT_EQ(records[i].value, INFINITE) << "waits for the main thread to end the process";
                continue;
            }
            EXPECT_EQ(records[i].handle, fakeProcess);
            if (records[i].name == "waitForSingleObject") {
                EXPECT_EQ(records[i].value, 5000u);
            }
            if (records[i].name == "terminateProcess") {
                EXPECT_EQ(records[i].value, (DWORD)STATUS_CONTROL_C_EXIT);
            }
        }
        EXPECT_EQ(made, expected);  // the handler's own close waits for the launching thread
        before = records.size();
    }
    child.childEnds = true;
    main.join();
    EXPECT_EQ(code, 9u) << "the child's own status, whichever events came";
    expectClosedOnceAndNeverUsedAfter(calls.calls(), fakeProcess);
    // Once the child is gone the launcher is about to end with its status:
    // no event may hand the end to the default handling.
    for (DWORD late : {0u, 2u, 6u})
        EXPECT_EQ(consoleControlHandler(late), TRUE) << late;
}

// Only a grace wait that reports the child's end spares it: a wait that
// fails says nothing about the child, which may still be running.
TEST(ConsoleControl, AGraceWaitThatDoesNotReportTheChildsEndTerminatesIt)
{
    struct {
        DWORD graceResult;
        bool terminates;
    } cases[] = {{WAIT_OBJECT_0, false}, {WAIT_TIMEOUT, true}, {WAIT_FAILED, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.graceResult);
        wcscpy(launchTarget, L"C:\\x\\probe.exe");
        RecordedProcessCalls calls;
        FakeChild child(calls, c.graceResult);
        DWORD code = 0;
        std::thread main([&] { code = launchChild(calls.modulePath.c_str()); });
        while (!launcherIsWaiting(calls))
            Sleep(1);
        EXPECT_EQ(consoleControlHandler(CTRL_C_EVENT), TRUE);
        child.childEnds = true;
        main.join();

        std::vector<CallRecord> records = calls.calls();
        EXPECT_EQ(countCalls(records, "terminateProcess"), c.terminates ? 1 : 0);
        for (const CallRecord &call : records)
            if (call.name == "terminateProcess") {
                EXPECT_EQ(call.handle, fakeProcess);
                EXPECT_EQ(call.value, (DWORD)STATUS_CONTROL_C_EXIT);
            }
        EXPECT_EQ(code, 9u);
        expectClosedOnceAndNeverUsedAfter(records, fakeProcess);
    }
}

// The handler is still inside its wait when the launching thread has read
// the exit code and let go: the handle stays open for the handler, which
// closes it on its own thread.
TEST(ConsoleControl, WhenTheHandlerIsLastItClosesTheHandle)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls;
    FakeChild child(calls);
    std::atomic<bool> handlerWaiting{false}, launchReturned{false};
    child.graceWait = [&]() -> DWORD {
        handlerWaiting = true;
        while (!launchReturned)
            Sleep(1);
        return WAIT_OBJECT_0;
    };
    DWORD handlerThread = 0;
    std::thread childEnd([&] {
        while (!handlerWaiting)
            Sleep(1);
        child.childEnds = true;
    });
    std::thread handler([&] {
        while (!launcherIsWaiting(calls))
            Sleep(1);
        handlerThread = GetCurrentThreadId();
        consoleControlHandler(CTRL_CLOSE_EVENT);
    });
    DWORD code = launchChild(calls.modulePath.c_str());
    EXPECT_EQ(childProcessHandle, fakeProcess);  // still held by the handler
    launchReturned = true;
    handler.join();
    childEnd.join();

    EXPECT_EQ(code, 9u);
    EXPECT_EQ(childProcessHandle, nullptr);
    std::vector<CallRecord> records = calls.calls();
    EXPECT_EQ(countCalls(records, "terminateProcess"), 0);
    expectClosedOnceAndNeverUsedAfter(records, fakeProcess);
    for (const CallRecord &call : records)
        if (call.name == "closeHandle" && call.handle == fakeProcess) {
            EXPECT_EQ(call.thread, handlerThread);
        }
}

// Events racing with the child's end: however the threads interleave, the
// handle is closed once and not touched after.
TEST(ConsoleControl, EventsRacingWithTheChildsEndNeverUseAClosedHandle)
{
    ProbeSettings probe(L"0", L"5");
    for (int round = 0; round < 15; round++) {
        SCOPED_TRACE(round);
        RecordedProcessCalls calls;
        std::atomic<HANDLE> seen{nullptr};
        std::atomic<bool> launched{false};
        std::vector<std::thread> handlers;
        // A child that ends before a handler thread sees its handle leaves
        // that thread an event after its end, which must touch no handle.
        for (int i = 0; i < 4; i++)
            handlers.emplace_back([&seen, &launched, i] {
                HANDLE child;
                while ((child = childProcessHandle) == nullptr && !launched)
                    Sleep(0);
                if (child != nullptr)
                    seen = child;
                Sleep(i);
                consoleControlHandler(CTRL_C_EVENT);
            });
        DWORD code = launchChild(calls.modulePath.c_str());
        launched = true;
        for (std::thread &handler : handlers)
            handler.join();
        EXPECT_EQ(code, 5u);
        EXPECT_EQ(countCalls(calls.calls(), "terminateProcess"), 0);
        if (seen != nullptr)
            expectClosedOnceAndNeverUsedAfter(calls.calls(), seen);
        EXPECT_EQ(childProcessHandle, nullptr);
    }
}

// The build's grace: the wait the handler gives the child, or none at all
// where the build said to wait for it (the launching thread's own wait then
// lasts until the child ends by itself).
TEST(ConsoleControl, TheGraceIsTheBuildsAndNoneNeverTerminates)
{
    struct {
        uint32_t grace;
        bool waits;
    } cases[] = {{0, true}, {1500, true}, {12000, true}, {0xFFFFFFFEu, true}, {configGraceUnlimited, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grace);
        wcscpy(launchTarget, L"C:\\x\\probe.exe");
        interruptGraceOverride = &c.grace;
        RecordedProcessCalls calls;
        FakeChild child(calls);
        DWORD code = 0;
        std::thread main([&] { code = launchChild(calls.modulePath.c_str()); });
        while (!launcherIsWaiting(calls))
            Sleep(1);
        EXPECT_EQ(consoleControlHandler(CTRL_BREAK_EVENT), TRUE);
        child.childEnds = true;
        main.join();
        interruptGraceOverride = nullptr;

        std::vector<CallRecord> records = calls.calls();
        std::vector<DWORD> graceWaits;
        for (const CallRecord &call : records)
            if (call.name == "waitForSingleObject" && call.value != INFINITE)
                graceWaits.push_back(call.value);
        EXPECT_EQ(graceWaits, c.waits ? std::vector<DWORD>{c.grace} : std::vector<DWORD>{});
        EXPECT_EQ(countCalls(records, "terminateProcess"), c.waits ? 1 : 0);
        EXPECT_EQ(countCalls(records, "sleep"), 1);
        EXPECT_EQ(code, 9u);
        expectClosedOnceAndNeverUsedAfter(records, fakeProcess);
    }
}

// An event while the child is being started waits until it runs and then
// gives it its grace, instead of finding no child and letting it run on
// after the user asked the launcher to stop.
TEST(ConsoleControl, AnEventWhileTheChildIsBeingStartedWaitsForItAndGivesItItsGrace)
{
    wcscpy(launchTarget, L"C:\\x\\probe.exe");
    RecordedProcessCalls calls;
    FakeChild child(calls);
    std::atomic<bool> handlerWaitsForTheStart{false};
    calls.hooks.sleep = [&](DWORD ms) {
        if (ms == INFINITE)
            return;
        handlerWaitsForTheStart = true;
        Sleep(ms);
    };
    BOOL result = FALSE;
    std::thread handler;
    calls.hooks.createProcess = [&](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                    LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION process) {
        handler = std::thread([&] { result = consoleControlHandler(CTRL_C_EVENT); });
        while (!handlerWaitsForTheStart)
            Sleep(1);
        process->hProcess = fakeProcess;
        process->hThread = fakeThread;
        return TRUE;
    };
    child.graceWait = [&]() -> DWORD {
        child.childEnds = true;
        return WAIT_TIMEOUT;
    };
    DWORD code = launchChild(calls.modulePath.c_str());
    handler.join();

    EXPECT_EQ(result, TRUE);
    std::vector<CallRecord> records = calls.calls();
    EXPECT_EQ(countCalls(records, "terminateProcess"), 1);
    EXPECT_EQ(code, 9u);
    expectClosedOnceAndNeverUsedAfter(records, fakeProcess);
}
