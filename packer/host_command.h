// Running a build-machine program (the cross compiler, windres) to its end.
#pragma once

#include <string>
#include <vector>

struct CommandOutcome {
    int status = -1;         // exit status, or -1 when it did not exit normally
    std::string output;      // standard output and standard error together
};

// Runs `argv` (argv[0] looked up on PATH) with no standard input and returns
// its status and output. Throws OnefileError when it cannot be started.
CommandOutcome runHostCommand(const std::vector<std::string> &argv);
