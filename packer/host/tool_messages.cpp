#include "packer/host/tool_messages.h"

#include "packer/host/utf16.h"

static std::vector<std::string> warnings;
static std::vector<std::string> errors;

namespace {

// The code point of the UTF-8 sequence at `at` and its length; a byte that
// starts no whole sequence is one of its own, with no code point (-1).
long codePointAt(const std::string &utf8, size_t at, size_t &length)
{
    unsigned char lead = (unsigned char)utf8[at];
    length = 1;
    if (lead < 0x80)
        return lead;
    size_t needed = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (needed == 0 || at + needed > utf8.size())
        return -1;
    long c = lead & (0x7F >> needed);
    for (size_t i = 1; i < needed; i++) {
        unsigned char next = (unsigned char)utf8[at + i];
        if ((next & 0xC0) != 0x80)
            return -1;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if ((needed == 3 && c < 0x800) || (needed == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    length = needed;
    return c;
}

}  // namespace

std::string displayedText(const std::string &utf8)
{
    std::string shown;
    char escape[16];
    for (size_t i = 0, length = 1; i < utf8.size(); i += length) {
        long c = codePointAt(utf8, i, length);
        if (c < 0)
            std::snprintf(escape, sizeof escape, "\\x%02X", (unsigned char)utf8[i]);
        else if (c < 0x80 && isControlCharacter((char32_t)c))
            std::snprintf(escape, sizeof escape, "\\x%02X", (unsigned)c);
        else if (isControlCharacter((char32_t)c) || isHiddenFormatCharacter((char32_t)c))
            std::snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X", (unsigned)c);
        else {
            shown.append(utf8, i, length);
            continue;
        }
        shown += escape;
    }
    return shown;
}

std::string displayedName(const std::u16string &name)
{
    return displayedText(utf16ToUtf8(name));
}

void printLine(std::FILE *stream, const std::string &line)
{
    std::fprintf(stream, "%s\n", displayedText(line).c_str());
}

void printWarning(const std::string &message)
{
    printLine(stderr, "onefile: warning: " + message);
    warnings.push_back(message);
}

void printError(const std::string &message)
{
    printLine(stderr, "onefile: error: " + message);
    errors.push_back(message);
}

const std::vector<std::string> &printedWarnings() { return warnings; }
const std::vector<std::string> &printedErrors() { return errors; }
