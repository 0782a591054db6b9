/*
 * Decides whether an entry name can be written on Windows exactly as spelled. The whole-name check
 * limits the length, splits at backslashes and passes each part to the component check, which
 * returns the first problem as a phrase or an empty string. Case folding covers ASCII only and
 * also serves the device name test.
 */
#include "build/name_check.h"

static bool isForbiddenUnit(char16_t unit)
{
    // Covers the 0 unit as well, which would end the name early when stored 0-terminated.
    if (unit < 0x20)
        return true;
    switch (unit) {
    case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        return true;
    default:
        return false;
    }
}

static char16_t upperAscii(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') ? (char16_t)(unit - u'a' + u'A') : unit;
}

std::u16string foldedName(const std::u16string &name)
{
    std::u16string folded = name;
    for (char16_t &unit : folded)
        unit = upperAscii(unit);
    return folded;
}

// Windows opens a device for these base names whatever the extension:
// "CON", "con.txt" and "Nul.tar.gz" all name a device in any directory.
static bool isDeviceName(const std::u16string &component)
{
    // Everything from the first dot on is ignored; without a dot, find() gives npos and the whole
    // component is kept. Spaces before the dot are dropped next, so "nul .txt" is still recognized
    // as NUL.
    std::u16string base = foldedName(component.substr(0, component.find(u'.')));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" ||
        base == u"CONOUT$")
        return true;
    bool numbered = base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0);
    if (!numbered)
        return false;
    // Besides 0 to 9, the superscript digits one, two and three count, as Windows accepts them in
    // port names. "com1.log" is therefore a device, while "COM10" has five units and is not.
    char16_t digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::string componentProblem(const std::u16string &component)
{
    // Must stay ahead of the back() calls below, which need a non-empty component.
    if (component.empty())
        return "an empty path component";
    if (component == u"." || component == u"..")
        return "a \".\" or \"..\" component";
    for (char16_t unit : component) {
        // Colon and backslash come before the general test, which would also catch them, to give a
        // more specific message. A whole name is split at backslashes first, so that message
        // arises only when a component is checked directly.
        if (unit == u':')
            return "a colon (drives and streams cannot be packed)";
        if (unit == u'\\')
            return "a backslash inside a file name";
        if (isForbiddenUnit(unit))
            return "a character Windows does not allow in names (< > \" / | ? * or a control character)";
    }
    if (component.back() == u'.' || component.back() == u' ')
        return "a component ending in a dot or a space, which Windows drops";
    if (isDeviceName(component))
        return "a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9)";
    return "";
}

std::string entryNameProblem(const std::u16string &name)
{
    if (name.empty())
        return "an empty name";
    if (name.size() > maxEntryNameUnits)
        return "a name of " + std::to_string(name.size()) + " UTF-16 units, more than " +
               std::to_string(maxEntryNameUnits);
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        // For "bin\app.exe" this checks "bin" (0 to 3) and then "app.exe" from 4. A leading,
        // doubled or trailing backslash yields an empty component and is refused.
        std::string problem = componentProblem(name.substr(start, end == std::u16string::npos ? end : end - start));
        if (!problem.empty())
            return problem;
        if (end == std::u16string::npos)
            return "";
        start = end + 1;
    }
}
