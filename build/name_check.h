// The names the launcher can write: what an entry name may hold so that the
// launcher puts the file exactly where the name says, and nowhere else.
#pragma once

#include <string>

// The longest name the launcher's name buffer holds, in UTF-16 units.
constexpr size_t maxEntryNameUnits = 1023;

// Checks one component of a name (the text between backslashes, as UTF-16).
// Returns what is wrong with it as a short phrase, or an empty string when
// Windows takes it as it is: no "." or "..", no empty component, none of
// < > : " / \ | ? * or control characters, no trailing dot or space (Windows
// would drop them and write another file), no device name such as CON or
// COM1 (Windows would open the device instead).
std::string componentProblem(const std::u16string &component);

// Checks a whole entry name (components joined by backslashes). Returns the
// first problem as a short phrase, or an empty string when it can be packed.
std::string entryNameProblem(const std::u16string &name);

// The name with ASCII letters upper-cased: Windows' file names ignore case,
// so two names that fold alike land on one file.
std::u16string foldedName(const std::u16string &name);
