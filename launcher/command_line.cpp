#include "launcher/command_line.h"

#include <stdlib.h>

#include "paths/bounded_string.h"

wchar_t childCommandLine[childCommandLineCapacity];

// An empty argument is quoted too: as nothing at all it would vanish from
// the child's split and move every later argument up a place.
static bool needsQuotes(const wchar_t *argument)
{
    if (*argument == 0)
        return true;
    for (const wchar_t *unit = argument; *unit != 0; unit++)
        if (*unit == L' ' || *unit == L'\t' || *unit == L'\n' || *unit == L'\v' || *unit == L'"')
            return true;
    return false;
}

// The length of the text already in childCommandLine; text that is not
// terminated within the limit breaks it.
static size_t commandLineLength(void)
{
    for (size_t i = 0; i < childCommandLineLimit; i++)
        if (childCommandLine[i] == 0)
            return i;
    abort();
}

// The same bound as appendWideString, one unit at a time: the unit and the
// terminator must both fit. The caller keeps the end, so a long quoted
// argument does not rescan the line for every unit.
static void appendUnit(size_t *end, wchar_t unit)
{
    if (*end + 1 >= childCommandLineLimit)
        abort();
    childCommandLine[(*end)++] = unit;
    childCommandLine[*end] = 0;
}

static void appendBackslashes(size_t *end, size_t count)
{
    for (size_t i = 0; i < count; i++)
        appendUnit(end, L'\\');
}

// Backslashes count only where a quote follows them, the closing one
// included: there each must be doubled so the quote keeps its meaning.
static void appendQuoted(const wchar_t *argument)
{
    size_t end = commandLineLength();
    appendUnit(&end, L'"');
    const wchar_t *unit = argument;
    while (*unit != 0) {
        size_t backslashes = 0;
        while (unit[backslashes] == L'\\')
            backslashes++;
        unit += backslashes;
        if (*unit == 0) {
            appendBackslashes(&end, 2 * backslashes);
        } else if (*unit == L'"') {
            appendBackslashes(&end, 2 * backslashes + 1);
            appendUnit(&end, *unit++);
        } else {
            appendBackslashes(&end, backslashes);
            appendUnit(&end, *unit++);
        }
    }
    appendUnit(&end, L'"');
}

void appendCommandLineArgument(const wchar_t *argument)
{
    if (argument == nullptr)
        abort();
    if (needsQuotes(argument))
        appendQuoted(argument);
    else
        appendWideString(childCommandLine, argument, childCommandLineLimit);
}
