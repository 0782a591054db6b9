// The configuration a launcher gets where `onefile` is given no other: the
// launch target's own version information, and an unpack directory of its
// own per user, product and version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packer/config/application_identity.h"
#include "packer/link/launcher_config.h"
#include "packer/link/link_step.h"
#include "packer/image/version_resource_reader.h"

// What the command line gave; nothing where an option was left out.
struct ConfigOptions {
    std::optional<std::string> unpackSpec, companyName, productName, versionText, fileDescription,
        legalCopyright;
    bool checkChosen = false;  // --check was given
    bool keepOlderVersions = false;  // --keep-older-versions
};

// The texts of a launcher's configuration and version information.
struct ChosenConfig {
    LauncherConfig config;
    std::string fileDescription, legalCopyright;
};

// Puts the chosen texts into `link` (the four configuration texts, the
// description and the copyright) with the removal of older versions that
// goes with the spec, leaving its other settings alone.
void takeChosenTexts(LinkRequest &link, const ChosenConfig &chosen);

// The version a launcher carries when neither an option nor the launch
// target gives one.
inline constexpr char fallbackVersionText[] = "1.0.0.0";

// Each text from its option, else from `target` (the launch target's version
// information, if it has any), else: product = `targetBaseName` (the launch
// target's file name without ".exe"), version 1.0.0.0, description = the
// product, company and copyright empty. Without --unpack-spec the spec is
// "{CACHE_DIR}\COMPANY\PRODUCT\APPLICATION\VERSION": the three texts as
// safe path components (defaultPathComponent), the company's level left out
// when it is empty, and APPLICATION the applicationFolderName of the
// chosen names with `application`; unless --keep-older-versions, its starts
// then remove older versions of the application (removeOlderVersions, with
// the identity and the version's order). With --unpack-spec the identity is
// the removedAfterExit one, which the link step writes only for a launcher
// with --remove-after-exit. Throws OnefileError when a text given as
// an option would have to change to name a folder there: the user chose it,
// so it is not altered.
ChosenConfig chooseConfig(const ConfigOptions &options, const std::optional<ExecutableVersion> &target,
                          const std::string &targetBaseName, const ApplicationParts &application);

// The default spec for the texts of `config`, `identity` and the launcher
// file name it was built as: "{CACHE_DIR}\COMPANY\PRODUCT\APPLICATION\VERSION"
// as chooseConfig writes it, each text made a safe path component.
std::string defaultUnpackSpecOf(const LauncherConfig &config, const std::string &identity,
                                const std::string &launcherFileName);

// What in `config` is not what chooseConfig derives from the rest of it,
// one line each, for a launcher whose starts remove older versions: an
// identity of zeros, or not the applicationIdentity of its company,
// product and `application` (the file name the launcher was built as, its
// launch target's entry name, its fixed arguments); a version order that is
// not versionOrder of its text; a spec that is not defaultUnpackSpecOf its
// texts, identity and file name (the flag goes with the default spec only).
// For one with --remove-after-exit: an identity that is not the
// removedAfterExit one of those names. Nothing for a launcher that removes
// nothing: the link step writes neither identity nor order there. Never
// throws.
std::vector<std::string> derivedConfigProblems(const LauncherConfig &config, const ApplicationParts &application);

// `text` made a name Windows keeps as it is for one folder: each character
// Windows refuses in a name (< > : " / \ | ? *, control characters) and the
// braces a path spec reserves become "_", leading spaces and trailing dots
// and spaces go, the rest is cut to 64 UTF-16 units (never inside a
// surrogate pair), and a device name (CON, NUL.txt, COM1...) gets a "_"
// appended; "" when nothing is left. Text that is not UTF-8 comes back as
// it is, for the link step to refuse.
std::string defaultPathComponent(const std::string &text);
