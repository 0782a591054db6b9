// The README and the pages in docs/ as a reader uses them: every packer
// command they print runs as printed, and every page they link to is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/host/harness.h"

using namespace harness;

namespace {

const fs::path sourceDirectory = ONEFILE_SOURCE_DIR;

// The README first, then every page of docs/.
std::vector<fs::path> pages()
{
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(sourceDirectory / "docs"))
        if (entry.path().extension() == ".md")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    found.insert(found.begin(), sourceDirectory / "README.md");
    return found;
}

// The lines of a page's code blocks that run the packer the quick start
// builds, `out/bin/onefile`, each line that ends in a backslash joined to
// the next as the shell joins them.
std::vector<std::string> packerCommands(const std::string &page)
{
    std::vector<std::string> commands;
    std::istringstream lines(page);
    std::string command;
    for (std::string line; std::getline(lines, line);) {
        size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos)
            continue;
        std::string rest = line.substr(text);
        if (command.empty() && (text < 4 || rest.rfind("out/bin/onefile ", 0) != 0))
            continue;
        command += rest;
        if (command.back() == '\\') {
            command.pop_back();
            continue;
        }
        commands.push_back(command);
        command.clear();
    }
    return commands;
}

// Where the examples run: the packer at out/bin/onefile, and as dist/ the
// sample application under the names the examples give their programs.
fs::path exampleDirectory(const std::string &name)
{
    fs::path dir = scratchDirectory(name);
    fs::create_directories(dir / "out" / "bin");
    fs::create_symlink(onefileTool(), dir / "out" / "bin" / "onefile");
    fs::path dist = dir / "dist";
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", dist, fs::copy_options::recursive);
    fs::copy_file(dist / "sample.exe", dist / "node.exe");
    fs::rename(dist / "sample.exe", dist / "MyApp.exe");
    writeFile(dist / "app.js", "console.log('hi')");
    return dir;
}

}  // namespace

// Each page's commands run in order in a directory of their own, so that a
// later line finds what an earlier one wrote, with a PATH that holds no
// program: each ends with status 0 and without a warning.
TEST(Docs, EveryPackerCommandTheyPrintRunsAsPrinted)
{
    EXPECT_FALSE(packerCommands(readFile(sourceDirectory / "README.md")).empty());
    for (const fs::path &page : pages()) {
        std::vector<std::string> commands = packerCommands(readFile(page));
        if (commands.empty())
            continue;
        SCOPED_TRACE(page.filename().string());
        fs::path dir = exampleDirectory("docs-commands-" + page.stem().string());
        for (const std::string &command : commands) {
            SCOPED_TRACE(command);
            HostResult run = runHost({"/usr/bin/env", "-i", "PATH=" + toolFreePath().string(), "/bin/sh", "-c",
                                      "cd '" + dir.string() + "' && " + command});
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("onefile: warning"), std::string::npos) << run.output;
        }
    }
}

// A link of the README or of a page in docs/ to a page or a picture of the
// tree leads to a file that is there (a page moved or renamed breaks it).
TEST(Docs, EveryLinkLeadsToAFileOfTheTree)
{
    for (const fs::path &page : pages()) {
        SCOPED_TRACE(page.filename().string());
        std::string text = readFile(page);
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            size_t end = text.find(')', at);
            ASSERT_NE(end, std::string::npos);
            std::string target = text.substr(at + 2, end - at - 2);
            if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("#", 0) == 0)
                continue;
            target = target.substr(0, target.find('#'));
            EXPECT_TRUE(fs::is_regular_file(page.parent_path() / target)) << target;
        }
    }
}
