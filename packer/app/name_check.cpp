#include "packer/app/name_check.h"

std::string entryNameVerdictPhrase(EntryNameVerdict verdict, size_t units)
{
    switch (verdict) {
    case entryNameAcceptable:
        return "";
    case entryNameEmpty:
        return "an empty name";
    case entryNameTooLong:
        return "a name of " + std::to_string(units) + " UTF-16 units, more than " +
               std::to_string((int)maxEntryNameUnits);
    case entryNameEmptyComponent:
        return "an empty path component";
    case entryNameDotComponent:
        return "a \".\" or \"..\" component";
    case entryNameLongComponent:
        return "a component of more than " + std::to_string((int)maxComponentUnits) +
               " UTF-16 units, longer than Windows file systems hold";
    case entryNameColon:
        return "a colon (drives and streams cannot be packed)";
    case entryNameForbiddenUnit:
        return "a character Windows does not allow in names (< > \" / | ? * or a control character)";
    case entryNameTrailingDotOrSpace:
        return "a component ending in a dot or a space, which Windows drops";
    case entryNameDeviceName:
        return "a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with 0-9, \u00B9, \u00B2 "
               "or \u00B3; with or without an extension)";
    case entryNameReserved:
        return "the name of a file the launcher keeps for itself in the unpack directory";
    }
    // A value that matches no case still gets a phrase, because an empty string would pass for an
    // acceptable name.
    return "a name the launcher refuses";
}

// The units as the shared name rule takes them: on Windows it reads wchar_t,
// which is 16 bits there as char16_t is.
static const EntryNameUnit *units(const std::u16string &text)
{
    return reinterpret_cast<const EntryNameUnit *>(text.data());
}

std::string componentProblem(const std::u16string &component)
{
    EntryNameVerdict verdict = entryComponentVerdict(units(component), component.size());
    // The general phrase for a forbidden character does not list the backslash, so a component
    // holding one gets its own.
    if (verdict == entryNameForbiddenUnit && component.find(u'\\') != std::u16string::npos)
        return "a backslash inside a file name";
    return entryNameVerdictPhrase(verdict);
}

bool isDeviceName(const std::u16string &component)
{
    return entryComponentVerdict(units(component), component.size()) == entryNameDeviceName;
}

std::string entryNameProblem(const std::u16string &name)
{
    return entryNameVerdictPhrase(entryNameVerdict(units(name), name.size()), name.size());
}

std::u16string foldedName(const std::u16string &name)
{
    std::u16string folded = name;
    for (char16_t &unit : folded)
        unit = (char16_t)foldNameUnit((uint16_t)unit);
    return folded;
}

std::optional<EntryNameSet::Clash> EntryNameSet::add(const std::u16string &name)
{
    // Counted even when the name clashes, so that `other` keeps matching the caller's own order of
    // names.
    size_t index = count_++;
    std::u16string folded = foldedName(name);
    std::optional<Clash> clash;
    auto note = [&](ClashKind kind, size_t other) {
        if (!clash)
            clash = Clash{kind, other};
    };
    if (auto file = files_.find(folded); file != files_.end())
        note(ClashKind::sameFile, file->second);
    else if (auto folder = folders_.find(folded); folder != folders_.end())
        note(ClashKind::fileOverFolder, folder->second);
    // Each backslash ends one parent: `a\b\c.txt` looks up `a` and then `a\b`, both folded. With
    // `lib` added first, `Lib\x.dll` gives folderOverFile with `other` 0.
    for (size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1)) {
        std::u16string parent = folded.substr(0, at);
        if (auto file = files_.find(parent); file != files_.end())
            note(ClashKind::folderOverFile, file->second);
        folders_.emplace(parent, index);
    }
    // emplace leaves an existing key alone, so a repeated name still points to the first entry
    // that held it.
    files_.emplace(folded, index);
    return clash;
}
