#include "packer/config/output_place.h"

#include <algorithm>
#include <cctype>

#include "packer/host/host_file.h"
#include "packer/app/name_check.h"
#include "packer/host/utf16.h"

namespace fs = std::filesystem;

namespace {

// The path with every link and "." or ".." that exists resolved; a path the
// system cannot resolve is taken as written, made absolute.
fs::path resolved(const fs::path &path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return path.lexically_normal();
    // The weak form accepts a path whose last parts do not exist yet, as is usual for an output
    // still to be written.
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// Windows compares names as its file system folds them; resolving a path
// does not give it the case of what is on disk.
bool sameName(const fs::path &a, const fs::path &b)
{
#ifdef _WIN32
    return foldedName(utf8ToUtf16(pathText(a)).value_or(u"")) == foldedName(utf8ToUtf16(pathText(b)).value_or(u""));
#else
    return a == b;
#endif
}

bool isWithin(const fs::path &inner, const fs::path &outer)
{
    // Whole components are compared, so "/app2/x" is not within "/app", while "/app" is within
    // itself. An empty outer path would contain everything, which is why the caller tests for that
    // first.
    auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end(), sameName);
    return mismatch.first == outer.end();
}

bool samePath(const fs::path &a, const fs::path &b)
{
    // With equal component counts, being within leaves no room for extra components, so the paths
    // match.
    return std::distance(a.begin(), a.end()) == std::distance(b.begin(), b.end()) && isWithin(a, b);
}

bool sameFile(const fs::path &a, const fs::path &b)
{
    return samePath(resolved(a), resolved(b)) || isSameFile(a, b);
}

// Textually, or as one of its directories is the application directory
// under another name (a short name, another drive letter or a share for
// it, a link the resolving did not see).
bool liesIn(const fs::path &output, const fs::path &app)
{
    fs::path inner = resolved(output);
    if (isWithin(inner, app))
        return true;
    for (fs::path up = inner.parent_path();; up = up.parent_path()) {
        if (isSameFile(up, app))
            return true;
        if (!up.has_relative_path())
            return false;
    }
}

std::string quoted(const GivenPath &given) { return given.option + " '" + pathText(given.path) + "'"; }

}  // namespace

std::vector<std::string> outputPlaceProblems(const std::vector<GivenPath> &outputs,
                                             const std::vector<GivenPath> &inputs, const fs::path &appDirectory)
{
    std::vector<std::string> problems;
    fs::path app = appDirectory.empty() ? fs::path() : resolved(appDirectory);
    for (size_t i = 0; i < outputs.size(); i++) {
        const GivenPath &output = outputs[i];
        if (isDeviceName(utf8ToUtf16(pathText(output.path.filename())).value_or(u""))) {
            problems.push_back(quoted(output) + " is " + entryNameVerdictPhrase(entryNameDeviceName) +
                               ": Windows opens the device, not a file by that name; choose another name");
            continue;
        }
        if (!app.empty() && liesIn(output.path, app)) {
            problems.push_back(quoted(output) + " lies in APP-DIR '" + pathText(appDirectory) +
                               "': it would replace the application's files and be packed by the next build; "
                               "write it elsewhere");
            continue;
        }
        for (const GivenPath &input : inputs)
            if (sameFile(output.path, input.path))
                problems.push_back(quoted(output) + " is the same file as " + quoted(input) +
                                   ", which it would replace");
        for (size_t j = 0; j < i; j++)
            if (sameFile(output.path, outputs[j].path))
                problems.push_back(quoted(output) + " is the same file as " + quoted(outputs[j]));
    }
    return problems;
}

std::string launcherNameWarning(const fs::path &launcher)
{
    std::string name = pathText(launcher.filename());
    std::string extension = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    if (extension == ".exe")
        return "";
    return "-o '" + pathText(launcher) + "' does not end in .exe: Windows starts the launcher only once it is "
           "renamed to end in .exe";
}
