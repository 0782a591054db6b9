/*
 * Checks setting, reading and removing environment variables by narrow name, with each value read
 * back through one helper that turns a null result into a marker text.
 */
#include "paths/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

static std::wstring valueOf(const char *name)
{
    wchar_t *value = getEnvironmentValue(name);
    std::wstring text = value ? value : L"<none>";
    free(value);
    return text;
}

TEST(Environment, SetReadAndRemove)
{
    setEnvironmentValue("ONEFILE_TEST_VALUE", L"caf\u00e9 \U0001F600");
    EXPECT_EQ(valueOf("ONEFILE_TEST_VALUE"), L"caf\u00e9 \U0001F600");
    setEnvironmentValue("ONEFILE_TEST_VALUE", nullptr);
    EXPECT_EQ(valueOf("ONEFILE_TEST_VALUE"), L"<none>");
    EXPECT_EQ(valueOf("ONEFILE_TEST_NEVER_SET"), L"<none>");
}

TEST(Environment, AnEmptyValueReadsAsNone)
{
    // Set through the system directly, so the variable exists with an empty value and the read
    // alone decides the result.
    SetEnvironmentVariableW(L"ONEFILE_TEST_EMPTY", L"");
    EXPECT_EQ(valueOf("ONEFILE_TEST_EMPTY"), L"<none>");
    SetEnvironmentVariableW(L"ONEFILE_TEST_EMPTY", nullptr);
}

TEST(Environment, NamesHaveAtMost39Characters)
{
    const std::string longest(39, 'N');
    setEnvironmentValue(longest.c_str(), L"fits");
    EXPECT_EQ(valueOf(longest.c_str()), L"fits");
    setEnvironmentValue(longest.c_str(), nullptr);

    // One character past the bound ends the process with status 3, so EXPECT_EXIT makes each call
    // in a child process.
    const std::string tooLong(40, 'N');
    EXPECT_EXIT(getEnvironmentValue(tooLong.c_str()), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(setEnvironmentValue(tooLong.c_str(), L"x"), testing::ExitedWithCode(3), "");
}
