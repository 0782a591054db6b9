// UTF-8 to UTF-16 for texts that end up in a Windows image.
#pragma once

#include <optional>
#include <string>

// Returns the UTF-16 units of `text`, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::optional<std::u16string> utf8ToUtf16(const std::string &text);

// Returns the UTF-8 form of `units`; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string &units);
