// The names the launcher can write, in the packer's words: the verdicts of
// the shared rule (paths/entry_name.h) as short phrases for messages, and the
// case folding that finds names landing on one file.
#pragma once

#include <map>
#include <optional>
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

// Whether `component` is a name Windows keeps for a device (CON, NUL.txt,
// COM1...), as the shared rule judges it.
bool isDeviceName(const std::u16string &component);

// Checks a whole entry name (components joined by backslashes). Returns the
// first problem as a short phrase, or an empty string when it can be packed.
std::string entryNameProblem(const std::u16string &name);

// The name folded as the Windows file system compares names (each unit's
// simple upper case): two names that fold alike land on one file.
std::u16string foldedName(const std::u16string &name);

// The names of one payload as the file system would hold them together:
// each name added is checked against every name added before it, in any
// letter case. One name must not be two files, nor a file and a directory.
class EntryNameSet {
public:
    enum class ClashKind {
        sameFile,         // both name one file
        fileOverFolder,   // the new name is a file where the other needs a directory
        folderOverFile,   // the new name needs a directory where the other is a file
    };
    struct Clash {
        ClashKind kind;
        size_t other;  // the index of the earlier name, counted from 0 in the order added
    };
    // Adds `name` (components joined by backslashes) and returns its first
    // clash with an earlier name, if any.
    std::optional<Clash> add(const std::u16string &name);

private:
    size_t count_ = 0;
    std::map<std::u16string, size_t> files_;    // folded name -> index
    std::map<std::u16string, size_t> folders_;  // folded directory -> first name inside it
};
