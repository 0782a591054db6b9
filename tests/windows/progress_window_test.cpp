#include "launcher/progress_window.h"

#include <gtest/gtest.h>
#include <commctrl.h>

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

// The window as a person would find it: by its title, with a progress bar
// in it whose position follows the payload's input position.
TEST(ProgressWindow, AppearsAfterItsDelayItsBarFollowsTheInputAndItGoesWhenTheUnpackingEnds)
{
    volatile size_t position = 0;
    startProgressWindow(L"Progress Test", &position, 4000, 50);
    ASSERT_TRUE(eventually([] { return progressWindowShown(); }));
    HWND window = FindWindowW(nullptr, L"Progress Test");
    ASSERT_NE(window, nullptr);
    HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), progressBarSteps);
    for (size_t at : {1000u, 3000u, 4000u}) {
        position = at;
        LRESULT expected = (LRESULT)(at * progressBarSteps / 4000);
        EXPECT_TRUE(eventually([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == expected; }))
            << "at " << at << ": " << SendMessageW(bar, PBM_GETPOS, 0, 0);
    }
    finishProgressWindow();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(progressWindowShown());
}

TEST(ProgressWindow, AnUnpackingThatEndsWithinTheDelayShowsNoWindow)
{
    volatile size_t position = 0;
    startProgressWindow(L"Progress Quick", &position, 10, 60000);
    position = 10;
    finishProgressWindow();
    EXPECT_FALSE(progressWindowShown());
    EXPECT_EQ(FindWindowW(nullptr, L"Progress Quick"), nullptr);
    finishProgressWindow();  // a second call does nothing
}

}  // namespace
