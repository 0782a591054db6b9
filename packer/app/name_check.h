// The names the launcher can write, in the packer's words: the verdicts of
// the shared rule (paths/entry_name.h) as short phrases for messages, and the
// case folding that finds names landing on one file.
#pragma once

#include <string>

#include "paths/entry_name.h"

// The phrase for a verdict of the shared rule; "" for an acceptable name.
// `units` is the name's length, which the phrase for a long name gives.
std::string entryNameVerdictPhrase(EntryNameVerdict verdict, size_t units = 0);

// Checks one component of a name as the file system gave it (UTF-16).
// Returns what is wrong with it as a short phrase, or an empty string when
// the launcher writes it as it is (a backslash in it is its own problem:
// it would pass for a separator).
std::string componentProblem(const std::u16string &component);

// Checks a whole entry name (components joined by backslashes). Returns the
// first problem as a short phrase, or an empty string when it can be packed.
std::string entryNameProblem(const std::u16string &name);

// The name folded as the Windows file system compares names (each unit's
// simple upper case): two names that fold alike land on one file.
std::u16string foldedName(const std::u16string &name);
