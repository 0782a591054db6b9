// The word of a command line that the parser could not place, named as
// the user typed it, with the name meant where one is close.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

// The first word of the command line that names no command or no option
// of its command, said so, with the name meant where one is close; "" when
// every word is known (the parser's own message then says what is wrong).
// Asked before the parser's message, which names a missing argument or the
// words it could not place rather than the word mistyped.
std::string unknownWordProblem(const CLI::App &app, int argc, char **argv);
