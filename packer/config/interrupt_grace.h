// The interrupt grace as people write and read it: whole or decimal seconds,
// or "none" for a launcher that waits for its application after a console
// event however long it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The grace `text` gives in milliseconds (configGraceUnlimited for "none"),
// or nothing when it is not a number of seconds from 0 to 4294967 with at
// most three decimals, or "none". The one reading of --interrupt-grace, for
// the command line and the CMake function alike.
std::optional<uint32_t> interruptGraceFromText(const std::string &text);

// What is wrong with `text` as an --interrupt-grace, or "" when nothing is:
// what the option takes, to follow its name ("--interrupt-grace: ...").
std::string interruptGraceProblem(const std::string &text);

// The grace as `list` shows it: "5 s", "2.5 s", "none".
std::string interruptGraceText(uint32_t milliseconds);
