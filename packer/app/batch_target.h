// Batch files cannot be launch targets. Windows starts a batch file as
// "cmd /c <command line>", and the launcher hands its child a command line
// that starts with the launcher's own path: the command interpreter starts
// the launcher again, which starts the interpreter again, without end, and
// the script never runs. Passing the user's arguments through the
// interpreter is no way out either: its metacharacters (& | < > ^ %) in an
// argument become commands.
#pragma once

#include <string>

// Whether Windows would start the entry `name` (UTF-16, '\' separated)
// through its command interpreter: the last component ends in ".bat" or
// ".cmd", in any ASCII case.
bool isBatchFileName(const std::u16string &name);

// Why such a launch target is refused and what to do instead, as the end of
// a one-line message.
extern const char batchTargetProblem[];
