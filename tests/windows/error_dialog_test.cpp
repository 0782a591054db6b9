/*
 * Checks when a failure line is also shown in a dialog, and what text that dialog carries. Fakes
 * stand behind errorDialogCalls: they answer from file-level variables that a test sets before the
 * call, and the last one records the dialog in `shown` instead of opening it. The fixture installs
 * the fakes before each test and puts the system's calls back after it, so the results depend on
 * neither the real handles nor the real desktop.
 */
#include "base/error_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_report.h"

namespace {

struct Shown {
    std::wstring text, title;
    DWORD timeoutMs;
};

std::vector<Shown> shown;
HANDLE fakeHandle;
bool fakeInteractive;
DWORD fakeType;

HANDLE WINAPI fakeGetStdHandle(DWORD) { return fakeHandle; }
DWORD WINAPI fakeGetFileType(HANDLE)
{
    // GetFileType gives FILE_TYPE_UNKNOWN both on failure and for a valid handle of unknown kind;
    // only the last error tells them apart, so the fake sets one.
    if (fakeType == FILE_TYPE_UNKNOWN)
        SetLastError(ERROR_INVALID_HANDLE);
    return fakeType;
}
bool fakeOnInteractiveDesktop(void) { return fakeInteractive; }
void fakeShowDialog(const wchar_t *text, const wchar_t *title, DWORD timeoutMs)
{
    shown.push_back({text, title, timeoutMs});
}

class ErrorDialog : public testing::Test {
protected:
    void SetUp() override
    {
        shown.clear();
        errorDialogCalls = {fakeGetStdHandle, fakeGetFileType, fakeOnInteractiveDesktop, fakeShowDialog};
    }
    void TearDown() override { errorDialogCalls = systemErrorDialogCalls; }
};

// Who would read the line decides: a dialog only when its stream has no
// usable handle, on a desktop someone looks at, and only for a failure.
TEST_F(ErrorDialog, ShowsAFailureOnlyWhereNobodyReadsItsLine)
{
    struct Case {
        const char *what;
        HANDLE handle;
        DWORD type;
        bool interactive;
        const char *line;
        bool expected;
    } cases[] = {
        {"no handle at all", nullptr, FILE_TYPE_UNKNOWN, true, "Error, couldn't decode attached data.", true},
        {"an invalid handle value", INVALID_HANDLE_VALUE, FILE_TYPE_UNKNOWN, true, "Error, x.", true},
        {"a handle that names nothing", (HANDLE)(intptr_t)0x1234, FILE_TYPE_UNKNOWN, true, "Error, x.", true},
        {"a pipe someone reads", (HANDLE)(intptr_t)0x1234, FILE_TYPE_PIPE, true, "Error, x.", false},
        {"a console", (HANDLE)(intptr_t)0x1234, FILE_TYPE_CHAR, true, "Error, x.", false},
        {"no handle, but a service's desktop", nullptr, FILE_TYPE_UNKNOWN, false, "Error, x.", false},
        {"a notice, not a failure", nullptr, FILE_TYPE_UNKNOWN, true, "Waiting for another launcher.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each case empties the record itself before its
        // dialogs are counted.
        shown.clear();
        fakeHandle = c.handle;
        fakeType = c.type;
        fakeInteractive = c.interactive;
        beginDialogText();
        addDialogAscii(c.line);
        showFailureDialogIfUnread(STD_ERROR_HANDLE);
        ASSERT_EQ(shown.size(), c.expected ? 1u : 0u);
        if (c.expected) {
            std::string line = c.line;
            // Widening byte by byte is correct only because the lines in the table are ASCII.
            EXPECT_EQ(shown[0].text, std::wstring(line.begin(), line.end()));
            EXPECT_EQ(shown[0].title, L"Vexa");  // the product name of the test's configuration
            EXPECT_EQ(shown[0].timeoutMs, (DWORD)errorDialogTimeoutMs) << "it closes by itself";
        }
    }
}

TEST_F(ErrorDialog, TheDialogShowsTheWholeLineWithItsPathAndAnOverlongOneCutWithDots)
{
    fakeHandle = nullptr;
    fakeType = FILE_TYPE_UNKNOWN;
    fakeInteractive = true;
    reportPathLine("Error, failed to open '", L"C:\\\u65e5\u672c\\a.txt", "' for writing.");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Error, failed to open 'C:\\\u65e5\u672c\\a.txt' for writing.");

    shown.clear();
    // With 23 units before the path and 14 after it, the whole line would be 10037 units, which
    // has to exceed the capacity for the cut to happen.
    std::wstring path(10000, L'p');
    reportPathLine("Error, failed to open '", path.c_str(), "' for writing.");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_LT(shown[0].text.size(), (size_t)errorDialogTextCapacity);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(shown[0].text.rfind(L"Error, failed to open 'ppp", 0), 0u);
    EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - 3), L"...");
}

}  // namespace
