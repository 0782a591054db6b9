#include "packer/config/default_config.h"

#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "paths/entry_name.h"

namespace {

constexpr size_t maxDefaultComponentUnits = 64;

bool refusedInName(char16_t unit)
{
    return unit < 0x20 || unit == 0x7F || std::u16string_view(u"<>:\"/\\|?*{}").find(unit) != std::u16string_view::npos;
}

void trimTrailingDotsAndSpaces(std::u16string &units)
{
    while (!units.empty() && (units.back() == u'.' || units.back() == u' '))
        units.pop_back();
}

void cutToLimit(std::u16string &units)
{
    if (units.size() <= maxDefaultComponentUnits)
        return;
    size_t keep = maxDefaultComponentUnits;
    if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
        keep--;
    units.resize(keep);
}

bool isDeviceName(const std::u16string &units)
{
    return entryComponentVerdict((const EntryNameUnit *)units.data(), units.size()) == entryNameDeviceName;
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

// A path level from an option (checked) or from the target (made safe).
std::string pathLevel(const std::optional<std::string> &option, const std::string &chosen, const char *name)
{
    return option ? checkedComponent(*option, name) : defaultPathComponent(chosen);
}

std::string defaultUnpackSpec(const ConfigOptions &options, const LauncherConfig &config,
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
    std::string identity = applicationIdentity(config.companyName, config.productName, application);
    return "{CACHE_DIR}\\" + (company.empty() ? "" : company + "\\") + product + "\\" +
           applicationFolderName(application.launcherFileName, identity) + "\\" + version;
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
    std::u16string units;
    for (char16_t unit : *wide)
        units += refusedInName(unit) ? u'_' : unit;
    units.erase(0, units.find_first_not_of(u' ') == std::u16string::npos ? units.size()
                                                                            : units.find_first_not_of(u' '));
    trimTrailingDotsAndSpaces(units);
    cutToLimit(units);
    trimTrailingDotsAndSpaces(units);
    if (!units.empty() && isDeviceName(units))
        units += u'_';
    return utf16ToUtf8(units);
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
    config.unpackSpec = options.unpackSpec ? *options.unpackSpec : defaultUnpackSpec(options, config, application);
    return chosen;
}

void takeChosenTexts(LinkRequest &link, const ChosenConfig &chosen)
{
    link.config.unpackSpec = chosen.config.unpackSpec;
    link.config.companyName = chosen.config.companyName;
    link.config.productName = chosen.config.productName;
    link.config.versionText = chosen.config.versionText;
    link.fileDescription = chosen.fileDescription;
    link.legalCopyright = chosen.legalCopyright;
}
