// Path spec expansion: literal text with {NAME} placeholders.
#pragma once

#include <stddef.h>

// Expands `spec` into `output` (size units, terminator included, size >= 1).
// Returns true when the whole spec was expanded. Returns false, leaving the
// terminated text produced so far, for a literal that does not fit, an empty
// or unknown placeholder name, a module path query that returns 0, or a
// folder lookup that fails. Ends the process with abort() for an appended
// value longer than the free space minus one, a non-digit in
// TAMRIX_ONEFILE_PARENT, or a variable name that cannot be widened.
bool expandPathSpec(wchar_t *output, const wchar_t *spec, size_t size);
