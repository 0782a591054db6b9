// Which files of the application directory stay out of the payload: the
// `--exclude` patterns, read the way a .gitignore file is read.
//
// A pattern is a glob on the path inside APP-DIR: `*` matches any text
// within one name, `?` one character, `[abc]`, `[a-z]` and `[!abc]` one of
// (or none of) a set; `**` as a whole name matches any number of
// directories (`**/test`, `test/**`, `a/**/b`). A pattern without a
// separator but at its end matches a name at any depth (`*.pdb`); one with a
// separator at its start or in it is matched from APP-DIR (`/build`,
// `docs/*.md`). A trailing separator matches directories only. `/` and `\`
// are both separators (no Windows name holds a glob character, so nothing
// needs escaping). A leading `!` takes back an exclusion of an earlier
// pattern; the last pattern that matches a path decides. An excluded
// directory is not walked, so nothing below it can be taken back. Names
// match whatever their letter case, as Windows finds files, with the same
// folding as the launcher's names.
#pragma once

#include <string>
#include <vector>

struct ExcludePattern {
    std::string text;                    // as given, for messages
    bool negated = false;                // "!": takes an exclusion back
    bool directoryOnly = false;          // a trailing separator
    std::vector<std::u16string> names;   // folded; "**" for any number of directories
    size_t matches = 0;                  // paths of the walk it matched
};

class ExcludeRules {
public:
    // Reads the patterns in order; every pattern that cannot be one (empty,
    // or with a ".." that would leave APP-DIR) is a line in `problems`.
    ExcludeRules(const std::vector<std::string> &patterns, std::vector<std::string> &problems);

    // Whether the path (its names below APP-DIR, in order, as the file system
    // gives them) stays out of the payload. Counts a match on every pattern
    // that matches it.
    bool excludes(const std::vector<std::u16string> &path, bool directory);

    // The pattern that keeps the path out, itself or through one of its
    // directories, or nullptr when none does. Counts nothing.
    const ExcludePattern *excludedBy(const std::vector<std::u16string> &path, bool directory) const;

    const std::vector<ExcludePattern> &patterns() const { return patterns_; }

private:
    const ExcludePattern *decidingPattern(const std::vector<std::u16string> &folded, bool directory) const;
    std::vector<ExcludePattern> patterns_;
};
