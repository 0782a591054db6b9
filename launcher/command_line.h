// The child's command line, rebuilt so that its split gives back the
// launcher's arguments.
#pragma once

// The array has room for 32,767 units and the terminator, but the system
// takes a command line of at most 32,766 units: a longer one is cut short
// (the child would lose its last unit) or refused. Every append is bounded by
// childCommandLineLimit, so a line the system cannot take whole aborts here.
enum { childCommandLineCapacity = 32768, childCommandLineLimit = childCommandLineCapacity - 1 };

// Writable, since CreateProcessW may change the command line it is given.
extern wchar_t childCommandLine[childCommandLineCapacity];

// Appends `argument` to childCommandLine: unchanged when it is not empty and
// holds none of space, tab, line feed, vertical tab and double quote,
// otherwise quoted with backslashes doubled before a quote or the closing
// quote (an empty argument becomes "", so that the child receives it). Fails: abort()
// when a unit does not fit together with the terminator within
// childCommandLineLimit units (at most 32,766 units of text).
void appendCommandLineArgument(const wchar_t *argument);

// Appends the fixed argument `text` as one argument, each "{UNPACK_DIR}" in
// it (in any letter case) replaced by `unpackDirectory`; every other brace
// stays as written. A directory ending in a backslash loses that backslash
// before one that follows the placeholder. Fails: abort() when the expanded
// text or the line does not fit, as appendCommandLineArgument.
void appendFixedArgument(const wchar_t *text, const wchar_t *unpackDirectory);
