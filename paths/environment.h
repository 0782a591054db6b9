// Environment variables by narrow ASCII name.
//
// Names are widened into a 40-unit buffer (at most 39 characters); values are
// read through a 32,768-unit scratch, the largest value the platform allows.
#pragma once

#include <windows.h>

// Returns a heap copy of the variable's value that the caller owns, or null
// when the variable is absent, empty, longer than 32,767 units or the copy
// cannot be allocated. Fails: abort() for a name of 40 or more characters.
wchar_t *getEnvironmentValue(const char *name);

// Sets the variable to `value`, or removes it when value is null. Returns the
// platform's success flag, which callers are free to ignore. Fails: abort()
// for a name of 40 or more characters.
BOOL setEnvironmentValue(const char *name, const wchar_t *value);
