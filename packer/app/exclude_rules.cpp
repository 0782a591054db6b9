/*
 * Turns each pattern text into a list of folded names and matches that list against the folded
 * names of a path. Matching has two levels: namesMatch steps through whole names and handles "**",
 * globMatches compares the units inside one name. The patterns keep the order they were given in,
 * because decidingPattern lets the last match win. excludes suits a walk that goes from the top
 * down and counts matches as it goes; excludedBy gets a complete path, so it tries the leading
 * directories itself.
 */
#include "packer/app/exclude_rules.h"

#include <algorithm>
#include <optional>

#include "packer/app/name_check.h"
#include "packer/host/utf16.h"

static const std::u16string anyDirectories = u"**";

// One name against one glob name, unit by unit; both folded.
static bool globMatches(const std::u16string &glob, size_t g, const std::u16string &name, size_t n);

// A set such as "[a-z_]" at glob[g]: whether it takes `unit`; `end` gets the
// unit after it. A "[" without its "]" is no set: nullopt.
static std::optional<bool> setTakes(const std::u16string &glob, size_t g, char16_t unit, size_t &end)
{
    size_t at = g + 1;
    bool negated = at < glob.size() && (glob[at] == u'!' || glob[at] == u'^');
    if (negated)
        at++;
    bool taken = false;
    // A "]" right after the opening one is a member, as in other globs.
    for (size_t first = at; at < glob.size() && (glob[at] != u']' || at == first); at++) {
        // A "-" makes a range only with a unit after it that is not the closing "]": "[a-z]" is a
        // range, while "[a-]" takes "a" and "-" themselves.
        if (at + 2 < glob.size() && glob[at + 1] == u'-' && glob[at + 2] != u']') {
            taken = taken || (glob[at] <= unit && unit <= glob[at + 2]);
            // Together with the loop's own step this passes the whole range, so its upper end is
            // not read again as a member.
            at += 2;
        } else {
            taken = taken || glob[at] == unit;
        }
    }
    if (at >= glob.size())
        return std::nullopt;
    end = at + 1;
    // Negation flips the result: "[!abc]" takes "d" because taken and negated differ.
    return taken != negated;
}

static bool globMatches(const std::u16string &glob, size_t g, const std::u16string &name, size_t n)
{
    while (g < glob.size()) {
        char16_t c = glob[g];
        if (c == u'*') {
            // A run of stars means the same as one; skipping it here saves a nested search for
            // each star.
            while (g < glob.size() && glob[g] == u'*')
                g++;
            // Tries each length the star can cover, from nothing to the rest of the name. For
            // "*.pdb" on "a.pdb" the empty length fails at "a", and a length of one leaves ".pdb"
            // to match.
            for (size_t rest = n; rest <= name.size(); rest++)
                if (globMatches(glob, g, name, rest))
                    return true;
            return false;
        }
        if (n >= name.size())
            return false;
        size_t end = g + 1;
        // A "[" that is never closed gives no set and leaves end at the next unit, so the test
        // below compares it as a plain character.
        std::optional<bool> set = c == u'[' ? setTakes(glob, g, name[n], end) : std::nullopt;
        if (set ? !*set : c != u'?' && c != name[n])
            return false;
        g = end;
        n++;
    }
    return n == name.size();
}

// The pattern's names against the path's from `p` and `n` on. A "**" at the
// end stands for one name or more ("test/**" is what test holds, not test).
static bool namesMatch(const std::vector<std::u16string> &pattern, size_t p, const std::vector<std::u16string> &path,
                       size_t n)
{
    if (p == pattern.size())
        return n == path.size();
    if (pattern[p] == anyDirectories) {
        if (p + 1 == pattern.size())
            return n < path.size();
        for (size_t rest = n; rest <= path.size(); rest++)
            if (namesMatch(pattern, p + 1, path, rest))
                return true;
        return false;
    }
    return n < path.size() && globMatches(pattern[p], 0, path[n], 0) && namesMatch(pattern, p + 1, path, n + 1);
}

static ExcludePattern readPattern(const std::string &text, std::string &problem)
{
    ExcludePattern pattern;
    pattern.text = text;
    std::string rest = text;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    pattern.negated = !rest.empty() && rest[0] == '!';
    if (pattern.negated)
        rest.erase(0, 1);
    pattern.directoryOnly = !rest.empty() && rest.back() == '/';
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // Asked after the trailing separators are gone and while a leading one is still there:
    // "build/" matches at any depth, "/build" only directly in APP-DIR.
    bool anchored = rest.find('/') != std::string::npos;
    std::optional<std::u16string> wide = utf8ToUtf16(rest);
    if (!wide) {
        problem = "--exclude '" + text + "': not valid UTF-8";
        return pattern;
    }
    if (!anchored)
        pattern.names.push_back(anyDirectories);
    bool named = false;
    // The last name has no separator after it, so end becomes the size and start goes one past it,
    // which ends the loop. An empty text runs through once and adds no name.
    for (size_t start = 0; start <= wide->size();) {
        size_t end = std::min(wide->find(u'/', start), wide->size());
        std::u16string name = foldedName(wide->substr(start, end - start));
        start = end + 1;
        if (name.empty() || name == u".")
            continue;
        named = true;
        // The "**" put in front of an unanchored pattern already covers this one. named is set
        // before the skip, so a lone "**" still counts as a pattern.
        if (name == anyDirectories && !pattern.names.empty() && pattern.names.back() == anyDirectories)
            continue;
        if (name == u"..") {
            problem = "--exclude '" + text + "': a pattern is a path inside APP-DIR, which '..' would leave";
            return pattern;
        }
        pattern.names.push_back(name);
    }
    // Reached by "", "!", "/" and ".". The list of names can't show this, since it may already
    // hold the "**" added above.
    if (!named)
        problem = "--exclude '" + text + "': an empty pattern matches no file";
    return pattern;
}

ExcludeRules::ExcludeRules(const std::vector<std::string> &patterns, std::vector<std::string> &problems)
{
    for (const std::string &text : patterns) {
        std::string problem;
        ExcludePattern pattern = readPattern(text, problem);
        // A refused pattern is left out and the loop goes on, so one run reports the problems of
        // the whole list.
        if (!problem.empty())
            problems.push_back(problem);
        else
            patterns_.push_back(pattern);
    }
}

static std::vector<std::u16string> foldedPath(const std::vector<std::u16string> &path)
{
    std::vector<std::u16string> folded;
    for (const std::u16string &name : path)
        folded.push_back(foldedName(name));
    return folded;
}

static bool patternMatches(const ExcludePattern &pattern, const std::vector<std::u16string> &folded, bool directory)
{
    return (directory || !pattern.directoryOnly) && namesMatch(pattern.names, 0, folded, 0);
}

const ExcludePattern *ExcludeRules::decidingPattern(const std::vector<std::u16string> &folded, bool directory) const
{
    // With "*.log" followed by "!keep.log", keep.log meets the negated pattern first and stays in,
    // while a.log falls through to "*.log". nullptr therefore means either no match or an
    // exclusion taken back.
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern)
        if (patternMatches(*pattern, folded, directory))
            return pattern->negated ? nullptr : &*pattern;
    return nullptr;
}

bool ExcludeRules::excludes(const std::vector<std::u16string> &path, bool directory)
{
    std::vector<std::u16string> folded = foldedPath(path);
    // Counts patterns that a later one overrules too, so matches tells whether a pattern met
    // anything, not whether it decided.
    for (ExcludePattern &pattern : patterns_)
        if (patternMatches(pattern, folded, directory))
            pattern.matches++;
    return decidingPattern(folded, directory) != nullptr;
}

const ExcludePattern *ExcludeRules::excludedBy(const std::vector<std::u16string> &path, bool directory) const
{
    std::vector<std::u16string> folded = foldedPath(path);
    // Shorter heads come first and count as directories. For build\app.exe and the pattern
    // "build/", the head "build" already decides, and a later "!app.exe" can't bring the file
    // back, just as the walk would never have entered build.
    for (size_t names = 1; names <= folded.size(); names++) {
        std::vector<std::u16string> head(folded.begin(), folded.begin() + (ptrdiff_t)names);
        if (const ExcludePattern *pattern = decidingPattern(head, names < folded.size() || directory))
            return pattern;
    }
    return nullptr;
}
