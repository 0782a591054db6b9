// The unpack spec as the packer reads it, to catch at build time what would
// stop every start of the launcher.
//
// The grammar is the launcher's: literal text, {NAME} placeholders matched
// whole and ignoring ASCII case, a second "{" starting the name again, a
// placeholder still open at the end dropped.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct UnpackSpecReview {
    std::vector<std::string> errors;    // what makes every expansion fail
    std::vector<std::string> warnings;  // what expands, but likely not as meant
};

// Reviews `spec` (UTF-8). Errors: an unknown or empty placeholder, a "}"
// with no "{" before it. Warnings: a placeholder left open at the end; in a
// spec without errors, a start that is not a drive, a "\\" share or a
// placeholder that gives a full path (it would unpack below whatever
// directory the launcher is started from). Never throws.
UnpackSpecReview reviewUnpackSpec(const std::string &spec);

// Prints each warning on `out` as one "onefile: warning: " line. Errors end
// the command when `refuse` is set: each is printed as "onefile: error: "
// and an OnefileError says that nothing was written; otherwise they are
// printed as warnings that every start of the launcher will stop there.
void reportUnpackSpecReview(const UnpackSpecReview &review, bool refuse, std::FILE *out);
