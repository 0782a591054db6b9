#include "launcher/error_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "self_process.h"

SCENARIO(fatalErrorAllocation) { fatalError("Error, couldn't allocate memory."); }
SCENARIO(fatalSpecErrorHome) { fatalSpecError(L"{HOME}"); }
SCENARIO(fatalSpecErrorUnpackSpec) { fatalSpecError(L"{PROGRAM_DIR}\\.vexa\\runtime-1.0.12"); }
SCENARIO(systemErrorAccessDenied)
{
    reportSystemError("Error, couldn't launch child", ERROR_ACCESS_DENIED);
    exit(2);
}
SCENARIO(systemErrorWithoutText)
{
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
        removeTrailingLineEnds(buffer, strlen(buffer));
        EXPECT_STREQ(buffer, c.trimmed) << "for " << testing::PrintToString(std::string(c.text));
    }
}
