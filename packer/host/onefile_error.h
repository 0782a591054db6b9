// The one error type of the `onefile` tool: a message of one line, shown as
// "onefile: error: <message>" with a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

struct OnefileError : std::runtime_error {
    explicit OnefileError(const std::string &message) : std::runtime_error(message) {}
};

// Thrown once every problem has been printed, one line each: the tool ends
// with a non-zero exit and adds no line of its own, so that each error is
// the one line that names it.
struct OnefileProblemsReported : OnefileError {
    OnefileProblemsReported() : OnefileError("the problems above") {}
};
