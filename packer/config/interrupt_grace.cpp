#include "packer/config/interrupt_grace.h"

#include "base/config_block.h"

// Digits, then at most three after a dot; counted in milliseconds so that
// no decimal fraction is rounded.
std::optional<uint32_t> interruptGraceFromText(const std::string &text)
{
    if (text == "none")
        return (uint32_t)configGraceUnlimited;
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Both "5." and ".5" are refused. At most ten digits remain, so the sum below cannot overflow
    // 64 bits.
    if (whole.empty() || whole.size() > 7 || fraction.size() > 3 || (dot != std::string::npos && fraction.empty()))
        return std::nullopt;
    uint64_t milliseconds = 0;
    // Padding the fraction to three digits makes the joined digits milliseconds: "2.5" is read as
    // 2500.
    for (char c : whole + fraction + std::string(3 - fraction.size(), '0')) {
        if (c < '0' || c > '9')
            return std::nullopt;
        milliseconds = milliseconds * 10 + (uint64_t)(c - '0');
    }
    // The reserved count is refused too, so no number can turn into "none".
    if (milliseconds >= configGraceUnlimited)
        return std::nullopt;
    return (uint32_t)milliseconds;
}

std::string interruptGraceProblem(const std::string &text)
{
    if (interruptGraceFromText(text))
        return "";
    return "the seconds an application may take to end after Ctrl+C or another console event (0 to 4294967, at "
           "most three decimals, e.g. 5 or 0.5) or none (wait for it), not '" + text + "'";
}

std::string interruptGraceText(uint32_t milliseconds)
{
    if (milliseconds == configGraceUnlimited)
        return "none";
    std::string text = std::to_string(milliseconds / 1000);
    if (uint32_t rest = milliseconds % 1000; rest != 0) {
        // Adding 1000 keeps leading zeros: 2050 leaves 50, "1050" becomes "050", and the result is
        // "2.05 s".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + " s";
}
