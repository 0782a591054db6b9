// What the launcher can start as its child: one judgement for `build`,
// which reads the launch target from APP-DIR, and `link`, which reads it
// from the payload's first entry. Windows x64 starts an x86-64 program, and
// an x86 one through its 32-bit layer; anything else fails every start with
// "not a valid Win32 application" (Error 193) or worse.
#pragma once

#include <cstdint>
#include <string>

// The first bytes of a file that hold a program's headers.
inline constexpr size_t launchTargetHeadBytes = 65536;

struct LaunchTargetRule {
    bool allow32Bit = false;  // take an x86 (PE32) program too
};

// Why the launcher could not start the entry `name` whose contents begin
// with `head` (its first launchTargetHeadBytes bytes, or all of it when it is
// shorter) and are `fileSize` bytes long: a batch file, anything that is not
// a well-formed executable image for x86-64 (or x86 where the rule allows
// it) with its headers and sections inside the file, a DLL, a program for
// a subsystem other than the GUI and the console. Returns one phrase that
// says what the file is (for "cannot launch 'NAME': ..."), or "" when the
// launcher can start it. Reads only inside `head`.
std::string launchTargetProblem(const std::u16string &name, const std::string &head, uint64_t fileSize,
                                const LaunchTargetRule &rule);
