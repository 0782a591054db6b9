// UTF-8 to UTF-16 for texts that end up in a Windows image.
#pragma once

#include <optional>
#include <string>

// Returns the UTF-16 units of `text`, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::optional<std::u16string> utf8ToUtf16(const std::string &text);

// Returns the UTF-8 form of `units`; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string &units);

// Whether `code` is a C0 control, DEL or a C1 control (U+0080-U+009F, which
// some terminals take as the start of an escape sequence).
bool isControlCharacter(char32_t code);

// Whether `code` shows nothing yet changes how the text around it reads:
// Unicode's format characters (bidirectional controls such as U+202E, which
// makes "rtl<U+202E>txt.exe" read "rtlexe.txt"; zero-width characters such as
// U+200B; the invisible tags) and the line and paragraph separators.
bool isHiddenFormatCharacter(char32_t code);
