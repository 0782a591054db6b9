#include "paths/start_component.h"

#include "paths/random_text.h"

enum { longestProcessId = 10, microsecondDigits = 6 };

static bool isSeparator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

static wchar_t upperAscii(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? (wchar_t)(unit - L'a' + L'A') : unit;
}

// Whether the `length` units at `name` are `wanted` (upper case ASCII).
static bool namedAs(const wchar_t *name, size_t length, const wchar_t *wanted)
{
    size_t index = 0;
    for (; index < length && wanted[index] != 0; index++)
        if (upperAscii(name[index]) != wanted[index])
            return false;
    return index == length && wanted[index] == 0;
}

static bool startValueNamed(const wchar_t *name, size_t length, StartValueKind *kind)
{
    if (namedAs(name, length, L"PID"))
        *kind = startValueProcessId;
    else if (namedAs(name, length, L"RANDOM"))
        *kind = startValueRandom;
    else if (namedAs(name, length, L"TIME_US"))
        *kind = startValueMicroseconds;
    else
        return false;
    return true;
}

bool findStartComponent(const wchar_t *spec, StartComponent *found)
{
    if (spec == nullptr)
        return false;
    bool any = false, open = false;
    size_t nameStart = 0, index = 0;
    for (; spec[index] != 0; index++) {
        StartValueKind kind;
        if (spec[index] == L'{') {
            open = true;
            nameStart = index + 1;
        } else if (spec[index] == L'}' && open) {
            open = false;
            if (startValueNamed(spec + nameStart, index - nameStart, &kind)) {
                any = true;
                found->valueStart = nameStart - 1;
                found->valueEnd = index + 1;
                found->kind = kind;
            }
        }
    }
    if (!any)
        return false;
    size_t start = found->valueStart;
    while (start > 0 && !isSeparator(spec[start - 1]))
        start--;
    size_t end = found->valueEnd;
    while (spec[end] != 0 && !isSeparator(spec[end]))
        end++;
    found->componentStart = start;
    found->componentEnd = end;
    return true;
}

static bool isDigit(wchar_t unit)
{
    return unit >= L'0' && unit <= L'9';
}

static bool isBase64Url(wchar_t unit)
{
    return isDigit(unit) || (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z') || unit == L'-' ||
           unit == L'_';
}

bool isStartValue(StartValueKind kind, const wchar_t *text, size_t length)
{
    bool (*allowed)(wchar_t) = kind == startValueRandom ? isBase64Url : isDigit;
    if (kind == startValueProcessId && (length == 0 || length > longestProcessId || text[0] == L'0'))
        return false;
    if (kind == startValueRandom && length != randomTextLength)
        return false;
    if (kind == startValueMicroseconds && length != microsecondDigits)
        return false;
    for (size_t index = 0; index < length; index++)
        if (!allowed(text[index]))
            return false;
    return true;
}
