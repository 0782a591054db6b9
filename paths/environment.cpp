/*
 * Reads and sets environment variables by widening the name and calling the system; reads share
 * one static scratch, so each value is copied out before the next overwrites it.
 */
#include "paths/environment.h"

#include <wchar.h>

#include "paths/bounded_string.h"

enum { nameCapacity = 40, valueCapacity = 32768 };

static wchar_t valueScratch[valueCapacity];

static void widenName(wchar_t (&wideName)[nameCapacity], const char *name)
{
    wideName[0] = 0;
    appendAsciiAsWide(wideName, name, nameCapacity);
}

wchar_t *getEnvironmentValue(const char *name)
{
    wchar_t wideName[nameCapacity];
    widenName(wideName, name);
    DWORD length = GetEnvironmentVariableW(wideName, valueScratch, valueCapacity);
    // A value that does not fit yields the size it needs, which is at least the capacity.
    if (length == 0 || length >= valueCapacity)
        return nullptr;
    return _wcsdup(valueScratch);
}

BOOL setEnvironmentValue(const char *name, const wchar_t *value)
{
    wchar_t wideName[nameCapacity];
    widenName(wideName, name);
    return SetEnvironmentVariableW(wideName, value);
}
