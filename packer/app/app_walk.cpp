#include "packer/app/app_walk.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/image/pe_sections.h"
#include "packer/host/utf16.h"
#include "packer/host/host_file.h"

namespace fs = std::filesystem;

// The entry name of a relative path, or the problem that keeps it out.
static std::optional<std::u16string> entryNameOf(const fs::path &relative, std::string &problem)
{
    std::u16string name;
    for (const fs::path &component : relative) {
        std::optional<std::u16string> wide = utf8ToUtf16(pathText(component));
        if (!wide) {
            problem = "a name that is not valid UTF-8";
            return std::nullopt;
        }
        // Checked before the join: a backslash inside a file name would
        // otherwise pass for a separator.
        problem = componentProblem(*wide);
        if (!problem.empty())
            return std::nullopt;
        if (!name.empty())
            name += u'\\';
        name += *wide;
    }
    problem = entryNameProblem(name);
    if (!problem.empty())
        return std::nullopt;
    return name;
}

static std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

// Whether `inner` is `outer` or lies below it; both canonical.
static bool isWithin(const fs::path &inner, const fs::path &outer)
{
    auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return mismatch.first == outer.end();
}

// Links are followed where they stay inside the application directory: a
// link out of it would pack files the directory does not hold, and a link to
// a directory that holds it would be walked for ever. `relative` is the
// link's path below `root` as the walk reached it (through other links,
// perhaps). Returns the problem, or "" for a link that can be followed.
static std::string linkProblem(const fs::path &root, const fs::path &relative)
{
    std::error_code error;
    fs::path target = resolvedPath(root / relative, error);
    if (error)
        return "a link to nothing";
    // Packing it would take in files the application does not hold (a
    // secret, a home directory): the user names the target.
    if (!isWithin(target, root))
        return "a link to " + pathText(target) + ", outside APP-DIR";
    if (fileKind(target) != FileKind::directory)
        return "";
    fs::path walked = root;
    for (const fs::path &component : relative.parent_path()) {
        walked /= component;
        if (isWithin(resolvedPath(walked, error), target))
            return "a link to a directory that holds it";
    }
    if (isWithin(root, target))
        return "a link to a directory that holds it";
    return "";
}

// The names of a relative path as the file system gives them; a name that
// is not UTF-8 stays as it is, unmatched by any pattern.
static std::vector<std::u16string> pathNames(const fs::path &relative)
{
    std::vector<std::u16string> names;
    for (const fs::path &component : relative)
        names.push_back(utf8ToUtf16(pathText(component)).value_or(u""));
    return names;
}

// One name met by the walk: an excluded one is passed by, directories are
// walked into (links to them too, where linkProblem allows), regular files
// become entries.
static void takeName(const fs::path &root, const fs::path &path, const fs::path &relative, ExcludeRules &rules,
                     AppWalk &walk, std::vector<std::pair<fs::path, fs::path>> &pending)
{
    std::string displayName = relative.generic_u8string();
    uint64_t size = 0;
    FileKind kind = fileKind(path, &size);
    if (!rules.patterns().empty() && rules.excludes(pathNames(relative), kind == FileKind::directory))
        return;
    std::string problem = isLink(path) ? linkProblem(root, relative) : "";
    if (problem.empty() && kind == FileKind::directory) {
        walk.directories.push_back(path);
        pending.emplace_back(path, relative);
        return;
    }
    if (problem.empty() && kind != FileKind::regular)
        problem = "it is not a regular file (a fifo, socket or device cannot be packed)";
    AppFile file;
    file.source = path;
    file.displayName = displayName;
    file.size = size;
    std::optional<std::u16string> name = problem.empty() ? entryNameOf(relative, problem) : std::nullopt;
    if (!name) {
        walk.problems.push_back("cannot pack " + inQuotes(displayName) + ": " + problem);
        return;
    }
    file.name = *name;
    walk.files.push_back(std::move(file));
}

static void collectFiles(const fs::path &appDirectory, ExcludeRules &rules, AppWalk &walk)
{
    std::error_code error;
    fs::path root = resolvedPath(appDirectory, error);
    if (error)
        throw OnefileError("cannot list " + pathText(appDirectory) + ": " + error.message());
    // Every call goes through the long form: an application's tree may hold
    // paths of any length, which the launcher writes in that form too.
    std::vector<std::pair<fs::path, fs::path>> pending = {{longFilePath(appDirectory), fs::path()}};
    while (!pending.empty()) {
        auto [directory, relative] = pending.back();
        pending.pop_back();
        std::vector<fs::path> names = listDirectory(directory, error);
        if (error)
            throw OnefileError("cannot list " + pathText(directory) + ": " + error.message());
        if (names.empty() && !relative.empty())
            walk.emptyDirectories.push_back(relative.generic_u8string());
        for (const fs::path &path : names)
            takeName(root, path, relative / path.filename(), rules, walk, pending);
    }
}

// Windows ignores case in names: two files that fold alike, or a file whose
// name folds like a directory of another file, would land on one path.
static void reportCaseCollisions(AppWalk &walk)
{
    EntryNameSet names;
    std::set<const AppFile *> shadowed;  // each file under a directory's name is reported once
    for (const AppFile &file : walk.files) {
        std::optional<EntryNameSet::Clash> clash = names.add(file.name);
        if (!clash)
            continue;
        const AppFile &other = walk.files[clash->other];
        if (clash->kind == EntryNameSet::ClashKind::sameFile)
            walk.problems.push_back("cannot pack " + inQuotes(file.displayName) + ": its name differs from " +
                                    inQuotes(other.displayName) + " only in case");
        else {
            bool fileFirst = clash->kind == EntryNameSet::ClashKind::folderOverFile;
            const AppFile &plain = fileFirst ? other : file, &inside = fileFirst ? file : other;
            if (shadowed.insert(&plain).second)
                walk.problems.push_back("cannot pack " + inQuotes(plain.displayName) +
                                    ": its name differs only in case from a directory holding " +
                                    inQuotes(inside.displayName));
        }
    }
}

// "./bin//app.exe" and "bin\app.exe" both name bin\app.exe; ".." and
// absolute paths would leave the directory.
static std::optional<std::u16string> launchNameOf(const std::string &launchTarget, std::string &problem)
{
    std::string text = launchTarget;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text[0] == '/' || text.find(':') != std::string::npos) {
        problem = "it must be a path relative to APP-DIR";
        return std::nullopt;
    }
    fs::path relative;
    for (const fs::path &component : pathFromUtf8(text)) {
        if (component == "..") {
            problem = "it leaves APP-DIR";
            return std::nullopt;
        }
        if (component != "." && !component.empty())
            relative /= component;
    }
    if (relative.empty()) {
        problem = "it names APP-DIR itself";
        return std::nullopt;
    }
    std::optional<std::u16string> name = entryNameOf(relative, problem);
    if (!name)
        problem = "its name holds " + problem;
    return name;
}

// Windows finds a file whatever the letter case of the name it is given, and
// the launcher runs on Windows: the launch target matches the same way on
// every build machine. Names that differ only in case are refused, so at
// most one file matches.
static bool namesTheFile(const std::u16string &given, const std::u16string &name)
{
    return foldedName(given) == foldedName(name);
}

static std::vector<std::u16string> entryNameParts(const std::u16string &name)
{
    std::vector<std::u16string> parts(1);
    for (char16_t unit : name) {
        if (unit == u'\\')
            parts.emplace_back();
        else
            parts.back().push_back(unit);
    }
    return parts;
}

static void putLaunchTargetFirst(const std::string &launchTarget, const LaunchTargetRule &rule, const ExcludeRules &rules,
                                 AppWalk &walk)
{
    std::string problem;
    std::optional<std::u16string> name = launchNameOf(launchTarget, problem);
    auto target = walk.files.end();
    if (name)
        target = std::find_if(walk.files.begin(), walk.files.end(),
                              [&](const AppFile &file) { return namesTheFile(*name, file.name); });
    const ExcludePattern *excluded = nullptr;
    if (name && target == walk.files.end())
        excluded = rules.excludedBy(entryNameParts(*name), false);
    if (excluded)
        problem = "--exclude '" + excluded->text + "' leaves it out";
    else if (name && target == walk.files.end())
        problem = "it is not a regular file in APP-DIR";
    else if (name)
        problem = launchTargetProblem(target->name, readImageHeaders(target->source), target->size, rule);
    if (!problem.empty()) {
        walk.problems.push_back("cannot launch " + inQuotes(launchTarget) + ": " + problem);
        return;
    }
    std::rotate(walk.files.begin(), target, target + 1);
}

AppWalk walkApplication(const fs::path &appDirectory, const std::string &launchTarget, const LaunchTargetRule &rule,
                        const std::vector<std::string> &excludes)
{
    // Through the host's own file calls, which read every spelling the walk reads.
    FileKind kind = fileKind(appDirectory);
    if (kind != FileKind::directory)
        throw OnefileError(kind != FileKind::missing
                               ? pathText(appDirectory) + " is a file, not a directory: APP-DIR is the directory "
                                                          "that holds the application"
                               : "application directory not found: " + pathText(appDirectory));
    AppWalk walk;
    ExcludeRules rules(excludes, walk.problems);
    walk.directories.push_back(appDirectory);
    collectFiles(appDirectory, rules, walk);
    walk.excludes = rules.patterns();
    std::sort(walk.files.begin(), walk.files.end(),
              [](const AppFile &a, const AppFile &b) { return a.name < b.name; });
    std::sort(walk.problems.begin(), walk.problems.end());
    std::sort(walk.emptyDirectories.begin(), walk.emptyDirectories.end());
    std::sort(walk.directories.begin(), walk.directories.end());
    reportCaseCollisions(walk);
    putLaunchTargetFirst(launchTarget, rule, rules, walk);
    return walk;
}

void checksumAppFiles(std::vector<AppFile> &files)
{
    std::vector<char> buffer(1 << 20);
    for (AppFile &file : files) {
        std::ifstream in(file.source, std::ios::binary);
        uLong crc = crc32(0, nullptr, 0);
        uint64_t total = 0;
        while (in) {
            in.read(buffer.data(), (std::streamsize)buffer.size());
            std::streamsize got = in.gcount();
            crc = crc32(crc, (const Bytef *)buffer.data(), (uInt)got);
            total += (uint64_t)got;
        }
        if (in.bad() || !in.eof())
            throw OnefileError("cannot read " + pathText(file.source));
        if (total != file.size)
            throw OnefileError(pathText(file.source) + " changed while it was packed");
        file.crc = (uint32_t)crc;
    }
}
