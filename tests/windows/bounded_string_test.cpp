/*
 * Checks the two appends to a fixed wide buffer, whose size counts the terminator too. Text that
 * just fits is kept whole; text too long, a null source or an unterminated destination must end
 * the process with code 3, which EXPECT_EXIT observes from outside.
 */
#include "paths/bounded_string.h"

#include <gtest/gtest.h>

#include <cwchar>

TEST(BoundedString, AppendFillsTheBufferExactlyAndNeverTruncates)
{
    // Two units, two more and the terminator take all five places.
    wchar_t buffer[5] = L"ab";
    appendWideString(buffer, L"cd", 5);
    EXPECT_STREQ(buffer, L"abcd");
    appendWideString(buffer, L"", 5);  // nothing to add to a full buffer
    EXPECT_STREQ(buffer, L"abcd");

    EXPECT_EXIT(
        {
            wchar_t small[5] = L"ab";
            appendWideString(small, L"cde", 5);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            wchar_t small[5] = L"ab";
            appendWideString(small, nullptr, 5);
        },
        testing::ExitedWithCode(3), "");
}

static void appendToUnterminated()
{
    // Every place gets an x, so no terminator is found within the size, and even an empty append
    // must abort.
    wchar_t full[3];
    wmemset(full, L'x', 3);
    appendWideString(full, L"", 3);
}

TEST(BoundedString, AppendAbortsOnADestinationThatIsNotTerminatedWithinItsSize)
{
    EXPECT_EXIT(appendToUnterminated(), testing::ExitedWithCode(3), "");
}

TEST(BoundedString, AsciiIsWidenedUnitForUnit)
{
    wchar_t buffer[128] = {0};
    appendAsciiAsWide(buffer, "4242", 128);
    EXPECT_STREQ(buffer, L"4242");
    appendAsciiAsWide(buffer, "", 128);
    EXPECT_STREQ(buffer, L"4242");

    wchar_t five[5] = L"ab";
    appendAsciiAsWide(five, "cd", 5);
    EXPECT_STREQ(five, L"abcd");
    EXPECT_EXIT(
        {
            wchar_t small[5] = L"ab";
            appendAsciiAsWide(small, "cde", 5);
        },
        testing::ExitedWithCode(3), "");
}
