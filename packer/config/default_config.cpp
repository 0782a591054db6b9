#include "packer/config/default_config.h"

#include <algorithm>
#include <cstdio>

#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "paths/entry_name.h"

namespace {

constexpr size_t maxDefaultComponentUnits = 64;

bool refusedInName(char32_t code)
{
    return isControlCharacter(code) || std::u16string_view(u"<>:\"/\\|?*{}").find((char16_t)code) != std::u16string_view::npos;
}

// The next character of `units` from `at`, a surrogate pair as one; `at`
// moves past it.
char32_t nextCharacter(const std::u16string &units, size_t &at)
{
    char32_t unit = units[at++];
    if (unit >= 0xD800 && unit <= 0xDBFF && at < units.size() && units[at] >= 0xDC00 && units[at] <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (units[at++] - 0xDC00);
    return unit;
}

// Characters that cannot stand in a name become "_"; those that show
// nothing but change how the name reads go, so the folder reads as it is.
std::u16string withoutRefusedCharacters(const std::u16string &units)
{
    std::u16string kept;
    for (size_t at = 0; at < units.size();) {
        size_t start = at;
        char32_t code = nextCharacter(units, at);
        if (refusedInName(code))
            kept += u'_';
        else if (!isHiddenFormatCharacter(code))
            kept.append(units, start, at - start);
    }
    return kept;
}

void trimTrailingDotsAndSpaces(std::u16string &units)
{
    while (!units.empty() && (units.back() == u'.' || units.back() == u' '))
        units.pop_back();
}

void cutToLimit(std::u16string &units)
{
    if (units.size() > maxDefaultComponentUnits) {
        size_t keep = maxDefaultComponentUnits;
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
            keep--;
        units.resize(keep);
    }
    trimTrailingDotsAndSpaces(units);
}

// Windows takes the name for a device by its stem, the part before the
// first dot without the spaces that end it ("AUX .txt" is AUX): the "_" goes
// at the stem's end, so "Con.Net" becomes "Con_.Net" and "AUX .txt" "AUX_ .txt".
void mendDeviceName(std::u16string &units)
{
    if (units.empty() ||
        entryComponentVerdict((const EntryNameUnit *)units.data(), units.size()) != entryNameDeviceName)
        return;
    size_t stem = std::min(units.find(u'.'), units.size());
    while (stem > 0 && units[stem - 1] == u' ')
        stem--;
    units.insert(stem, 1, u'_');
}

// The option's text when it names a folder as it is; throws otherwise.
std::string checkedComponent(const std::string &text, const char *option)
{
    std::string safe = defaultPathComponent(text);
    if (safe != text)
        throw OnefileError(std::string(option) + " '" + text +
                           "' cannot name a folder of the default unpack directory" +
                           (safe.empty() ? "" : " (it would have to be '" + safe + "')") +
                           ": choose another or give --unpack-spec");
    return text;
}

// A path level from an option (checked) or from the target (made safe),
// judged by the rule the launcher writes every name by: a folder it could
// not make would fail every start.
std::string pathLevel(const std::optional<std::string> &option, const std::string &chosen, const char *name)
{
    std::string level = option ? checkedComponent(*option, name) : defaultPathComponent(chosen);
    std::optional<std::u16string> units = utf8ToUtf16(level);
    std::string problem = units ? componentProblem(*units) : "a name that is not valid UTF-8";
    if (!level.empty() && !problem.empty())
        throw OnefileError("the folder name '" + level + "' for " + name + " of the default unpack directory is " +
                           problem + ": give " + name + " or --unpack-spec");
    return level;
}

std::string defaultUnpackSpec(const ConfigOptions &options, LauncherConfig &config,
                              const ApplicationParts &application)
{
    std::string company = pathLevel(options.companyName, config.companyName, "--company");
    std::string product = pathLevel(options.productName, config.productName, "--product");
    std::string version = pathLevel(options.versionText, config.versionText, "--version");
    if (product.empty())
        throw OnefileError("the product name '" + config.productName +
                           "' leaves no folder name for the default unpack directory: give --product or "
                           "--unpack-spec");
    if (version.empty())
        throw OnefileError("an empty version leaves no folder name for the default unpack directory: give "
                           "--version or --unpack-spec");
    std::string identity =
        applicationIdentity(config.companyName, config.productName, application,
                            options.keepOlderVersions ? ApplicationKind::keepsOlderVersions
                                                      : ApplicationKind::removesOlderVersions);
    config.removeOlderVersions = !options.keepOlderVersions;
    config.keepsOlderVersions = options.keepOlderVersions;
    config.applicationIdentity = identity;
    config.versionOrder = versionOrder(config.versionText);
    return defaultUnpackSpecOf(config, identity, application.launcherFileName);
}

std::string orderText(uint64_t order)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%llu.%llu.%llu", (unsigned long long)(order >> 48),
                  (unsigned long long)(order >> 32 & 0xFFFF), (unsigned long long)(order >> 16 & 0xFFFF),
                  (unsigned long long)(order & 0xFFFF));
    return text;
}

const std::string &firstNonEmpty(const std::string &a, const std::string &b)
{
    return a.empty() ? b : a;
}

}  // namespace

std::string defaultPathComponent(const std::string &text)
{
    std::optional<std::u16string> wide = utf8ToUtf16(text);
    if (!wide)
        return text;
    std::u16string units = withoutRefusedCharacters(*wide);
    units.erase(0, std::min(units.find_first_not_of(u' '), units.size()));
    trimTrailingDotsAndSpaces(units);
    cutToLimit(units);
    mendDeviceName(units);
    // The mend may pass the limit; a cut then leaves the stem's "_".
    cutToLimit(units);
    return utf16ToUtf8(units);
}

std::string defaultUnpackSpecOf(const LauncherConfig &config, const std::string &identity,
                                const std::string &launcherFileName)
{
    std::string company = defaultPathComponent(config.companyName);
    return "{CACHE_DIR}\\" + (company.empty() ? "" : company + "\\") + defaultPathComponent(config.productName) +
           "\\" + applicationFolderName(launcherFileName, identity) + "\\" + defaultPathComponent(config.versionText);
}

namespace {

// A launcher that keeps older versions names the application and version
// of its default spec, which its starts claim their directory for.
void keptVersionsProblems(const LauncherConfig &config, const ApplicationParts &application,
                          std::vector<std::string> &problems)
{
    const std::string &identity = config.applicationIdentity;
    if (identity != applicationIdentity(config.companyName, config.productName, application,
                                        ApplicationKind::keepsOlderVersions))
        problems.push_back("the application's identity in the configuration is not the one its company, product, "
                           "file name, launch target and fixed arguments give: its starts would claim another "
                           "application's directory for their own");
    if (uint64_t order = versionOrder(config.versionText); order != config.versionOrder)
        problems.push_back("the version's order in the configuration is " + orderText(config.versionOrder) +
                           ", where its version text gives " + orderText(order));
    if (std::string spec = defaultUnpackSpecOf(config, identity, application.launcherFileName);
        config.unpackSpec != spec)
        problems.push_back("the launcher names its application, but its unpack spec is not the default one for it "
                           "('" + spec + "')");
}

}  // namespace

std::vector<std::string> derivedConfigProblems(const LauncherConfig &config, const ApplicationParts &application)
{
    std::vector<std::string> problems;
    const std::string &identity = config.applicationIdentity;
    if (config.removeAfterExit && !config.removeOlderVersions) {
        // A later start removes a killed one's directory only where its
        // record names this identity, written by such a start alone.
        if (identity != applicationIdentity(config.companyName, config.productName, application,
                                            ApplicationKind::removedAfterExit))
            problems.push_back("the application's identity in the configuration is not the one its company, "
                               "product, file name, launch target and fixed arguments give: its starts would take "
                               "another application's leftover directories for their own");
        return problems;
    }
    bool named = identity.find_first_not_of('\0') != std::string::npos;
    if (!config.removeOlderVersions) {
        // Without a flag only a launcher that keeps older versions names
        // its application, for its starts' claim of the default spec's
        // directory; a custom spec, or a launcher of before the claim,
        // names none.
        if (named)
            keptVersionsProblems(config, application, problems);
        return problems;
    }
    // The link step writes an identity exactly when older versions go; one
    // of zeros would take every other such launcher's versions for its own.
    if (!named)
        problems.push_back("the launcher removes older versions of its application, but its configuration "
                           "names no application");
    else if (identity != applicationIdentity(config.companyName, config.productName, application,
                                             ApplicationKind::removesOlderVersions))
        problems.push_back("the application's identity in the configuration is not the one its company, product, "
                           "file name, launch target and fixed arguments give: its starts would take another "
                           "application's versions for its own");
    if (uint64_t order = versionOrder(config.versionText); order != config.versionOrder)
        problems.push_back("the version's order in the configuration is " + orderText(config.versionOrder) +
                           ", where its version text gives " + orderText(order) +
                           ": its starts would take newer versions for older ones");
    if (std::string spec = defaultUnpackSpecOf(config, identity, application.launcherFileName);
        config.unpackSpec != spec)
        problems.push_back("the launcher removes older versions of its application, but its unpack spec is not the "
                           "default one for it ('" + spec + "'): its starts would remove what lies beside another "
                           "directory");
    return problems;
}

ChosenConfig chooseConfig(const ConfigOptions &options, const std::optional<ExecutableVersion> &target,
                          const std::string &targetBaseName, const ApplicationParts &application)
{
    ExecutableVersion own = target.value_or(ExecutableVersion{});
    ChosenConfig chosen;
    LauncherConfig &config = chosen.config;
    config.companyName = options.companyName.value_or(own.companyName);
    config.productName = options.productName.value_or(firstNonEmpty(own.productName, targetBaseName));
    config.versionText = options.versionText.value_or(firstNonEmpty(own.versionText, fallbackVersionText));
    chosen.fileDescription = options.fileDescription.value_or(firstNonEmpty(own.fileDescription, config.productName));
    chosen.legalCopyright = options.legalCopyright.value_or(own.legalCopyright);
    if (options.unpackSpec && options.keepOlderVersions)
        throw OnefileError("--keep-older-versions goes with the default unpack directory only: a launcher with "
                           "--unpack-spec never removes anything");
    if (options.unpackSpec)
        config.applicationIdentity = applicationIdentity(config.companyName, config.productName, application,
                                                         ApplicationKind::removedAfterExit);
    config.unpackSpec = options.unpackSpec ? *options.unpackSpec : defaultUnpackSpec(options, config, application);
    return chosen;
}

void takeChosenTexts(LinkRequest &link, const ChosenConfig &chosen)
{
    link.config.unpackSpec = chosen.config.unpackSpec;
    link.config.companyName = chosen.config.companyName;
    link.config.productName = chosen.config.productName;
    link.config.versionText = chosen.config.versionText;
    link.config.removeOlderVersions = chosen.config.removeOlderVersions;
    link.config.keepsOlderVersions = chosen.config.keepsOlderVersions;
    link.config.applicationIdentity = chosen.config.applicationIdentity;
    link.config.versionOrder = chosen.config.versionOrder;
    link.fileDescription = chosen.fileDescription;
    link.legalCopyright = chosen.legalCopyright;
}
