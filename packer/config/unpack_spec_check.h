// The unpack spec as the packer reads it, to catch at build time what would
// stop every start of the launcher.
//
// The grammar is the launcher's: literal text, {NAME} placeholders matched
// whole and ignoring ASCII case, a second "{" starting the name again, a
// placeholder still open at the end dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/payload_format.h"
#include "packer/link/launcher_config.h"

struct UnpackSpecReview {
    std::vector<std::string> errors;       // what makes every start fail
    std::vector<std::string> wrongPlaces;  // what unpacks elsewhere than the spec names
    std::vector<std::string> warnings;     // what expands, but likely not as meant
};

// The launcher's limits on the paths it makes, in UTF-16 units without the
// terminator: the expanded unpack directory, and that directory with a
// backslash and an entry's name.
constexpr size_t maxUnpackDirectoryUnits = unpackDirectoryCapacity - 1;
constexpr size_t maxTargetPathUnits = targetPathCapacity - 1;

// Reviews `spec` (UTF-8) alone. Errors: text that is not UTF-8, an unknown
// or empty placeholder, a "}" with no "{" before it, a spec that expands to
// nothing, a placeholder giving a full path ({TEMP}, {HOME}, {CACHE_DIR},
// {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}) anywhere but first. Warnings: a
// placeholder left open at the end; in a spec without errors, a start that is
// not a drive, a "\\" share or a full-path placeholder (it would unpack below
// whatever directory the launcher is started from). Never throws.
UnpackSpecReview reviewUnpackSpec(const std::string &spec);

// What the launcher will do with the spec of `config` when it is named
// `launcherFileName` and carries `entryNames` (nullptr: not known). Adds to
// reviewUnpackSpec's findings, once the spec itself has no error: a
// {COMPANY}, {PRODUCT} or {VERSION} whose text holds a character a path
// cannot; one whose text is empty (a wrong place: that part of the path goes
// missing); a directory or a file path that is longer than the
// launcher's limits whatever the machine (an error) or unless the machine's
// folders are short (a warning); a spec that unpacks beside the launcher
// while an entry has the launcher's own name. Never throws.
UnpackSpecReview reviewUnpackPlace(const LauncherConfig &config, const std::string &launcherFileName,
                                   const std::vector<std::u16string> *entryNames);

// What is wrong with a version text, or "" when it is one to four numbers of
// at most 65535 separated by dots, the form the version information holds
// (paths/version_order.h), or empty (no version: empty texts, and numbers
// 0.0.0.0).
std::string versionTextProblem(const std::string &versionText);

// Prints each warning as one "onefile: warning: " line (printWarning). Errors and
// wrong places end the command when `refuse` is set: each is printed as
// "onefile: error: " and OnefileProblemsReported ends the command with no line more;
// otherwise they are printed as warnings, errors saying that every start of
// the launcher will stop there.
void reportUnpackSpecReview(const UnpackSpecReview &review, bool refuse);

// Whether the spec of `config` gives every start a directory of its own,
// which --remove-after-exit needs: {PID}, {RANDOM} or {TIME_US} stands in a
// component of the path that is still there once the build-time texts are
// put in and "." and ".." are resolved as the launcher's full path resolves
// them (C:\x\{PID}\..\shared is C:\x\shared, shared by every start).
bool unpackSpecIsUniqueToOneStart(const LauncherConfig &config);

// `spec` with the placeholders whose values are fixed at build time
// ({COMPANY}, {PRODUCT}, {VERSION}, {FILE_VERSION}, {PRODUCT_VERSION})
// replaced by the texts of `config`; every other placeholder stays as
// written. Shows where a launcher will unpack.
std::string expandBuildTimePlaceholders(const std::string &spec, const LauncherConfig &config);

// A warning for each fixed argument that names a spec placeholder other
// than {UNPACK_DIR}: the launcher replaces only that one.
std::vector<std::string> reviewFixedArguments(const std::vector<std::string> &arguments);

// Options that do not go together, one line each: --remove-after-exit with
// a spec that more than one start may share (it would remove files that
// another start's application is using).
std::vector<std::string> launcherOptionProblems(const LauncherConfig &config);

// The warning for a progress window asked of a console launcher, which shows
// none; "" when there is nothing to say.
std::string progressWindowWarning(const LauncherConfig &config, bool console);

struct LauncherConfigReview {
    std::vector<std::string> problems;  // what `build` refuses
    std::vector<std::string> warnings;  // what it warns about
};

// The whole review of a launcher's configuration, the one `build`, `link`
// and `verify` give: the version text, the options that go together
// (launcherOptionProblems), the unpack place (reviewUnpackPlace: its errors
// and wrong places are problems), the fixed arguments and, when `console` is
// known, the progress window. `launcherFileName` and `entryNames` as for
// reviewUnpackPlace. Never throws.
LauncherConfigReview reviewLauncherConfig(const LauncherConfig &config, std::optional<bool> console,
                                          const std::string &launcherFileName,
                                          const std::vector<std::u16string> *entryNames);
