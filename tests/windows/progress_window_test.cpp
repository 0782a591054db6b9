#include "launcher/progress_window.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>

#include "self_process.h"

namespace {

// Waits for `condition`, an event another thread brings about.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 3000; i++) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

// A message to the bar, whose thread is the launcher's, never waits for
// ever: -1 when it gets no answer within a second.
LRESULT askBar(HWND bar, UINT message, WPARAM w = 0)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(bar, message, w, 0, SMTO_ABORTIFHUNG, 1000, &answer))
        return -1;
    return (LRESULT)answer;
}

int failures;

// Centred within a pixel each way, as integer halves allow.
bool centredOnItsWorkArea(HWND window)
{
    RECT frame = {};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowRect(window, &frame) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return false;
    const RECT &work = monitor.rcWork;
    long dx = (frame.left - work.left) - (work.right - frame.right);
    long dy = (frame.top - work.top) - (work.bottom - frame.bottom);
    return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && frame.right > frame.left;
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::printf("failed: %s\n", what);
        failures++;
    }
}

// Under load, Wine now and then never finishes the ordinary exit of a
// process that has made windows; the scenario ends itself at once instead.
[[noreturn]] void endScenario()
{
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), failures == 0 ? 0 : 1);
    ExitProcess(1);
}

}  // namespace

// The window as a person would find it: by its title, with a progress bar
// in it whose position follows the work done against the whole.
SCENARIO(progressWindowFollowsTheInput)
{
    volatile uint64_t position = 0;
    startProgressWindow(L"Progress Test", &position, 4000, 50);
    check(eventually([] { return progressWindowShown(); }), "the window appears after its delay");
    HWND window = FindWindowW(nullptr, L"Progress Test");
    HWND bar = window != nullptr ? FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr) : nullptr;
    check(window != nullptr && bar != nullptr, "the window has its title and a progress bar");
    if (bar == nullptr)
        endScenario();
    check(askBar(bar, PBM_GETRANGE, FALSE) == progressBarSteps, "the bar's range");
    HWND text = FindWindowExW(window, nullptr, L"Static", nullptr);
    wchar_t shown[128] = {};
    if (text != nullptr)
        GetWindowTextW(text, shown, 128);
    check(wcscmp(shown, L"Preparing Progress Test for its first start...") == 0, "the window says what it does");
    check(centredOnItsWorkArea(window), "the window stands in the middle of the monitor's work area");
    for (size_t at : {1000u, 3000u, 4000u}) {
        position = at;
        LRESULT expected = (LRESULT)(at * progressBarSteps / 4000);
        check(eventually([&] { return askBar(bar, PBM_GETPOS) == expected; }), "the bar follows the work done");
    }
    // The finish waits for the window's thread only for a bounded time, so
    // under load the window may go after it returns: the test waits for that
    // thread's end, whenever it comes.
    HANDLE windowThread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(window, nullptr));
    check(windowThread != nullptr, "the window's thread can be waited for");
    finishProgressWindow();
    if (windowThread != nullptr)
        WaitForSingleObject(windowThread, INFINITE);
    check(!IsWindow(window) && !progressWindowShown(), "the window goes when the unpacking ends");
    endScenario();
}

SCENARIO(progressWindowNotWithinTheDelay)
{
    volatile uint64_t position = 0;
    startProgressWindow(L"Progress Quick", &position, 10, 60000);
    position = 10;
    finishProgressWindow();
    check(!progressWindowShown() && FindWindowW(nullptr, L"Progress Quick") == nullptr, "no window");
    finishProgressWindow();  // a second call does nothing
    endScenario();
}

// The window held on the screen for a picture taken from outside: it
// prints where it stands (its frame, then its client area, in screen
// coordinates) and where the monitor's work area is, then stays
// until the file named by ONEFILE_PICTURE_TAKEN exists.
SCENARIO(progressWindowForAPicture)
{
    volatile uint64_t position = 420;
    startProgressWindow(L"MyApp", &position, 1000, 0);
    check(eventually([] { return progressWindowShown(); }), "the window appears");
    HWND window = progressWindowHandle();
    RECT frame = {}, client = {};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, (POINT *)&client, 2);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT &work = monitor.rcWork;
    std::printf("shown %ld %ld %ld %ld client %ld %ld %ld %ld work %ld %ld %ld %ld\n", frame.left, frame.top,
                frame.right, frame.bottom, client.left, client.top, client.right, client.bottom, work.left, work.top,
                work.right, work.bottom);
    std::fflush(stdout);
    wchar_t taken[1024] = {};
    GetEnvironmentVariableW(L"ONEFILE_PICTURE_TAKEN", taken, 1024);
    check(eventually([&] { return GetFileAttributesW(taken) != INVALID_FILE_ATTRIBUTES; }), "the picture is taken");
    finishProgressWindow();
    endScenario();
}

TEST(ProgressWindow, AppearsAfterItsDelayItsBarFollowsTheInputAndItGoesWhenTheUnpackingEnds)
{
    ScenarioResult result = runScenario("progressWindowFollowsTheInput");
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
}

TEST(ProgressWindow, AnUnpackingThatEndsWithinTheDelayShowsNoWindow)
{
    ScenarioResult result = runScenario("progressWindowNotWithinTheDelay");
    EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
}
