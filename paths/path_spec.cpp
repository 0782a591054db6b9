#include "paths/path_spec.h"

// Placeholder until expansion is built: nothing expands.
bool expandPathSpec(wchar_t *output, const wchar_t *, size_t)
{
    output[0] = 0;
    return false;
}
