// The warnings and errors of one run of the tool. Each is printed at once on
// standard error as one line ("onefile: warning: ...", "onefile: error:
// ..."), and kept, so that a run asked for a JSON result can hand them over
// in it at the end.
#pragma once

#include <string>
#include <vector>

// Prints "onefile: warning: MESSAGE" on standard error and keeps MESSAGE.
void printWarning(const std::string &message);

// Prints "onefile: error: MESSAGE" on standard error and keeps MESSAGE.
void printError(const std::string &message);

// What was printed so far, in order.
const std::vector<std::string> &printedWarnings();
const std::vector<std::string> &printedErrors();
