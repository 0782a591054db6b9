// Running a build-machine program (the cross compiler, windres) to its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CommandOutcome {
    int status = -1;         // exit status, or -1 when it did not exit normally
    std::string output;      // standard output and standard error together
};

// A build-machine program just started.
struct StartedCommand {
    pid_t pid;   // the caller waits for it
    int output;  // the reading end of a pipe that holds its standard output
                 // and error together; the caller closes it
};

// Starts `argv` (argv[0] looked up on PATH) with no standard input and
// returns at once. Throws OnefileError when it cannot be started (nothing is
// left open then).
StartedCommand startHostCommand(const std::vector<std::string> &argv);

// Runs `argv` as startHostCommand does and returns its status and output once
// the pipe is closed. Throws OnefileError when it cannot be started.
CommandOutcome runHostCommand(const std::vector<std::string> &argv);
