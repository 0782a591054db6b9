#include "launcher/progress_window.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <cstdio>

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
// in it whose position follows the payload's input position.
SCENARIO(progressWindowFollowsTheInput)
{
    volatile size_t position = 0;
    startProgressWindow(L"Progress Test", &position, 4000, 50);
    check(eventually([] { return progressWindowShown(); }), "the window appears after its delay");
    HWND window = FindWindowW(nullptr, L"Progress Test");
    HWND bar = window != nullptr ? FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr) : nullptr;
    check(window != nullptr && bar != nullptr, "the window has its title and a progress bar");
    if (bar == nullptr)
        endScenario();
    check(askBar(bar, PBM_GETRANGE, FALSE) == progressBarSteps, "the bar's range");
    for (size_t at : {1000u, 3000u, 4000u}) {
        position = at;
        LRESULT expected = (LRESULT)(at * progressBarSteps / 4000);
        check(eventually([&] { return askBar(bar, PBM_GETPOS) == expected; }), "the bar follows the input");
    }
    finishProgressWindow();
    check(!IsWindow(window) && !progressWindowShown(), "the window goes when the unpacking ends");
    endScenario();
}

SCENARIO(progressWindowNotWithinTheDelay)
{
    volatile size_t position = 0;
    startProgressWindow(L"Progress Quick", &position, 10, 60000);
    position = 10;
    finishProgressWindow();
    check(!progressWindowShown() && FindWindowW(nullptr, L"Progress Quick") == nullptr, "no window");
    finishProgressWindow();  // a second call does nothing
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
