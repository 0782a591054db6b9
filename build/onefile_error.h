// The one error type of the `onefile` tool: a message of one line, shown as
// "onefile: error: <message>" with a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

struct OnefileError : std::runtime_error {
    explicit OnefileError(const std::string &message) : std::runtime_error(message) {}
};
