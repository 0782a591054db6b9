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

// The problems, one line each, with writing `outputs`: one that lies in
// `appDirectory` (when not empty) or is that directory (the output would
// replace one of the application's files, and the next build would pack it),
// one that is one of `inputs`, and two outputs that are one file. Links and
// ".." are resolved first, so that no spelling gets around it; existing
// files are also compared by identity (hard links). Never throws.
std::vector<std::string> outputPlaceProblems(const std::vector<GivenPath> &outputs,
                                             const std::vector<GivenPath> &inputs,
                                             const std::filesystem::path &appDirectory);
