#include "base/error_report.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/error_dialog.h"

const MessageOutputCalls systemMessageOutputCalls = {GetConsoleMode, WriteConsoleW};
MessageOutputCalls messageOutputCalls = systemMessageOutputCalls;

enum { textPieceUnits = 1024 };

void (*failureLineGate)(void);

static void passFailureLineGate(void)
{
    if (failureLineGate != nullptr)
        failureLineGate();
}

void fatalError(const char *message)
{
    passFailureLineGate();
    beginDialogText();
    addDialogAscii(message);
    puts(message);
    fflush(stdout);
    showFailureDialogIfUnread(STD_OUTPUT_HANDLE);
    exit(2);
}

void fatalSpecError(const wchar_t *spec)
{
    reportPathLine("Error, couldn't runtime expand spec '", spec, "'.");
    abort();
}

// A piece never ends between the two units of a surrogate pair, so that each
// piece converts on its own.
static size_t pieceLength(const wchar_t *text, size_t remaining)
{
    if (remaining <= textPieceUnits)
        return remaining;
    size_t length = textPieceUnits;
    if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
        length--;
    return length;
}

static void writeConsoleUnits(HANDLE console, const wchar_t *text, size_t length)
{
    while (length > 0) {
        DWORD piece = (DWORD)pieceLength(text, length), written = 0;
        if (!messageOutputCalls.writeConsole(console, text, piece, &written, nullptr) || written == 0)
            return;
        text += written;
        length -= written;
    }
}

static void writeConsoleAscii(HANDLE console, const char *text)
{
    wchar_t wide[textPieceUnits];
    while (*text != 0) {
        size_t count = 0;
        while (count < textPieceUnits && text[count] != 0) {
            wide[count] = (unsigned char)text[count];
            count++;
        }
        writeConsoleUnits(console, wide, count);
        text += count;
    }
}

// The conversion puts U+FFFD in place of a surrogate without its partner.
static void writeUtf8(FILE *stream, const wchar_t *text, size_t length)
{
    char bytes[3 * textPieceUnits];
    while (length > 0) {
        size_t piece = pieceLength(text, length);
        int count = WideCharToMultiByte(CP_UTF8, 0, text, (int)piece, bytes, sizeof bytes, nullptr, nullptr);
        if (count > 0)
            fwrite(bytes, 1, (size_t)count, stream);
        text += piece;
        length -= piece;
    }
}

// Standard error as the line's parts see it: a console, or a stream of bytes.
struct LineOutput {
    HANDLE console;  // null: the C runtime's stream
};

static LineOutput openLine(void)
{
    beginDialogText();
    fflush(stderr);
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stderr));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && messageOutputCalls.getConsoleMode(handle, &mode))
        return {handle};
    return {nullptr};
}

static void writeAsciiPart(LineOutput output, const char *text)
{
    addDialogAscii(text);
    if (output.console != nullptr)
        writeConsoleAscii(output.console, text);
    else
        fputs(text, stderr);
}

static void writePathPart(LineOutput output, const wchar_t *path)
{
    addDialogUnits(path, wcslen(path));
    if (output.console != nullptr)
        writeConsoleUnits(output.console, path, wcslen(path));
    else
        writeUtf8(stderr, path, wcslen(path));
}

static void closeLine(LineOutput output)
{
    if (output.console != nullptr)
        writeConsoleAscii(output.console, "\r\n");
    else
        fputs("\n", stderr);
    fflush(stderr);
    showFailureDialogIfUnread(STD_ERROR_HANDLE);
}

// msvcrt's %ls would stop at the first character the C locale cannot
// convert, and the line would lose its end; the path is written here instead.
void reportPathLine(const char *before, const wchar_t *path, const char *after)
{
    passFailureLineGate();
    LineOutput output = openLine();
    writeAsciiPart(output, before);
    writePathPart(output, path);
    writeAsciiPart(output, after);
    closeLine(output);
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

// Without an English text for the code the line still names the code; the
// third field then says so rather than staying blank.
static const char *systemTextOrNote(DWORD code, const char *fallback)
{
    const char *text = systemText(code);
    return text != nullptr ? text : fallback != nullptr ? fallback : "no system text for this code";
}

void reportSystemError(const char *message, DWORD code)
{
    passFailureLineGate();
    const char *text = systemTextOrNote(code, nullptr);
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code, text);
    fflush(stderr);
    char number[32];
    snprintf(number, sizeof number, " ([Error %ld] ", (long)code);
    beginDialogText();
    addDialogAscii(message);
    addDialogAscii(number);
    addDialogAscii(text);
    addDialogAscii(")");
    showFailureDialogIfUnread(STD_ERROR_HANDLE);
}

void reportPathSystemError(const char *before, const wchar_t *path, const char *after, DWORD code,
                           const char *fallback)
{
    passFailureLineGate();
    char number[32];
    snprintf(number, sizeof number, " ([Error %ld] ", (long)code);
    LineOutput output = openLine();
    writeAsciiPart(output, before);
    writePathPart(output, path);
    writeAsciiPart(output, after);
    writeAsciiPart(output, number);
    writeAsciiPart(output, systemTextOrNote(code, fallback));
    writeAsciiPart(output, ")");
    closeLine(output);
}
