#include "launcher/command_line.h"

#include <stdlib.h>
#include <wchar.h>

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

static const wchar_t unpackDirectoryPlaceholder[] = L"{UNPACK_DIR}";
enum { placeholderUnits = sizeof unpackDirectoryPlaceholder / sizeof(wchar_t) - 1 };

// A fixed argument expands to at most one whole command line; anything
// longer could not be passed anyway.
static wchar_t expandedArgument[childCommandLineCapacity];

static bool placeholderAt(const wchar_t *text)
{
    return _wcsnicmp(text, unpackDirectoryPlaceholder, placeholderUnits) == 0;
}

static void appendExpanded(size_t *end, wchar_t unit)
{
    if (*end + 1 >= childCommandLineLimit)
        abort();
    expandedArgument[(*end)++] = unit;
    expandedArgument[*end] = 0;
}

void appendFixedArgument(const wchar_t *text, const wchar_t *unpackDirectory)
{
    if (text == nullptr || unpackDirectory == nullptr)
        abort();
    size_t end = 0;
    expandedArgument[0] = 0;
    size_t directoryUnits = wcslen(unpackDirectory);
    while (*text != 0) {
        if (!placeholderAt(text)) {
            appendExpanded(&end, *text++);
            continue;
        }
        text += placeholderUnits;
        size_t units = directoryUnits;
        if (units > 0 && unpackDirectory[units - 1] == L'\\' && *text == L'\\')
            units--;
        for (size_t i = 0; i < units; i++)
            appendExpanded(&end, unpackDirectory[i]);
    }
    appendCommandLineArgument(expandedArgument);
}
