// The spec's component that holds a start's own value, as the launcher
// finds it (paths/start_component.h, built through fuzz/launcher_host), and
// its judgement of a directory name's middle. Input: UTF-16 units of a
// spec; its last component's text, once found, is judged as a value too.
// Promises checked: the offsets lie in the spec and in order, the value is
// a whole placeholder of one of the three names, and the component runs
// between separators with none inside; a spec holding "{PID}" always has
// one; a value that is judged one holds only what its kind writes.
#include <string>

#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/support/fuzz_input.h"

namespace {

bool separator(char16_t unit)
{
    return unit == u'\\' || unit == u'/';
}

std::string upperAscii(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? (char)(unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit) : '?';
    return out;
}

void checkValue(int kind, const std::u16string &text)
{
    if (!launcherIsStartValue(kind, text))
        return;
    for (char16_t unit : text) {
        bool digit = unit >= u'0' && unit <= u'9';
        bool letter = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || unit == u'-' ||
                      unit == u'_';
        require(digit || (kind == 1 && letter), "a value holds only what its kind writes");
    }
    require(!text.empty() && text.size() <= 11, "a value has 1 to 11 units");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::u16string spec;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = (char16_t)(data[i] | data[i + 1] << 8);
        if (unit == 0)
            break;
        spec.push_back(unit);
    }
    size_t offsets[4] = {};
    int kind = -1;
    bool found = launcherStartComponent(spec, offsets, kind);
    if (spec.find(u"{PID}") != std::u16string::npos)
        require(found, "a spec holding {PID} has a start's component");
    for (int k = 0; k < 3; k++)
        checkValue(k, spec.substr(spec.rfind(u'\\') == std::u16string::npos ? 0 : spec.rfind(u'\\') + 1));
    if (!found)
        return 0;
    size_t start = offsets[0], value = offsets[1], valueEnd = offsets[2], end = offsets[3];
    require(start <= value && value + 2 < valueEnd && valueEnd <= end && end <= spec.size(), "offsets in order");
    require(spec[value] == u'{' && spec[valueEnd - 1] == u'}', "the value is a whole placeholder");
    std::string name = upperAscii(spec.substr(value + 1, valueEnd - value - 2));
    require((kind == 0 && name == "PID") || (kind == 1 && name == "RANDOM") || (kind == 2 && name == "TIME_US"),
            "the kind is the placeholder's");
    for (size_t i = start; i < end; i++)
        require(!separator(spec[i]), "no separator inside the component");
    require(start == 0 || separator(spec[start - 1]), "a separator or the start before the component");
    require(end == spec.size() || separator(spec[end]), "a separator or the end after it");
    return 0;
}
