// `onefile build --exclude`: what the patterns leave out of the payload, read
// as .gitignore users expect, and what `list` then shows was packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// An application as it comes out of a build: debug files beside the
// program and in a folder, tests at two depths, a folder that shares a
// name with a file elsewhere, and names in other letter cases.
fs::path debugBuildApplication(const fs::path &dir)
{
    fs::path app = dir / "app";
    fs::create_directories(app);
    fs::copy_file(probeExe(), app / "app.exe");
    for (const char *name : {"app.pdb", "lib/core.dll", "lib/core.PDB", "lib/test/unit.txt", "test/top.txt",
                             "docs/readme.md", "docs/api/index.md", "logs/build.log", "data/logs", "data/a1.bin",
                             "data/b2.bin", "data/c3.bin"})
        writeFile(app / name, name);
    return app;
}

// The entry names of a launcher, in payload order, with '/' separators.
std::vector<std::string> packedNames(const fs::path &exe)
{
    HostResult listed = onefile({"list", exe.string(), "--json"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> names;
    nlohmann::json listing = nlohmann::json::parse(listed.output);
    for (const auto &entry : listing["entries"]) {
        std::string name = entry["name"];
        std::replace(name.begin(), name.end(), '\\', '/');
        names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(Exclude, PatternsLeaveOutWhatGitignoreWouldAndListShowsTheRest)
{
    fs::path dir = scratchDirectory("exclude-patterns");
    fs::path app = debugBuildApplication(dir);
    const std::set<std::string> all = {"app.pdb",        "lib/core.dll",   "lib/core.PDB",      "lib/test/unit.txt",
                                       "test/top.txt",   "docs/readme.md", "docs/api/index.md", "logs/build.log",
                                       "data/logs",      "data/a1.bin",    "data/b2.bin",       "data/c3.bin"};
    struct {
        std::vector<std::string> patterns;
        std::set<std::string> left;  // what the patterns leave out
        std::string warning = "";    // a piece of the one warning; "": none
    } cases[] = {
        // A name without a separator matches at any depth, in any case.
        {{"*.pdb"}, {"app.pdb", "lib/core.PDB"}},
        {{"**/test/**"}, {"lib/test/unit.txt", "test/top.txt"}},
        // A leading separator anchors to APP-DIR; a backslash is one too.
        {{"/test"}, {"test/top.txt"}},
        {{"\\test"}, {"test/top.txt"}},
        {{"lib/test"}, {"lib/test/unit.txt"}},
        // A trailing separator matches directories only: data/logs stays.
        {{"logs/"}, {"logs/build.log"}},
        {{"logs"}, {"logs/build.log", "data/logs"}},
        {{"docs/*.md"}, {"docs/readme.md"}},
        {{"docs/**/*.md"}, {"docs/readme.md", "docs/api/index.md"}},
        {{"data/[ab]?.bin"}, {"data/a1.bin", "data/b2.bin"}},
        {{"data/[!ab]*"}, {"data/c3.bin", "data/logs"}},
        {{"data/[a-b]1.*"}, {"data/a1.bin"}},
        // The last pattern that matches decides: a later "!" takes back.
        {{"*.pdb", "!lib/*.pdb"}, {"app.pdb"}},
        {{"docs/**", "!docs/**/", "!docs/api/index.md"}, {"docs/readme.md"}},
        // A trailing "**" is what the folder holds, not the folder: a file
        // right inside it can be taken back, one in a folder below cannot.
        {{"lib/**", "!lib/core.dll"}, {"lib/core.PDB", "lib/test/unit.txt"}},
        // An excluded directory is not walked: nothing below comes back,
        // and a pattern that took nothing back is named.
        {{"docs/", "!docs/api/index.md"}, {"docs/readme.md", "docs/api/index.md"}, "'!docs/api/index.md' matched"},
        {{"docs/**", "!docs/api/index.md"}, {"docs/readme.md", "docs/api/index.md"}, "'!docs/api/index.md' matched"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"build", app.string(), "--launch", "app.exe", "-o",
                                         (dir / "out.exe").string(), "--level", "1"};
        std::string shown;
        for (const std::string &pattern : c.patterns) {
            args.push_back("--exclude");
            args.push_back(pattern);
            shown += " " + pattern;
        }
        SCOPED_TRACE(shown);
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        size_t warned = r.output.find("onefile: warning: ");
        if (c.warning.empty())
            EXPECT_EQ(warned, std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output.find(c.warning), warned + 28) << r.output;
        std::vector<std::string> names = packedNames(dir / "out.exe");
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "app.exe");
        std::set<std::string> expected;
        std::set_difference(all.begin(), all.end(), c.left.begin(), c.left.end(),
                            std::inserter(expected, expected.end()));
        expected.insert("app.exe");
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
        EXPECT_EQ(names.size(), expected.size()) << "a name packed twice";
    }
}

// What the launcher could not write, and what a walk could not pack, is no
// problem once it is left out; the depfile no longer names it.
TEST(Exclude, WhatIsLeftOutIsNeitherCheckedNorADependency)
{
    fs::path dir = scratchDirectory("exclude-unpackable");
    fs::path app = dir / "app";
    fs::create_directories(app / "cache");
    fs::copy_file(probeExe(), app / "app.exe");
    writeFile(app / "aux.txt", "a device name");
    writeFile(app / "cache" / "x.tmp", "scratch");
    fs::create_symlink("/etc/hostname", app / "cache" / "outside");
    std::vector<std::string> base = {"build", app.string(), "--launch", "app.exe", "-o", (dir / "out.exe").string()};
    HostResult refused = onefile(base);
    EXPECT_NE(refused.status, 0) << refused.output;
    std::vector<std::string> args = base;
    for (const char *extra : {"--exclude", "AUX.*", "--exclude=cache/", "--depfile"})
        args.push_back(extra);
    args.push_back((dir / "out.d").string());
    HostResult packed = onefile(args);
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(packedNames(dir / "out.exe"), std::vector<std::string>{"app.exe"});
    std::string depfile = readFile(dir / "out.d");
    EXPECT_EQ(depfile.find("aux.txt"), std::string::npos) << depfile;
    // By file name: the checkout's own path may hold "cache".
    EXPECT_EQ(depfile.find("x.tmp"), std::string::npos) << depfile;
    EXPECT_EQ(depfile.find("outside"), std::string::npos) << depfile;
}

TEST(Exclude, APatternThatCannotBeOneOrLeavesOutTheLaunchTargetIsRefused)
{
    fs::path dir = scratchDirectory("exclude-refused");
    fs::path app = debugBuildApplication(dir);
    struct {
        std::vector<std::string> patterns;
        std::string message;
    } cases[] = {
        {{"!"}, "onefile: error: --exclude '!': an empty pattern matches no file\n"},
        {{"/"}, "onefile: error: --exclude '/': an empty pattern matches no file\n"},
        {{"../app/*.pdb"}, "onefile: error: --exclude '../app/*.pdb': a pattern is a path inside APP-DIR, which "
                           "'..' would leave\n"},
        {{"*.EXE"}, "onefile: error: cannot launch 'app.exe': --exclude '*.EXE' leaves it out\n"},
        {{"*", "!*.pdb"}, "onefile: error: cannot launch 'app.exe': --exclude '*' leaves it out\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"build", app.string(), "--launch", "app.exe", "-o",
                                         (dir / "out.exe").string()};
        for (const std::string &pattern : c.patterns)
            args.push_back("--exclude=" + pattern);
        SCOPED_TRACE(args.back());
        HostResult r = onefile(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

// A pattern that left nothing out is named, whether it matched no path or
// only paths inside a directory that was left out before it.
TEST(Exclude, APatternThatMatchedNothingIsAWarning)
{
    fs::path dir = scratchDirectory("exclude-unmatched");
    fs::path app = debugBuildApplication(dir);
    HostResult r = onefile({"build", app.string(), "--launch", "app.exe", "-o", (dir / "out.exe").string(),
                            "--exclude", "docs", "--exclude", "*.md", "--exclude", "*.obj", "--exclude", "*.pdb"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string in = " matched nothing in " + app.string() + "\n";
    EXPECT_NE(r.output.find("onefile: warning: --exclude '*.md'" + in), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("onefile: warning: --exclude '*.obj'" + in), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 3) << r.output;
}
