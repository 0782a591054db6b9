// What makes launchers one application, for the default unpack directory.
//
// Launchers of one application share a folder, with a directory per version
// inside it; launchers of different applications never share one. Many
// applications ship one runtime (node.exe, python.exe, an unbranded
// Electron) whose version information names the runtime, not the
// application, so those names alone do not tell applications apart. An
// application is therefore what its launcher is called and how it starts:
// the launcher's company and product, its own file name, the launch
// target's name in the payload and the fixed arguments. Its version, its
// contents and every other setting are not part of it: a new version of an
// application stays in its folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a launcher starts, beside its company and product names.
struct ApplicationParts {
    std::string launcherFileName;  // the output's file name, UTF-8 ("tsc.exe")
    std::string launchEntry;       // the launch target's name in the payload, UTF-8
    std::vector<std::string> fixedArguments;
};

// The application's identity: 16 bytes, the 128-bit XXH3 of the names and
// parts above, the file names folded as Windows compares them (so
// "Tool.EXE" and "tool.exe" are one application) and the other texts as
// given. Text that is not UTF-8 takes part byte for byte.
// How a launcher's starts treat the directories its application's other
// starts left. Each kind is an application of its own: a launcher that
// keeps older versions never shares a folder with one whose starts remove
// them, and a record of a start that unpacks for itself alone
// (--remove-after-exit) is never taken for an older version's.
enum class ApplicationKind { removesOlderVersions, keepsOlderVersions, removedAfterExit };
std::string applicationIdentity(const std::string &companyName, const std::string &productName,
                                const ApplicationParts &parts, ApplicationKind kind);

// The version's place among the application's versions, as the launcher
// reads it too (paths/version_order.h); 0 for a text that is not one to
// four numbers of at most 65535.
uint64_t versionOrder(const std::string &versionText);

// The folder of the application inside its product's folder: the
// launcher's file name without ".exe", made safe for a folder, a "-" and
// the first 8 hex digits of `identity`; the digits alone where no name is
// left.
std::string applicationFolderName(const std::string &launcherFileName, const std::string &identity);
