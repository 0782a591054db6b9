// The console handler under heavy races: several threads deliver events
// over and over from the moment the child runs, while it is ending and
// after the launching thread has let go of it. In every round the child's
// handle must be closed exactly once and never used after, the launcher
// must return the child's exit code, and nothing may hang. The last test
// races one event with the child's start instead.
#include "launcher/console_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/process_calls.h"
#include "payload/extraction.h"
#include "recorded_process_calls.h"

namespace {

unsigned roundsFromEnvironment(const char *name, unsigned quick)
{
    const char *text = getenv(name);
    unsigned long value = text != nullptr ? strtoul(text, nullptr, 10) : 0;
    return value > 0 ? (unsigned)value : quick;
}

struct HandleUse {
    int closes = 0;
    int usesAfterClose = 0;
    DWORD closingThread = 0;
    int terminations = 0;
};

HandleUse useOf(const std::vector<CallRecord> &calls, HANDLE process)
{
    HandleUse use;
    for (const CallRecord &call : calls) {
        if (call.handle != process)
            continue;
        if (use.closes > 0)
            use.usesAfterClose++;
        if (call.name == "closeHandle") {
            use.closes++;
            use.closingThread = call.thread;
        }
        if (call.name == "terminateProcess")
            use.terminations++;
    }
    return use;
}

const DWORD childEndingCodes[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                                  CTRL_SHUTDOWN_EVENT};

// Threads that call the handler `repeats` times each, with short random
// pauses, from the child's start until after it is gone. Counts the calls
// that returned anything but TRUE: once a child ran, no event may go on to
// the default handling.
struct EventStorm {
    EventStorm(unsigned threads, unsigned repeats, unsigned seed)
    {
        for (unsigned t = 0; t < threads; t++)
            workers.emplace_back([this, repeats, seed, t] {
                std::minstd_rand random(seed * 31 + t);
                while (!go || (childProcessHandle == nullptr && !launchOver))
                    Sleep(0);
                for (unsigned i = 0; i < repeats; i++) {
                    DWORD code = childEndingCodes[random() % 5];
                    if (consoleControlHandler(code) != TRUE)
                        wrongResults++;
                    unsigned pause = random() % 4;
                    if (pause > 0)
                        Sleep(pause - 1);
                }
            });
    }
    void join()
    {
        for (std::thread &worker : workers)
            worker.join();
    }
    std::atomic<bool> go{false}, launchOver{false};
    std::atomic<int> wrongResults{0};
    std::vector<std::thread> workers;
};

// How a round's child ends. Two of the ways leave the outcome to the race;
// the other two fix it, so that the rounds that must end by termination, and
// those whose handle a handler must close, are known in advance.
enum class Life {
    endedAtStart,            // every wait reports its end at once: no termination
    endsAfterAWhile,         // after a few milliseconds, or terminated sooner
    endsOnlyWhenTerminated,  // a late handler's grace wait makes sure of one
    outlivedByAHandler,      // a late handler is still in its grace wait when
                             // launchChild returns, so a handler closes the
                             // handle (it, or a storm handler still waiting)
};

// A child that lives only in the process calls, with a handle of its own
// per round so that a late use of an earlier round's handle would show.
// The handler's grace wait lasts about three milliseconds instead of five
// seconds. The late handler is one more handler thread that delivers its
// event once the child runs, whatever the storm has done by then.
struct RacingChild {
    RacingChild(RecordedProcessCalls &calls, HANDLE process, Life life, unsigned lifeMs)
        : process(process), life(life)
    {
        calls.hooks.createProcess = [this](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                           DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
            info->hProcess = this->process;
            info->hThread = (HANDLE)((uintptr_t)this->process + 2);
            return TRUE;
        };
        startNoRealJob(calls);
        calls.hooks.closeHandle = [](HANDLE) { return TRUE; };
        calls.hooks.terminateProcess = [this](HANDLE, UINT) {
            ended = true;
            return TRUE;
        };
        calls.hooks.getExitCodeProcess = [](LPVOID, LPDWORD code) {
            *code = 7;
            return TRUE;
        };
        calls.hooks.waitForSingleObject = [this](HANDLE, DWORD ms) -> DWORD {
            if (ms == INFINITE)
                return launcherWait();
            if (this->life == Life::outlivedByAHandler && GetCurrentThreadId() == lateHandlerThread)
                return outlastingGraceWait();
            for (int slept = 0; !ended; slept++) {
                if (slept == 3)
                    return WAIT_TIMEOUT;
                Sleep(1);
            }
            return WAIT_OBJECT_0;
        };
        ended = life == Life::endedAtStart;
        if (life == Life::endsAfterAWhile || life == Life::outlivedByAHandler)
            ender = std::thread([this, lifeMs] {
                Sleep(lifeMs);
                ended = true;
            });
        // An event that comes between the handle's store and its first hold
        // finds no child; the late handler then delivers another.
        lateHandler = std::thread([this] {
            lateHandlerThread = GetCurrentThreadId();
            do {
                while (childProcessHandle == nullptr && !launchReturned)
                    Sleep(0);
                consoleControlHandler(CTRL_CLOSE_EVENT);
            } while (!launchReturned && !lateHandlerDone());
        });
    }
    bool lateHandlerDone()
    {
        if (life == Life::endsOnlyWhenTerminated)
            return ended;
        if (life == Life::outlivedByAHandler)
            return lateHandlerWaiting;
        return true;
    }
    // launchChild's own wait. In an outlived round it returns only once the
    // late handler holds the handle, so that the launching thread cannot
    // let go of it first.
    DWORD launcherWait()
    {
        while (!ended || (life == Life::outlivedByAHandler && !lateHandlerWaiting))
            Sleep(1);
        return WAIT_OBJECT_0;
    }
    DWORD outlastingGraceWait()
    {
        lateHandlerWaiting = true;
        while (!launchReturned)
            Sleep(1);
        return WAIT_OBJECT_0;
    }
    // Call once launchChild has returned.
    void finish()
    {
        launchReturned = true;
        lateHandler.join();
        if (ender.joinable())
            ender.join();
    }
    HANDLE process;
    Life life;
    std::atomic<bool> ended{false}, lateHandlerWaiting{false}, launchReturned{false};
    std::atomic<DWORD> lateHandlerThread{0};
    std::thread ender, lateHandler;
};

}  // namespace

TEST(ConsoleRace, EventsRepeatedWhileTheChildEndsCloseItsHandleExactlyOnce)
{
    wcscpy(launchTarget, L"C:\\x\\app.exe");
    unsigned rounds = roundsFromEnvironment("ONEFILE_CONSOLE_RACE_ROUNDS", 400);
    unsigned events = 0, closes = 0, badRounds = 0, closedByHandler = 0, terminated = 0;
    for (unsigned round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        RecordedProcessCalls calls;
        HANDLE process = (HANDLE)(uintptr_t)(0x10000 + 8 * round);
        Life life = (Life)(round % 4);
        RacingChild child(calls, process, life, (round / 4 % 7) * 3);
        EventStorm storm(4, 12, round);
        storm.go = true;
        DWORD code = launchChild(calls.modulePath.c_str());
        storm.launchOver = true;
        child.finish();
        storm.join();
        std::vector<CallRecord> records = calls.calls();
        HandleUse use = useOf(records, process);
        bool good = code == 7 && use.closes == 1 && use.usesAfterClose == 0 && storm.wrongResults == 0 &&
                    childProcessHandle == nullptr;
        if (life == Life::endedAtStart)
            good = good && use.terminations == 0;
        if (life == Life::endsOnlyWhenTerminated)
            good = good && use.terminations > 0;
        if (life == Life::outlivedByAHandler)
            good = good && use.closingThread != GetCurrentThreadId();
        EXPECT_TRUE(good) << "child's life " << (int)life << ": exit " << code << ", closes " << use.closes
                          << ", uses after the close " << use.usesAfterClose << ", terminations "
                          << use.terminations << ", closed by the launching thread "
                          << (use.closingThread == GetCurrentThreadId()) << ", handler results other than TRUE "
                          << storm.wrongResults;
        badRounds += good ? 0 : 1;
        events += 4 * 12;
        closes += (unsigned)use.closes;
        closedByHandler += use.closingThread != GetCurrentThreadId() ? 1 : 0;
        terminated += use.terminations > 0 ? 1 : 0;
    }
    printf("[console race] %u rounds, %u events around the child's end: %u closes of the child's handle "
           "(%u by a handler, the rest by the launching thread), %u rounds with a termination, %u rounds wrong\n",
           rounds, events, closes, closedByHandler, terminated, badRounds);
    RecordProperty("rounds", (int)rounds);
    EXPECT_EQ(closes, rounds);
    EXPECT_EQ(badRounds, 0u);
    // Both ways of ending happened, and handlers closed the handle, at least
    // in the rounds that fix them.
    if (rounds >= 4) {
        EXPECT_GT(terminated, 0u);
        EXPECT_LT(terminated, rounds);
        EXPECT_GT(closedByHandler, 0u);
    }
}

// The same with real children: the probe ends on its own after a few
// milliseconds while the events keep coming; the grace wait is the real one.
TEST(ConsoleRace, EventsRepeatedWhileARealChildEndsCloseItsHandleExactlyOnce)
{
    wcscpy(launchTarget, toolPath(L"probe.exe").c_str());
    SetEnvironmentVariableW(L"PROBE_EXIT", L"5");
    unsigned rounds = roundsFromEnvironment("ONEFILE_CONSOLE_RACE_REAL_ROUNDS", 40);
    unsigned events = 0, closes = 0, badRounds = 0;
    for (unsigned round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        wchar_t sleepMs[16];
        swprintf(sleepMs, 16, L"%u", round % 5);
        SetEnvironmentVariableW(L"PROBE_SLEEP_MS", sleepMs);
        RecordedProcessCalls calls;
        std::atomic<HANDLE> seen{nullptr};
        std::thread watcher([&seen] {
            for (int spins = 0; seen == nullptr && spins < 200000; spins++) {
                HANDLE child = childProcessHandle;
                if (child != nullptr)
                    seen = child;
                Sleep(0);
            }
        });
        EventStorm storm(4, 10, 1000 + round);
        storm.go = true;
        DWORD code = launchChild(calls.modulePath.c_str());
        storm.launchOver = true;
        storm.join();
        watcher.join();
        std::vector<CallRecord> records = calls.calls();
        // The process handle is the one createProcess gave; the watcher may
        // have missed it if the child was very quick, so find it there too.
        HANDLE process = seen;
        for (const CallRecord &call : records)
            if (call.name == "waitForSingleObject" && call.value == INFINITE)
                process = call.handle;
        HandleUse use = useOf(records, process);
        bool good = code == 5 && use.closes == 1 && use.usesAfterClose == 0 && storm.wrongResults == 0 &&
                    childProcessHandle == nullptr;
        EXPECT_TRUE(good) << "exit " << code << ", closes " << use.closes << ", uses after the close "
                          << use.usesAfterClose;
        badRounds += good ? 0 : 1;
        events += 4 * 10;
        closes += (unsigned)use.closes;
    }
    SetEnvironmentVariableW(L"PROBE_EXIT", nullptr);
    SetEnvironmentVariableW(L"PROBE_SLEEP_MS", nullptr);
    printf("[console race] %u rounds with a real child, %u events: %u closes of the child's handle, %u rounds "
           "wrong\n", rounds, events, closes, badRounds);
    RecordProperty("rounds", (int)rounds);
    EXPECT_EQ(closes, rounds);
    EXPECT_EQ(badRounds, 0u);
}

// An event racing with the child's start, from just before launchChild to
// just after: either it came first, and no child starts, launchChild
// returns STATUS_CONTROL_C_EXIT and the main thread claims the end (the
// handler never terminates the launcher itself); or the child started, and
// it gets its grace and is closed once. Never both, never a child started
// after a refusal.
TEST(ConsoleRace, AnEventRacingWithTheChildsStartEitherRefusesItOrGivesItItsGrace)
{
    wcscpy(launchTarget, L"C:\\x\\app.exe");
    unsigned rounds = roundsFromEnvironment("ONEFILE_CONSOLE_START_RACE_ROUNDS", 300);
    unsigned refused = 0, started = 0, badRounds = 0;
    for (unsigned round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        RecordedProcessCalls calls;
        startNoRealProcess(calls);
        std::atomic<bool> childEnds{false};
        calls.hooks.getExitCodeProcess = [](HANDLE, LPDWORD code) {
            *code = 7;
            return TRUE;
        };
        calls.hooks.terminateProcess = [&childEnds](HANDLE, UINT) {
            childEnds = true;
            return TRUE;
        };
        calls.hooks.waitForSingleObject = [&childEnds](HANDLE, DWORD ms) -> DWORD {
            for (DWORD waited = 0; !childEnds; waited++) {
                if (ms != INFINITE && waited >= 3)
                    return WAIT_TIMEOUT;
                Sleep(1);
            }
            return WAIT_OBJECT_0;
        };
        calls.hooks.sleep = [](DWORD ms) {
            if (ms != INFINITE)
                Sleep(1);
        };
        // The event comes a varying moment after launchChild has begun to
        // build the child's command line, just before it decides.
        std::atomic<bool> ready{false}, go{false};
        calls.hooks.commandLineToArgv = [&go, round](LPCWSTR line, int *count) {
            go = true;
            for (volatile unsigned spin = 0; spin < round / 10 % 5 * 3000; spin = spin + 1)
                ;
            return systemProcessCalls.commandLineToArgv(line, count);
        };
        BOOL handled = FALSE;
        std::thread handler([&ready, &go, &handled, round] {
            ready = true;
            while (!go)
                ;
            for (volatile unsigned spin = 0; spin < round % 10 * 3000; spin = spin + 1)
                ;
            handled = consoleControlHandler(round % 2 == 0 ? CTRL_C_EVENT : CTRL_CLOSE_EVENT);
        });
        while (!ready)
            Sleep(0);
        DWORD code = launchChild(calls.modulePath.c_str());
        childEnds = true;
        handler.join();
        std::vector<CallRecord> records = calls.calls();
        int creates = 0, selfTerminations = 0, childCloses = 0;
        for (const CallRecord &call : records) {
            creates += call.name == "createProcess";
            selfTerminations += call.name == "terminateProcess" && call.handle == GetCurrentProcess();
            childCloses += call.name == "closeHandle" && call.handle == fakeProcess;
        }
        bool good = handled == TRUE && selfTerminations == 0 &&
                    ((creates == 0 && code == (DWORD)STATUS_CONTROL_C_EXIT && refusedStartEndedByMainThread()) ||
                     (creates == 1 && code == 7 && childCloses == 1));
        EXPECT_TRUE(good) << "creates " << creates << ", exit " << code << ", self-terminations "
                          << selfTerminations << ", child closes " << childCloses;
        badRounds += good ? 0 : 1;
        refused += creates == 0 ? 1 : 0;
        started += creates == 1 ? 1 : 0;
    }
    printf("[console race] %u rounds of an event around the child's start: %u refused it, %u found it started, "
           "%u rounds wrong\n", rounds, refused, started, badRounds);
    EXPECT_EQ(badRounds, 0u);
}
