// Entry names, as UTF-16 units from the input, judged by the one rule in
// its two builds: the packer's (char16_t) and the launcher's (wchar_t, 16
// bits as on Windows). Promises checked: both builds agree; an accepted
// name is one Windows writes where it says (no forbidden unit, no empty,
// dot, long or trailing-dot component) and whose every component build
// accepts; the verdict does not change with letter case.
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "packer/app/name_check.h"

// The launcher's build of the rule (fuzz/launcher_host).
EntryNameVerdict launcherEntryNameVerdict(const uint16_t *units, size_t count);

namespace {

bool forbidden(char16_t unit)
{
    return unit < 0x20 || std::u16string_view(u"<>:\"/|?*").find(unit) != std::u16string_view::npos;
}

void checkAccepted(const std::u16string &name)
{
    require(!name.empty() && name.size() <= maxEntryNameUnits, "an accepted name has 1 to 1023 units");
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::u16string component = name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        require(!component.empty() && component.size() <= maxComponentUnits, "components hold 1 to 255 units");
        require(component != u"." && component != u"..", "no dot components");
        require(component.back() != u'.' && component.back() != u' ', "no trailing dot or space");
        for (char16_t unit : component)
            require(!forbidden(unit), "no forbidden unit");
        require(componentProblem(component).empty(), "build accepts every component of an accepted name");
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2)
        name.push_back((char16_t)(data[i] | data[i + 1] << 8));
    EntryNameVerdict verdict = entryNameVerdict((const EntryNameUnit *)name.data(), name.size());
    require(launcherEntryNameVerdict((const uint16_t *)name.data(), name.size()) == verdict,
            "the launcher's build of the rule agrees with the packer's");
    require(entryNameProblem(name).empty() == (verdict == entryNameAcceptable), "the phrase follows the verdict");
    std::u16string folded = foldedName(name);
    require(entryNameVerdict((const EntryNameUnit *)folded.data(), folded.size()) == verdict,
            "the verdict does not change with letter case");
    if (verdict == entryNameAcceptable)
        checkAccepted(name);
    return 0;
}
