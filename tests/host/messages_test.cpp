// What a newcomer's slips get from either tool: a word it does not know
// (a command, an option) named, with the name meant where one is close; an
// output Windows cannot hold refused; a file that cannot be read named with
// the system's reason.
#include <gtest/gtest.h>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Runs the Linux tool, or onefile.exe under Wine (its CR LF made LF), in `cwd`.
HostResult toolIn(const fs::path &cwd, bool windows, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.string()};
    if (windows) {
        argv.push_back((fs::path(ONEFILE_BINARY_DIR) / "wine-run").string());
        argv.push_back(ONEFILE_WINDOWS_TOOL);
    } else {
        argv.push_back(onefileTool().string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    HostResult r = runHost(argv);
    r.output = withoutCarriageReturns(r.output);
    return r;
}

}  // namespace

TEST(Messages, EachSlipIsNamedByBothTools)
{
    fs::path dir = scratchDirectory("messages");
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "probe.exe");
    fs::create_directories(dir / "sub");
    const std::vector<std::string> build = {"build", "app", "--launch", "probe.exe", "-o"};
    auto building = [&](std::vector<std::string> rest) {
        std::vector<std::string> args = build;
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    const std::string device = "is a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with 0-9, "
                               "\u00B9, \u00B2 or \u00B3; with or without an extension): Windows opens the device, "
                               "not a file by that name; choose another name";
    struct {
        std::vector<std::string> args;
        std::string error;
        int status;
    } cases[] = {
        {{"bild", "x"}, "unknown command 'bild' (did you mean 'build'?)", 64},
        {{"lst", "a.exe"}, "unknown command 'lst' (did you mean 'list'?)", 64},
        {{"frobnicate"}, "unknown command 'frobnicate'", 64},
        {{"--lvl", "3"}, "unknown option '--lvl' (a command comes first: link, build, list, verify or extract)", 64},
        {{"--verison"}, "unknown option '--verison' (did you mean '--version'?)", 64},
        {building({"out.exe", "--lvl", "3"}), "unknown option '--lvl' for build (did you mean '--level'?)", 64},
        {building({"out.exe", "--exlude=*.pdb"}), "unknown option '--exlude' for build (did you mean '--exclude'?)",
         64},
        // A value that looks like an option is the option's value.
        {building({"out.exe", "--arg", "--lvl", "--levl", "3"}),
         "unknown option '--levl' for build (did you mean '--level'?)", 64},
        {{"build", "--json", "--bogus"}, "unknown option '--bogus' for build (onefile build --help lists them)", 64},
        {building({"out.exe", "-x"}), "unknown option '-x' for build (onefile build --help lists them)", 64},
        {{"verify", "--jsno", "x.exe"}, "unknown option '--jsno' for verify (did you mean '--json'?)", 64},
        // What the parser itself says, where no word is unknown.
        {{"build"}, "APP-DIR is required", 64},
        {building({"CON.exe"}), "-o 'CON.exe' " + device, 1},
        {building({"sub/nul"}), "-o 'sub/nul' " + device, 1},
        {{"link", "payload.bin", "-o", "Com1.exe"}, "-o 'Com1.exe' " + device, 1},
        {{"list", "nothere.exe"}, "cannot read launcher nothere.exe: No such file or directory", 1},
        {{"verify", "nothere.exe"}, "cannot read launcher nothere.exe: No such file or directory", 1},
    };
    for (bool windows : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE((windows ? "onefile.exe " : "onefile ") + c.args[0] + " ... " + c.args.back());
            HostResult r = toolIn(dir, windows, c.args);
            EXPECT_EQ(r.status, c.status) << r.output;
            // --json's object, on the other stream, apart.
            std::string lines = r.output;
            if (size_t open = lines.find('{'); open != std::string::npos && lines.find("\"errors\"") != std::string::npos)
                lines.erase(open, lines.rfind('}') + 2 - open);
            EXPECT_EQ(lines, "onefile: error: " + c.error + "\n");
        }
        EXPECT_FALSE(fs::exists(dir / "CON.exe"));
        EXPECT_FALSE(fs::exists(dir / "sub" / "nul"));
        // A launcher named without .exe is made, with a warning.
        fs::remove(dir / "e");
        HostResult named = toolIn(dir, windows, building({"e", "--level", "1"}));
        EXPECT_EQ(named.status, 0) << named.output;
        EXPECT_EQ(named.output.rfind("onefile: warning: -o 'e' does not end in .exe: Windows starts the launcher "
                                     "only once it is renamed to end in .exe\n",
                                     0),
                  0u)
            << named.output;
        EXPECT_TRUE(fs::exists(dir / "e"));
    }
}
