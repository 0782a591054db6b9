// The lines the tool prints for people, and the warnings and errors of one
// run of it. Each warning and error is printed at once on standard error as
// one line ("onefile: warning: ...", "onefile: error: ..."), and kept, so
// that a run asked for a JSON result can hand them over in it at the end.
// Every line for people shows its text through displayedText; what is kept
// is the text exactly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// UTF-8 text made safe to print on a terminal as one line: C0 controls
// (the line break, ESC), DEL and each byte that is not part of a UTF-8
// character as \xNN; C1 controls (which some terminals take as escapes) and
// the characters that show nothing yet change how the text around them
// reads (utf16.h: a name "rtl\u202Etxt.exe" would show as "rtlexe.txt") as
// \uNNNN (\UNNNNNNNN past U+FFFF); everything else as it stands. Its own
// output it shows unchanged.
std::string displayedText(const std::string &utf8);

// A UTF-16 name (an entry's) shown as displayedText shows a text.
std::string displayedName(const std::u16string &name);

// Prints displayedText(line) and a line end on `stream`.
void printLine(std::FILE *stream, const std::string &line);

// Prints "onefile: warning: MESSAGE" on standard error and keeps MESSAGE.
void printWarning(const std::string &message);

// Prints "onefile: error: MESSAGE" on standard error and keeps MESSAGE.
void printError(const std::string &message);

// What was printed so far, in order.
const std::vector<std::string> &printedWarnings();
const std::vector<std::string> &printedErrors();
