#include "launcher/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "self_process.h"

static std::wstring appended(const wchar_t *argument)
{
    childCommandLine[0] = 0;
    appendCommandLineArgument(argument);
    return childCommandLine;
}

// What a child's own CommandLineToArgvW makes of a command line.
static std::vector<std::wstring> split(const std::wstring &commandLine)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

struct ArgumentCase {
    const wchar_t *argument;
    const wchar_t *expected;  // exactly what is appended
};

static const ArgumentCase argumentCases[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},  // quoted, or the child would never see it
    {L"C:\\dir\\", L"C:\\dir\\"},  // no quoting: trailing backslash stays single
    {L"a\\\\b", L"a\\\\b"},
    {L"a b", L"\"a b\""},
    {L"\"", L"\"\\\"\""},
    {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
    {L"C:\\My Dir\\\\", L"\"C:\\My Dir\\\\\\\\\""},
    {L"a\\\\\\\"b", L"\"a\\\\\\\\\\\\\\\"b\""},  // three backslashes and a quote: seven and the quote
    {L"a \\b\\c", L"\"a \\b\\c\""},                // backslashes before other units stay
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\\\"", L"\"\\\\\\\"\""},
    {L"a\tb", L"\"a\tb\""},
    {L"a\nb", L"\"a\nb\""},
    {L"a\vb", L"\"a\vb\""},
    {L" ", L"\" \""},
    {L"\x00e9\xd83d\xde00", L"\x00e9\xd83d\xde00"},  // non-ASCII and a surrogate pair pass through
    {L"\xd83d\xde00 x", L"\"\xd83d\xde00 x\""},
};

TEST(CommandLine, EachArgumentIsAppendedInItsExactFormAndSplitsBackWhole)
{
    for (const ArgumentCase &c : argumentCases) {
        SCOPED_TRACE(testing::Message() << "argument of " << wcslen(c.argument) << " units: "
                                        << std::string(c.argument, c.argument + wcslen(c.argument)));
        EXPECT_EQ(appended(c.argument), c.expected);
        std::vector<std::wstring> back = split(std::wstring(L"child.exe ") + c.expected + L" end");
        std::vector<std::wstring> want = {L"child.exe", c.argument, L"end"};
        EXPECT_EQ(back, want);
    }
}

TEST(CommandLine, AppendsAfterTheTextAlreadyThere)
{
    childCommandLine[0] = 0;
    appendCommandLineArgument(L"C:\\Program Files\\app.exe");
    appendCommandLineArgument(L" ");
    appendCommandLineArgument(L"x\"y");
    EXPECT_STREQ(childCommandLine, L"\"C:\\Program Files\\app.exe\"\" \"\"x\\\"y\"");
}

static void fillWithPlainText(size_t units)
{
    childCommandLine[0] = 0;
    std::wstring text(units, L'x');
    appendCommandLineArgument(text.c_str());
}

// The system cuts a longer line short (Wine drops the last unit) or refuses
// it, so the longest line kept is 32,766 units.
SCENARIO(commandLineFullPlain)
{
    fillWithPlainText(childCommandLineLimit - 1);
    printf("%zu", wcslen(childCommandLine));
}
SCENARIO(commandLineOverPlain) { fillWithPlainText(childCommandLineLimit); }
SCENARIO(commandLineFullQuoted)
{
    // 32,764 units quoted: the two quotes bring it to 32,766.
    std::wstring text(childCommandLineLimit - 4, L'x');
    text += L' ';
    childCommandLine[0] = 0;
    appendCommandLineArgument(text.c_str());
    printf("%zu", wcslen(childCommandLine));
}
SCENARIO(commandLineOverByClosingQuote)
{
    std::wstring text(childCommandLineLimit - 3, L'x');
    text += L' ';
    childCommandLine[0] = 0;
    appendCommandLineArgument(text.c_str());
}
SCENARIO(commandLineOverByDoubledBackslash)
{
    // Fits but for the doubling of the trailing backslash.
    std::wstring text(childCommandLineLimit - 5, L'x');
    text += L" \\";
    childCommandLine[0] = 0;
    appendCommandLineArgument(text.c_str());
}

TEST(CommandLine, ALineOf32766UnitsFitsAndOneUnitMoreAborts)
{
    struct {
        const char *scenario;
        DWORD status;
        const char *out;
    } cases[] = {
        {"commandLineFullPlain", 0, "32766"},
        {"commandLineOverPlain", 3, ""},
        {"commandLineFullQuoted", 0, "32766"},
        {"commandLineOverByClosingQuote", 3, ""},
        {"commandLineOverByDoubledBackslash", 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        ScenarioResult result = runScenario(c.scenario);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.out, c.out);
    }
}
