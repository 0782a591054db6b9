/*
 * Checks the exact bytes that error reports write, the stream they go to and the status the
 * process ends with. Routes that end the process or need its real streams are named scenarios,
 * which runScenario runs and returns with an exit code and both streams captured. The trimming of
 * line ends is tested directly, and console output is tested by swapping messageOutputCalls for
 * fakes that collect the text.
 */
#include "base/error_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "self_process.h"

SCENARIO(fatalErrorAllocation) { fatalError("Error, couldn't allocate memory."); }
SCENARIO(fatalSpecErrorHome) { fatalSpecError(L"{HOME}"); }
SCENARIO(fatalSpecErrorUnpackSpec) { fatalSpecError(L"{PROGRAM_DIR}\\.vexa\\runtime-1.0.12"); }
SCENARIO(fatalSpecErrorNonLatin)
{
    fatalSpecError(L"{PROGRAM_DIR}\\\u041f\u0440\u0438\\\u65e5\u672c\\\u00e9\U0001F600");
}
// Holds a high half followed by a letter and a low half with no high one before it; each is
// expected as the replacement character EF BF BD. The literal is split because a hex escape would
// take the following b as another digit.
SCENARIO(fatalSpecErrorLoneSurrogate) { fatalSpecError(L"a\xD800" L"b\xDC00"); }

// A surrogate pair that straddles the converter's pieces of 1024 units.
static std::wstring longPathWithPairAtPieceEnd()
{
    // "C:\" and the 1020 letters fill 1023 units, so the pair's high half is unit 1024 of the path
    // and its low half starts the next piece.
    return L"C:\\" + std::wstring(1020, L'd') + L"\U0001F600" + std::wstring(2000, L'e');
}
SCENARIO(pathLineAcrossPieces)
{
    reportPathLine("Error, failed to open '", longPathWithPairAtPieceEnd().c_str(), "' for writing.");
}
SCENARIO(systemErrorAccessDenied)
{
    reportSystemError("Error, couldn't launch child", ERROR_ACCESS_DENIED);
    // reportSystemError returns to its caller, so the status 2 that the test sees comes from this
    // line.
    exit(2);
}
SCENARIO(systemErrorWithoutText)
{
    // 0x2FFFFFFF is 805306367, the decimal number in the expected line.
    reportSystemError("Error, couldn't unpack file to target path.", 0x2FFFFFFF);
    exit(2);
}

struct ReportCase {
    const char *scenario;
    DWORD status;
    const char *out;  // exact bytes on standard output
    const char *err;  // exact bytes on standard error
};

// The C runtime writes text mode: a line end reaches the file as CR LF.
static const ReportCase reportCases[] = {
    {"fatalErrorAllocation", 2, "Error, couldn't allocate memory.\r\n", ""},
    {"fatalSpecErrorHome", 3, "", "Error, couldn't runtime expand spec '{HOME}'.\r\n"},
    {"fatalSpecErrorUnpackSpec", 3, "",
     "Error, couldn't runtime expand spec '{PROGRAM_DIR}\\.vexa\\runtime-1.0.12'.\r\n"},
    {"fatalSpecErrorNonLatin", 3, "",
     "Error, couldn't runtime expand spec '{PROGRAM_DIR}\\\xd0\x9f\xd1\x80\xd0\xb8\\\xe6\x97\xa5\xe6\x9c\xac\\"
     "\xc3\xa9\xf0\x9f\x98\x80'.\r\n"},
    {"fatalSpecErrorLoneSurrogate", 3, "",
     "Error, couldn't runtime expand spec 'a\xef\xbf\xbd" "b\xef\xbf\xbd'.\r\n"},
    {"systemErrorWithoutText", 2, "",
     "Error, couldn't unpack file to target path. ([Error 805306367] no system text for this code)\r\n"},
};

TEST(ErrorReport, EachRouteWritesOneExactLineToItsStreamAndEndsWithItsStatus)
{
    for (const ReportCase &c : reportCases) {
        SCOPED_TRACE(c.scenario);
        ScenarioResult result = runScenario(c.scenario);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(ErrorReport, SystemErrorCarriesTheCodeAndTheSystemTextWithoutItsLineEnds)
{
    char *text = nullptr;
    // The wording belongs to the system the test runs on, so the expected text is fetched here
    // rather than written in the table. With ALLOCATE_BUFFER the function stores a pointer in
    // `text`, hence the cast of its address.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, ERROR_ACCESS_DENIED, 1033, (char *)&text, 0, nullptr);
    ASSERT_NE(text, nullptr);
    std::string systemText = text;
    while (!systemText.empty() && (systemText.back() == '\r' || systemText.back() == '\n'))
        systemText.pop_back();
    ASSERT_FALSE(systemText.empty());

    ScenarioResult result = runScenario("systemErrorAccessDenied");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't launch child ([Error 5] " + systemText + ")\r\n");
}

TEST(ErrorReport, OnlyTrailingLineEndsAreRemoved)
{
    struct {
        const char *text;
        const char *trimmed;
    } cases[] = {
        {"Access is denied.\r\n", "Access is denied."},
        {"\r\n\r\n", ""},
        {"two\r\nlines\n", "two\r\nlines"},
        {"mid\rdle", "mid\rdle"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char buffer[64];
        strcpy(buffer, c.text);
        // The length excludes the terminating null. For "\r\n\r\n" it is 4 and trimming has to
        // stop at the start of the buffer; for the empty text it is 0 and there is no last
        // character to look at.
        removeTrailingLineEnds(buffer, strlen(buffer));
        EXPECT_STREQ(buffer, c.trimmed) << "for " << testing::PrintToString(std::string(c.text));
    }
}

TEST(ErrorReport, APathLineIsWholeInUtf8AcrossTheConvertersPieces)
{
    ScenarioResult result = runScenario("pathLineAcrossPieces");
    EXPECT_EQ(result.exitCode, 0u);
    // The pair must come out as one four-byte sequence; halves converted separately could not give
    // it.
    std::string expected = "Error, failed to open 'C:\\" + std::string(1020, 'd') + "\xf0\x9f\x98\x80" +
                           std::string(2000, 'e') + "' for writing.\r\n";
    EXPECT_EQ(result.err, expected);
}

// A console shows UTF-16 whole: the line goes there through WriteConsoleW.
static std::wstring *consoleText;
static BOOL WINAPI aConsole(HANDLE, LPDWORD mode)
{
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}
static BOOL WINAPI writeToConsole(HANDLE, const VOID *text, DWORD count, LPDWORD written, LPVOID)
{
    // Appending keeps the line whole if it arrives in several calls. The count is in UTF-16 units,
    // and the text need not end in a null.
    consoleText->append((const wchar_t *)text, count);
    *written = count;
    return TRUE;
}

TEST(ErrorReport, OnAConsoleAPathLineGoesAsUtf16Whole)
{
    struct {
        std::wstring path;
    } cases[] = {
        {L"C:\\\u041f\u0440\u0438\\\u65e5\u672c\\\U0001F600.txt"},
        {L"C:\\" + std::wstring(1020, L'd') + L"\U0001F600" + std::wstring(2000, L'e')},
    };
    for (const auto &c : cases) {
        std::wstring text;
        // The fake writes through this pointer to a local of the current pass, so the system's
        // calls are put back before the pass ends.
        consoleText = &text;
        messageOutputCalls = {aConsole, writeToConsole};
        reportPathLine("Error, failed to open '", c.path.c_str(), "' for writing.");
        messageOutputCalls = systemMessageOutputCalls;
        EXPECT_TRUE(text == L"Error, failed to open '" + c.path + L"' for writing.\r\n");
    }
}
