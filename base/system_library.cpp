#include "base/system_library.h"

void *systemLibraryExport(const wchar_t *library, const char *name)
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return nullptr;
    // The module stays loaded for the rest of the process: the export is
    // used until the launcher ends.
    return (void *)GetProcAddress(module, name);
}
