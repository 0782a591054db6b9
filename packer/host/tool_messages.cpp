/*
 * Prints each message on standard error at once, then adds it to one of two file-wide lists; the
 * getters return references to these, so later messages appear there too.
 */
#include "packer/host/tool_messages.h"

#include <cstdio>

static std::vector<std::string> warnings;
static std::vector<std::string> errors;

void printWarning(const std::string &message)
{
    std::fprintf(stderr, "onefile: warning: %s\n", message.c_str());
    warnings.push_back(message);
}

void printError(const std::string &message)
{
    std::fprintf(stderr, "onefile: error: %s\n", message.c_str());
    errors.push_back(message);
}

const std::vector<std::string> &printedWarnings() { return warnings; }
const std::vector<std::string> &printedErrors() { return errors; }
