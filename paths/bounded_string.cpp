#include "paths/bounded_string.h"

#include <stdlib.h>
#include <wchar.h>

// Returns the length of the terminated text in a buffer of `size` units;
// text that is not terminated within the buffer breaks its limit.
static size_t textLength(const wchar_t *buffer, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (buffer[i] == 0)
            return i;
    abort();
}

void appendWideString(wchar_t *destination, const wchar_t *source, size_t size)
{
    if (source == nullptr)
        abort();
    size_t end = textLength(destination, size);
    for (size_t i = 0; source[i] != 0; i++) {
        if (end + 1 >= size)
            abort();
        destination[end++] = source[i];
    }
    destination[end] = 0;
}

// Widens one byte through the C runtime in its default locale; anything but
// exactly one unit breaks the one-byte-one-unit rule.
static wchar_t widenByte(char byte)
{
    char narrow[2] = {byte, 0};
    wchar_t wide[2] = {0, 0};
    if (mbstowcs(wide, narrow, 2) != 1)
        abort();
    return wide[0];
}

void appendAsciiAsWide(wchar_t *destination, const char *text, size_t size)
{
    size_t end = textLength(destination, size);
    for (size_t i = 0; text[i] != 0; i++) {
        wchar_t unit = widenByte(text[i]);
        if (end + 1 >= size)
            abort();
        destination[end++] = unit;
        destination[end] = 0;
    }
}
