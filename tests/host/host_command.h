// Starting a build-machine program for the tests, its output in one pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
