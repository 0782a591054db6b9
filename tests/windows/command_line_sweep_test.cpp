// The command line at scale: thousands of random argument vectors, each
// rebuilt the way the launcher rebuilds its child's command line and split
// again by the system, must give back every argument in order, empty ones included.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "launcher/command_line.h"

// Pieces that stress the quoting: separators, quotes, runs of backslashes,
// non-ASCII, a surrogate pair, and nothing at all.
static const wchar_t *const pieces[] = {
    L"a", L"Z", L"0", L" ", L"  ", L"\t", L"\n", L"\v", L"\"", L"\"\"", L"\\", L"\\\\", L"\\\\\\",
    L"\\\"", L"\\\\\"", L"C:\\Program Files\\", L"-x=1", L"\u00e9", L"\u4e2d\u6587", L"\U0001F600", L"",
};

static std::wstring randomArgument(std::mt19937 &random)
{
    std::wstring argument;
    int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; i++)
        argument += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    return argument;
}

TEST(CommandLineSweep, RandomVectorsSplitBackToEveryArgumentEmptyOnesIncluded)
{
    int vectors = 3000;
    if (const char *size = std::getenv("ONEFILE_SWEEP_SIZE"))
        vectors = std::atoi(size);
    std::mt19937 random(20261220);
    int arguments = 0;
    for (int v = 0; v < vectors; v++) {
        std::vector<std::wstring> argv = {L"C:\\Tools\\app.exe"};
        int count = std::uniform_int_distribution<int>(0, 8)(random);
        for (int i = 0; i < count; i++)
            argv.push_back(randomArgument(random));

        childCommandLine[0] = 0;
        for (size_t i = 0; i < argv.size(); i++) {
            if (i > 0) {
                size_t end = wcslen(childCommandLine);
                childCommandLine[end] = L' ';
                childCommandLine[end + 1] = 0;
            }
            appendCommandLineArgument(argv[i].c_str());
        }
        const std::vector<std::wstring> &expected = argv;

        int splitCount = 0;
        wchar_t **split = CommandLineToArgvW(childCommandLine, &splitCount);
        ASSERT_NE(split, nullptr);
        std::vector<std::wstring> actual(split, split + splitCount);
        LocalFree(split);
        ASSERT_EQ(actual, expected) << "vector " << v << ", command line: " << testing::PrintToString(std::wstring(childCommandLine));
        arguments += (int)argv.size();
    }
    RecordProperty("vectors", vectors);
    printf("%d vectors, %d arguments: every split matched\n", vectors, arguments);
}
