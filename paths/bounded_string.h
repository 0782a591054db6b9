// Bounded UTF-16 buffers.
//
// A bounded buffer is an array of UTF-16 units whose size counts the
// terminating 0 unit: it holds terminated text of at most size - 1 units.
// Appending never truncates; a unit that does not fit ends the process with
// abort().
#pragma once

#include <stddef.h>

// Appends `source` to the terminated text in `destination` (size units in all,
// counted from `destination`). Needs: destination holds terminated text that
// fits size. Guarantees: the result is terminated. Fails: abort() when source
// is null or a unit has no room left (the text is never cut short).
void appendWideString(wchar_t *destination, const wchar_t *source, size_t size);

// Appends the narrow `text`, each byte widened on its own through mbstowcs, to
// the terminated text in `destination`. Fails: abort() when a byte does not
// give exactly one unit or a unit has no room left.
void appendAsciiAsWide(wchar_t *destination, const char *text, size_t size);
