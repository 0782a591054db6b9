/*
 * Checks an unpack spec before it goes into a launcher. A single pass over the text collects
 * errors for placeholders that cannot be expanded and warnings for specs that work but may
 * surprise. Reporting is a separate step, where the caller chooses whether errors stop the build
 * or are only printed.
 */
#include "build/unpack_spec_check.h"

#include <algorithm>
#include <cctype>

#include "build/onefile_error.h"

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

// Only the searched name is upper-cased, so the tables must hold upper-case names; {temp} then
// matches TEMP.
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

// Whether the expansion starts with a full path: a drive, a share, or a
// placeholder whose value is one.
bool startsWithFullPath(const std::string &spec)
{
    // A drive letter alone is not enough: "C:data" is relative to the current directory of that
    // drive, so the backslash is required.
    if (spec.size() >= 3 && std::isalpha((unsigned char)spec[0]) && spec[1] == ':' && spec[2] == '\\')
        return true;
    if (spec.compare(0, 2, "\\\\") == 0)
        return true;
    size_t close = spec.find('}');
    if (spec.empty() || spec[0] != '{' || close == std::string::npos)
        return false;
    // Up to the first "}" nothing is literal: a later "{" starts the name again.
    size_t open = spec.rfind('{', close);
    // In "{a{TEMP}" the first "}" is at 7 and the last "{" before it at 2, so the name is the four
    // characters from 3, TEMP.
    return listed(fullPathNames, spec.substr(open + 1, close - open - 1));
}

}  // namespace

// Walks the spec with one flag, whether a placeholder is open, and the name gathered so far. It
// does not stop at the first error, so the user sees all of them at once. Text outside braces is
// not examined here.
UnpackSpecReview reviewUnpackSpec(const std::string &spec)
{
    UnpackSpecReview review;
    bool open = false;
    std::string name;
    for (char c : spec) {
        if (c == '{') {
            open = true;
            // A second "{" drops what was gathered and starts over, matching the rule in
            // startsWithFullPath.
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
    // Left out when there are errors, since a spec that cannot be expanded has no meaningful
    // start.
    if (review.errors.empty() && !startsWithFullPath(spec))
        review.warnings.push_back("the unpack spec does not start with a drive or a full-path placeholder such as "
                                  "{PROGRAM_DIR}: the launcher unpacks below the directory it is started from");
    return review;
}

// With refuse set, errors are printed as such and then end in an exception; otherwise they are
// downgraded to warnings and the call returns. Warnings alone never throw.
void reportUnpackSpecReview(const UnpackSpecReview &review, bool refuse, std::FILE *out)
{
    for (const std::string &warning : review.warnings)
        std::fprintf(out, "onefile: warning: %s\n", warning.c_str());
    for (const std::string &error : review.errors) {
        if (refuse)
            std::fprintf(out, "onefile: error: %s\n", error.c_str());
        else
            std::fprintf(out, "onefile: warning: %s: every start of this launcher stops there\n", error.c_str());
    }
    // Thrown after the loop, so every error has been printed before the exception leaves.
    if (refuse && !review.errors.empty())
        throw OnefileError("nothing was written: the unpack spec cannot be expanded at any start");
}
