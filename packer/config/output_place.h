// Where `onefile` may write: never into the application it packs, never over
// one of its own inputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A path given on the command line, with the option that gave it ("-o",
// "--icon", "PAYLOAD-FILE").
struct GivenPath {
    std::string option;
    std::filesystem::path path;
};

// The problems, one line each, with writing `outputs`: one named as a
// Windows device (CON.exe, NUL), which Windows would not hold as a file,
// one that lies in
// `appDirectory` (when not empty) or is that directory (the output would
// replace one of the application's files, and the next build would pack it),
// one that is one of `inputs`, and two outputs that are one file. Links and
// ".." are resolved first, so that no spelling gets around it; existing
// files are also compared by identity (hard links). Never throws.
std::vector<std::string> outputPlaceProblems(const std::vector<GivenPath> &outputs,
                                             const std::vector<GivenPath> &inputs,
                                             const std::filesystem::path &appDirectory);

// The warning for a launcher whose name does not end in ".exe" (any letter
// case), which Windows starts only once renamed; "" for one that does. A
// warning, not a refusal: a build may write a launcher under a name of its
// own and rename it after.
std::string launcherNameWarning(const std::filesystem::path &launcher);
