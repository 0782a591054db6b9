#include "payload/directory_creation.h"

bool ensureDirectory(const wchar_t *)
{
    return false;
}

void ensureParentDirectories(const wchar_t *)
{
}
