// `onefile verify`: a launcher's payload and configuration checked
// completely.
#pragma once

#include <filesystem>
#include <string>
#include <vector>


#include "packer/readback/payload_judgement.h"

struct LauncherVerdict {
    std::vector<std::string> problems;  // none: the launcher is sound
    std::vector<std::string> warnings;  // what `build` would warn about
    bool indexed = false;               // its payload starts with an index
    std::vector<JudgedFrame> frames;    // the payload's frames, as its judgement gives them
};

// Every problem of the launcher at `exe`, one line each, in the order found:
// the judgement of its payload (payload_judgement.h); a
// configuration that `build` refuses (its warnings are warnings here); any
// byte outside the payload that the link step would not have written
// (checkLauncherImage). Never throws for a damaged launcher: that is a
// problem like the others; throws OnefileError when `exe` is a directory or
// cannot be read.
LauncherVerdict verifyLauncher(const std::filesystem::path &exe);

// The same for the bytes of a launcher whose path is `exe` (its name is the
// launcher's name in the review); never throws. `entryNames`, when given,
// gets the names of the entries read, in payload order.
LauncherVerdict verifyLauncherImage(std::string image, const std::filesystem::path &exe,
                                    std::vector<std::u16string> *entryNames = nullptr);
