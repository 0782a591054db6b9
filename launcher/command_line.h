// The child's command line, rebuilt so that its split gives back the
// launcher's arguments. Depends on: paths/bounded_string.
#pragma once

enum { childCommandLineCapacity = 32768 };

// Writable, since CreateProcessW may change the command line it is given.
extern wchar_t childCommandLine[childCommandLineCapacity];

// Appends `argument` to childCommandLine: unchanged when it holds none of
// space, tab, line feed, vertical tab and double quote, otherwise quoted with
// backslashes doubled before a quote or the closing quote. Fails: abort()
// when a unit does not fit together with the terminator.
void appendCommandLineArgument(const wchar_t *argument);
