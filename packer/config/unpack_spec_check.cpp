#include "packer/config/unpack_spec_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/host/utf16.h"
#include "paths/version_order.h"

namespace {

const char *const placeholderNames[] = {
    "TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID", "HOME", "CACHE_DIR", "COMPANY",
    "PRODUCT", "VERSION", "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME",
};

// The placeholders whose value is a full path.
const char *const fullPathNames[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "HOME", "CACHE_DIR"};

std::string upperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return text;
}

template <size_t N>
bool listed(const char *const (&names)[N], const std::string &name)
{
    std::string upper = upperAscii(name);
    return std::any_of(names, names + N, [&](const char *known) { return upper == known; });
}

std::string knownNames()
{
    std::string text;
    for (const char *name : placeholderNames)
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// One piece of a spec as the launcher expands it: a run of literal text, or
// a closed placeholder (its name as written).
struct SpecPart {
    bool placeholder = false;
    std::string text;
};

// The spec cut into the pieces that produce text; a placeholder still open at
// the end produces none. A "}" with no "{" is kept as literal text (the
// grammar check reports it).
std::vector<SpecPart> specParts(const std::string &spec)
{
    std::vector<SpecPart> parts;
    std::optional<std::string> name;
    for (char c : spec) {
        if (c == '{') {
            name = "";
        } else if (c == '}' && name) {
            parts.push_back({true, *name});
            name.reset();
        } else if (name) {
            *name += c;
        } else {
            if (parts.empty() || parts.back().placeholder)
                parts.push_back({false, ""});
            parts.back().text += c;
        }
    }
    return parts;
}

void reviewGrammar(const std::string &spec, UnpackSpecReview &review)
{
    bool open = false;
    std::string name;
    for (char c : spec) {
        if (c == '{') {
            open = true;
            name.clear();
        } else if (c == '}' && !open) {
            review.errors.push_back("the unpack spec has a '}' with no '{' before it");
        } else if (c == '}') {
            open = false;
            if (name.empty())
                review.errors.push_back("the unpack spec has an empty placeholder {}");
            else if (!listed(placeholderNames, name))
                review.errors.push_back("the unpack spec's {" + name + "} is no placeholder (known: " + knownNames() +
                                        ")");
        } else if (open) {
            name += c;
        }
    }
    if (open)
        review.warnings.push_back("the unpack spec's last placeholder {" + name + " is not closed; it is left out");
}

// A full path put inside another path names no directory: only the first
// piece of the expansion may be one.
void reviewFullPathPlaces(const std::vector<SpecPart> &parts, UnpackSpecReview &review)
{
    for (size_t i = 1; i < parts.size(); i++)
        if (parts[i].placeholder && listed(fullPathNames, parts[i].text))
            review.errors.push_back("the unpack spec's {" + parts[i].text +
                                    "} gives a full path, which can only stand at the start of the spec");
}

// Whether the expansion starts with a full path: a drive, a share, or a
// placeholder whose value is one.
bool startsWithFullPath(const std::vector<SpecPart> &parts)
{
    if (parts.empty())
        return false;
    const std::string &text = parts[0].text;
    if (parts[0].placeholder)
        return listed(fullPathNames, text);
    if (text.size() >= 3 && std::isalpha((unsigned char)text[0]) && text[1] == ':' && text[2] == '\\')
        return true;
    return text.compare(0, 2, "\\\\") == 0;
}

size_t unitsOf(const std::string &text)
{
    std::optional<std::u16string> wide = utf8ToUtf16(text);
    return wide ? wide->size() : text.size();
}

// The configured text a placeholder stands for, with the name of what it is;
// nullptr for a placeholder whose value the machine gives.
const std::string *configuredValue(const LauncherConfig &config, const std::string &name, std::string &what)
{
    std::string upper = upperAscii(name);
    if (upper == "COMPANY") {
        what = "company name";
        return &config.companyName;
    }
    if (upper == "PRODUCT") {
        what = "product name";
        return &config.productName;
    }
    if (upper == "VERSION" || upper == "FILE_VERSION" || upper == "PRODUCT_VERSION") {
        what = "version text";
        return &config.versionText;
    }
    return nullptr;
}

// The characters no Windows path holds, a drive's colon aside.
std::string pathCharacterProblem(const std::string &text)
{
    for (char c : text) {
        if ((unsigned char)c < 0x20)
            return "a control character";
        if (std::string("<>:\"|?*").find(c) != std::string::npos)
            return std::string("'") + c + "'";
    }
    return "";
}

// The literal text of a spec as far as it names directories: where the spec
// starts with it, a long-path prefix (\\?\) and a drive's colon are no
// names of their own.
std::string literalPathText(const std::string &text, bool startsTheSpec)
{
    if (!startsTheSpec)
        return text;
    size_t start = text.rfind("\\\\?\\", 0) == 0 ? 4 : 0;
    if (text.size() >= start + 2 && std::isalpha((unsigned char)text[start]) && text[start + 1] == ':')
        start += 2;
    return text.substr(start);
}

// A character a path cannot hold makes every directory call fail; an empty
// value drops its part of the path, and the launcher unpacks elsewhere (into
// the parent directory, or the current one).
void reviewConfiguredValues(const LauncherConfig &config, const std::vector<SpecPart> &parts,
                            UnpackSpecReview &review)
{
    std::vector<std::string> reported;
    for (size_t index = 0; index < parts.size(); index++) {
        const SpecPart &part = parts[index];
        if (!part.placeholder) {
            std::string problem = pathCharacterProblem(literalPathText(part.text, index == 0));
            if (!problem.empty()) {
                review.errors.push_back("the unpack spec holds " + problem + ", which a path cannot");
                return;
            }
        }
        std::string what;
        const std::string *value = part.placeholder ? configuredValue(config, part.text, what) : nullptr;
        if (!value || std::find(reported.begin(), reported.end(), what) != reported.end())
            continue;
        std::string uses = "the unpack spec uses {" + part.text + "}, and the " + what;
        if (value->empty())
            review.wrongPlaces.push_back(uses + " is empty: that part of the path would be missing");
        else if (std::string problem = pathCharacterProblem(*value); !problem.empty())
            review.errors.push_back(uses + " '" + *value + "' holds " + problem + ", which a path cannot");
        else
            continue;
        reported.push_back(what);
    }
}

// The shortest text a placeholder can give. Values from the machine count as
// nothing (their length is the machine's); the launcher removes the stored
// values of {RANDOM}, {TIME_US}, {TIME} and sets its own process id before
// it expands, so those have a known least length.
size_t leastUnits(const LauncherConfig &config, const SpecPart &part)
{
    if (!part.placeholder)
        return unitsOf(part.text);
    std::string what;
    if (const std::string *value = configuredValue(config, part.text, what))
        return unitsOf(*value);
    std::string upper = upperAscii(part.text);
    if (upper == "RANDOM")
        return 11;
    if (upper == "TIME_US")
        return 6;
    if (upper == "TIME" || upper == "PID")
        return 1;
    return 0;
}

// Making the directory a full path may shorten it: "." and ".." components,
// doubled separators and trailing dots and spaces go.
bool mayShorten(const std::string &text, bool atStart)
{
    size_t doubled = text.find("\\\\", atStart ? 1 : 0);
    return text.find_first_of(". /") != std::string::npos || doubled != std::string::npos;
}

std::u16string longestName(const std::vector<std::u16string> &names)
{
    std::u16string longest;
    for (const std::u16string &name : names)
        if (name.size() > longest.size())
            longest = name;
    return longest;
}

// Room left for the machine's folders below which a start fails; folders of
// up to the classic MAX_PATH are common.
constexpr size_t commonFolderUnits = 260;

// What can be known at build time of the expanded directory's length.
struct LeastExpansion {
    size_t units = 0;            // at least this many, whatever the machine
    bool mayShorten = false;     // making it a full path may take units away
    bool machineFolder = false;  // a folder of the machine's adds to it
};

LeastExpansion leastExpansion(const LauncherConfig &config, const std::vector<SpecPart> &parts)
{
    LeastExpansion least;
    for (size_t i = 0; i < parts.size(); i++) {
        least.units += leastUnits(config, parts[i]);
        std::string what;
        const std::string *value = parts[i].placeholder ? configuredValue(config, parts[i].text, what) : nullptr;
        if (!parts[i].placeholder || value)
            least.mayShorten = least.mayShorten || mayShorten(value ? *value : parts[i].text, i == 0);
        least.machineFolder = least.machineFolder || (parts[i].placeholder && listed(fullPathNames, parts[i].text));
    }
    return least;
}

// The directory, a backslash and the longest name: over the limit it fails
// at every start, unless the full path may come out shorter; close to it,
// it fails where the machine's folder is long.
void reviewFilePathLength(const LeastExpansion &least, const std::vector<std::u16string> &entryNames,
                          UnpackSpecReview &review)
{
    std::u16string longest = longestName(entryNames);
    size_t path = least.units + 1 + longest.size();
    std::string which = "'" + utf16ToUtf8(longest) + "' (" + std::to_string(longest.size()) + " units)";
    std::string limit = std::to_string(maxTargetPathUnits);
    if (path > maxTargetPathUnits && !least.mayShorten)
        review.errors.push_back("the unpack directory is at least " + std::to_string(least.units) +
                                " UTF-16 units, and with " + which + " a file's path is longer than the launcher's " +
                                limit);
    else if (least.machineFolder && path + commonFolderUnits > maxTargetPathUnits)
        review.warnings.push_back("the unpack spec leaves " +
                                  std::to_string(path > maxTargetPathUnits ? 0 : maxTargetPathUnits - path) +
                                  " UTF-16 units for the machine's folder before the path of " + which +
                                  " is longer than the launcher's " + limit + ": starts fail where that folder is "
                                  "longer");
    else if (path > maxTargetPathUnits)
        review.warnings.push_back("with " + which + " a file's path is longer than the launcher's " + limit +
                                  " unless \".\", \"..\" or doubled separators in the unpack spec shorten it");
}

void reviewLengths(const LauncherConfig &config, const std::vector<SpecPart> &parts,
                   const std::vector<std::u16string> *entryNames, UnpackSpecReview &review)
{
    LeastExpansion least = leastExpansion(config, parts);
    if (least.units > maxUnpackDirectoryUnits)
        review.errors.push_back("the unpack spec expands to at least " + std::to_string(least.units) +
                                " UTF-16 units, more than the launcher's " +
                                std::to_string(maxUnpackDirectoryUnits));
    else if (entryNames && !entryNames->empty())
        reviewFilePathLength(least, *entryNames, review);
}

// "{PROGRAM_DIR}", perhaps with "\" or "\." after it, unpacks beside the
// launcher: an entry with its name would overwrite the running launcher,
// which Windows does not allow, at every start.
void reviewBesideLauncher(const std::string &spec, const std::string &launcherFileName,
                          const std::vector<std::u16string> *entryNames, UnpackSpecReview &review)
{
    std::string place = upperAscii(spec);
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const char *end : {"\\", "\\."})
            if (place.size() > std::strlen(end) &&
                place.compare(place.size() - std::strlen(end), std::string::npos, end) == 0) {
                place.resize(place.size() - std::strlen(end));
                trimmed = true;
            }
    }
    std::optional<std::u16string> launcherName = utf8ToUtf16(launcherFileName);
    if (place != "{PROGRAM_DIR}" || !entryNames || !launcherName || launcherName->empty())
        return;
    for (const std::u16string &name : *entryNames)
        if (foldedName(name) == foldedName(*launcherName))
            review.errors.push_back("the unpack spec " + spec + " unpacks beside the launcher, and the entry '" +
                                    utf16ToUtf8(name) + "' has the launcher's own name: every start would "
                                    "overwrite the running launcher");
}

// {PROGRAM} is the launcher's own file, and so is {PROGRAM_BASE} for a
// launcher whose name does not end in ".exe": a directory there, or below
// it, can never be made.
void reviewInsideLauncher(const std::vector<SpecPart> &parts, const std::string &launcherFileName,
                          UnpackSpecReview &review)
{
    if (parts.empty() || !parts[0].placeholder)
        return;
    std::string name = upperAscii(parts[0].text);
    std::string file = upperAscii(launcherFileName);
    bool exe = file.size() > 4 && file.compare(file.size() - 4, 4, ".EXE") == 0;
    if (name != "PROGRAM" && !(name == "PROGRAM_BASE" && !exe && !file.empty()))
        return;
    if (parts.size() > 1) {
        const SpecPart &next = parts[1];
        if (next.placeholder || next.text[0] != '\\' || mayShorten(next.text, false))
            return;
    }
    review.errors.push_back("the unpack spec's {" + parts[0].text + "} is the launcher's own file, which cannot "
                            "hold a directory; add to the name, as in {" + parts[0].text + "}.d");
}

// The placeholders whose value no other start has at the same time.
const char *const startValueNames[] = {"PID", "RANDOM", "TIME_US"};

bool holdsAStartValue(const std::string &spec)
{
    std::vector<SpecPart> parts = specParts(spec);
    return std::any_of(parts.begin(), parts.end(),
                       [](const SpecPart &part) { return part.placeholder && listed(startValueNames, part.text); });
}

}  // namespace

UnpackSpecReview reviewUnpackSpec(const std::string &spec)
{
    UnpackSpecReview review;
    if (!utf8ToUtf16(spec)) {
        review.errors.push_back("the unpack spec is not valid UTF-8");
        return review;
    }
    reviewGrammar(spec, review);
    if (!review.errors.empty())
        return review;
    std::vector<SpecPart> parts = specParts(spec);
    if (parts.empty()) {
        review.errors.push_back("the unpack spec expands to nothing: the launcher has no directory to unpack into");
        return review;
    }
    reviewFullPathPlaces(parts, review);
    if (review.errors.empty() && !startsWithFullPath(parts))
        review.warnings.push_back("the unpack spec does not start with a drive or a full-path placeholder such as "
                                  "{PROGRAM_DIR}: the launcher unpacks below the directory it is started from");
    return review;
}

UnpackSpecReview reviewUnpackPlace(const LauncherConfig &config, const std::string &launcherFileName,
                                   const std::vector<std::u16string> *entryNames)
{
    UnpackSpecReview review = reviewUnpackSpec(config.unpackSpec);
    if (!review.errors.empty())
        return review;
    std::vector<SpecPart> parts = specParts(config.unpackSpec);
    reviewConfiguredValues(config, parts, review);
    if (!review.errors.empty() || !review.wrongPlaces.empty())
        return review;
    reviewInsideLauncher(parts, launcherFileName, review);
    if (!review.errors.empty())
        return review;
    reviewLengths(config, parts, entryNames, review);
    reviewBesideLauncher(config.unpackSpec, launcherFileName, entryNames, review);
    return review;
}

std::string versionTextProblem(const std::string &versionText)
{
    std::u16string units(versionText.begin(), versionText.end());
    uint64_t order = 0;
    if (versionText.empty() || versionTextOrder((const EntryNameUnit *)units.data(), units.size(), &order))
        return "";
    return "the version text '" + versionText + "' is not one to four numbers of at most 65535 separated by dots "
           "(such as 2.1.0.0), the form the version information holds";
}

void reportUnpackSpecReview(const UnpackSpecReview &review, bool refuse)
{
    for (const std::string &warning : review.warnings)
        printWarning(warning);
    for (const std::string &error : review.errors) {
        if (refuse)
            printError(error);
        else
            printWarning(error + ": every start of this launcher stops there");
    }
    for (const std::string &wrong : review.wrongPlaces)
        refuse ? printError(wrong) : printWarning(wrong);
    if (refuse && (!review.errors.empty() || !review.wrongPlaces.empty()))
        throw OnefileProblemsReported();
}

bool unpackSpecIsUniqueToOneStart(const LauncherConfig &config)
{
    // Each component of the path as the launcher makes it full: its text
    // (a placeholder the machine fills counts as a letter) and whether a
    // value of this start alone is in it.
    struct Component {
        std::string text;
        bool unique = false;
    };
    std::vector<Component> components(1);
    for (const SpecPart &part : specParts(config.unpackSpec)) {
        std::string what;
        const std::string *value = part.placeholder ? configuredValue(config, part.text, what) : nullptr;
        if (part.placeholder && !value) {
            components.back().unique = components.back().unique || listed(startValueNames, part.text);
            components.back().text += 'x';
            continue;
        }
        for (char c : value ? *value : part.text) {
            if (c == '\\' || c == '/')
                components.emplace_back();
            else
                components.back().text += c;
        }
    }
    // "." stays, ".." goes up; any other name of dots and spaces alone is
    // taken for "..", so that no reading of it can make starts share.
    std::vector<Component> kept;
    for (const Component &component : components) {
        if (component.text.empty() || component.text == ".")
            continue;
        if (component.text.find_first_not_of(". ") != std::string::npos)
            kept.push_back(component);
        else if (!kept.empty())
            kept.pop_back();
    }
    return std::any_of(kept.begin(), kept.end(), [](const Component &component) { return component.unique; });
}

std::string expandBuildTimePlaceholders(const std::string &spec, const LauncherConfig &config)
{
    std::string out;
    for (const SpecPart &part : specParts(spec)) {
        std::string upper = upperAscii(part.text);
        if (!part.placeholder)
            out += part.text;
        else if (upper == "COMPANY")
            out += config.companyName;
        else if (upper == "PRODUCT")
            out += config.productName;
        else if (upper == "VERSION" || upper == "FILE_VERSION" || upper == "PRODUCT_VERSION")
            out += config.versionText;
        else
            out += "{" + part.text + "}";
    }
    return out;
}

std::vector<std::string> reviewFixedArguments(const std::vector<std::string> &arguments)
{
    std::vector<std::string> warnings;
    for (const std::string &argument : arguments)
        for (const SpecPart &part : specParts(argument))
            if (part.placeholder && upperAscii(part.text) != "UNPACK_DIR" && listed(placeholderNames, part.text))
                warnings.push_back("--arg '" + argument + "': only {UNPACK_DIR} is replaced in a fixed argument; {" +
                                   part.text + "} reaches the application as written");
    return warnings;
}

std::vector<std::string> launcherOptionProblems(const LauncherConfig &config)
{
    std::vector<std::string> problems;
    if (!config.removeAfterExit || unpackSpecIsUniqueToOneStart(config))
        return problems;
    problems.push_back("--remove-after-exit needs an unpack spec unique to one start, with {PID}, {RANDOM} or "
                       "{TIME_US} (e.g. {TEMP}\\MyApp-{PID}), not " + config.unpackSpec +
                       (holdsAStartValue(config.unpackSpec)
                            ? ": a \"..\" after it goes back out of the directory that value makes unique"
                            : ""));
    return problems;
}

std::string progressWindowWarning(const LauncherConfig &config, bool console)
{
    if (!console || !config.progressWindow)
        return "";
    return "--progress-window: a console launcher shows no progress window; its console shows that the start goes "
           "on";
}

LauncherConfigReview reviewLauncherConfig(const LauncherConfig &config, std::optional<bool> console,
                                          const std::string &launcherFileName,
                                          const std::vector<std::u16string> *entryNames)
{
    LauncherConfigReview review;
    if (std::string version = versionTextProblem(config.versionText); !version.empty())
        review.problems.push_back(version);
    for (const std::string &problem : launcherOptionProblems(config))
        review.problems.push_back(problem);
    UnpackSpecReview place = reviewUnpackPlace(config, launcherFileName, entryNames);
    for (const std::vector<std::string> *found : {&place.errors, &place.wrongPlaces})
        review.problems.insert(review.problems.end(), found->begin(), found->end());
    review.warnings = place.warnings;
    for (const std::string &warning : reviewFixedArguments(config.fixedArguments))
        review.warnings.push_back(warning);
    if (console)
        if (std::string warning = progressWindowWarning(config, *console); !warning.empty())
            review.warnings.push_back(warning);
    return review;
}
