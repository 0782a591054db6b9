#include "launcher/error_report.h"

#include <stdio.h>
#include <stdlib.h>

void fatalError(const char *message)
{
    puts(message);
    exit(2);
}

void fatalSpecError(const wchar_t *spec)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    fflush(stderr);
    abort();
}

void removeTrailingLineEnds(char *text, size_t length)
{
    for (size_t end = length; end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'); end--)
        text[end - 1] = 0;
}

// The system owns the text it allocates; the process ends right after, so it
// is never released.
static char *systemText(DWORD code)
{
    char *text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 1033, (char *)&text, 0, nullptr);
    if (length == 0 || text == nullptr)
        return nullptr;
    removeTrailingLineEnds(text, length);
    return text;
}

void reportSystemError(const char *message, DWORD code)
{
    const char *text = systemText(code);
    // Without an English text for the code the line still names the code;
    // the third field then says so rather than staying blank.
    if (text == nullptr)
        text = "no system text for this code";
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code, text);
}
