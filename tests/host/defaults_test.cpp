// What a launcher is without options: the launch target's names and
// subsystem, and an unpack directory of its own per user, product and
// version in the user's local application data.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "packer/config/default_config.h"
#include "tests/host/harness.h"

using namespace harness;

namespace {

struct Listed {
    std::string spec, company, product, version;
};

std::string listedValue(const std::string &listing, const std::string &label)
{
    size_t at = listing.find(label + ":");
    if (at == std::string::npos)
        return "<no " + label + ">";
    at = listing.find_first_not_of(' ', at + label.size() + 1);
    return listing.substr(at, listing.find('\n', at) - at);
}

Listed listLauncher(const fs::path &exe)
{
    HostResult r = onefile({"list", exe.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // A field left empty prints nothing after its label.
    auto value = [&](const std::string &label) {
        std::string v = listedValue(r.output, label);
        return v.rfind("\n", 0) == 0 || v == "" ? std::string() : v;
    };
    return {value("unpack spec"), value("company"), value("product"), value("version")};
}

std::string versionText(const fs::path &exe, const std::string &key)
{
    HostResult r = runHost({"wrestool", "-x", "--raw", "--type=16", exe.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string wide;
    for (char c : key)
        wide += std::string{c, '\0'};
    size_t at = r.output.find(wide + std::string(2, '\0'));
    if (at == std::string::npos)
        return "<no " + key + ">";
    at += wide.size() + 2;
    while (at % 4 != 0)
        at += 2;
    std::string value;
    for (; at + 1 < r.output.size() && (r.output[at] || r.output[at + 1]); at += 2)
        value += r.output[at + 1] ? '?' : r.output[at];
    return value;
}

fs::path probeReport(const fs::path &dir, const std::string &name) { return dir / (name + ".report"); }

RunResult runReporting(const fs::path &exe, const fs::path &report)
{
    fs::remove(report);
    return runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(report)}});
}

std::string reportedModule(const fs::path &report)
{
    std::vector<std::string> modules = probeValues(readProbeReport(report), "module");
    return modules.empty() ? "<no report>" : modules.front();
}

}  // namespace

// Two applications that both ship a tool.exe, packed without options into
// one folder and started side by side: each unpacks into a directory named
// after its product and version in the user's local application data, and
// neither rewrites the other's files, at the first start or the next.
TEST(Defaults, EachApplicationUnpacksIntoItsOwnDirectoryInTheUsersLocalApplicationData)
{
    fs::path dir = scratchDirectory("defaults-own-directory");
    const char *products[] = {"alpha", "beta"};
    fs::create_directories(dir / "bin");
    for (const char *product : products) {
        fs::path app = dir / (std::string(product) + "-app");
        fs::create_directories(app);
        fs::copy_file(probeExe(), app / (std::string(product) + ".exe"));
        writeFile(app / "tool.exe", std::string("the tool of ") + product);
        fs::remove_all(cacheDirectory() / product);
        HostResult r = onefile({"build", app.string(), "--launch", std::string(product) + ".exe", "-o",
                                (dir / "bin" / (std::string(product) + ".exe")).string(), "--level", "1"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(listLauncher(dir / "bin" / (std::string(product) + ".exe")).spec,
                  std::string("{CACHE_DIR}\\") + product + "\\1.0.0.0");
    }
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        std::vector<std::thread> runs;
        RunResult results[2];
        for (int i = 0; i < 2; i++)
            runs.emplace_back([&, i] {
                results[i] = runReporting(dir / "bin" / (std::string(products[i]) + ".exe"),
                                          probeReport(dir, products[i]));
            });
        for (std::thread &run : runs)
            run.join();
        for (int i = 0; i < 2; i++) {
            std::string product = products[i];
            EXPECT_EQ(results[i].exitCode, 0u) << results[i].out << results[i].err;
            EXPECT_EQ(reportedModule(probeReport(dir, product)),
                      windowsCacheDirectory() + "\\" + product + "\\1.0.0.0\\" + product + ".exe");
            EXPECT_EQ(readFile(cacheDirectory() / product / "1.0.0.0" / "tool.exe"), "the tool of " + product);
        }
    }
}

// A launch target with version information of its own (a launcher made
// with every name given) lends its names to the launcher packed around it,
// made safe where they name folders; options still win; a target without
// any gives its file name and 1.0.0.0. The outer launcher runs the inner
// one from the directory its names give.
TEST(Defaults, TheLaunchersNamesComeFromTheLaunchTargetUnlessOptionsSayOtherwise)
{
    fs::path dir = scratchDirectory("defaults-names");
    fs::create_directories(dir / "named");
    linkLauncher(dir / "named", makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker()),
                 {"--company", "Example: Corp.", "--product", "Widget/Pro", "--version", "2.5.7.1", "--description",
                  "The widget", "--copyright", "(c) Example", "--unpack-spec", "{PROGRAM_DIR}\\inner"},
                 "Widget.exe");
    fs::remove(dir / "named" / "Widget.exe.payload");
    fs::create_directories(dir / "plain");
    fs::copy_file(probeExe(), dir / "plain" / "Plain Tool.EXE");
    struct {
        const char *name;
        const char *app, *launch;
        std::vector<std::string> options;
        Listed listed;
        const char *description, *copyright;
    } cases[] = {
        {"the target's own names", "named", "Widget.exe", {},
         {"{CACHE_DIR}\\Example_ Corp\\Widget_Pro\\2.5.7.1", "Example: Corp.", "Widget/Pro", "2.5.7.1"},
         "The widget", "(c) Example"},
        {"options win", "named", "Widget.exe",
         {"--company", "Other", "--product", "Gadget", "--version", "3.1", "--description", "A gadget"},
         {"{CACHE_DIR}\\Other\\Gadget\\3.1", "Other", "Gadget", "3.1"}, "A gadget", "(c) Example"},
        {"a target without version information", "plain", "Plain Tool.EXE", {},
         {"{CACHE_DIR}\\Plain Tool\\1.0.0.0", "", "Plain Tool", "1.0.0.0"}, "Plain Tool", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path exe = dir / ("out" + std::to_string(n++) + ".exe");
        std::vector<std::string> args = {"build", (dir / c.app).string(), "--launch", c.launch, "-o", exe.string(),
                                         "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        Listed listed = listLauncher(exe);
        EXPECT_EQ(listed.spec, c.listed.spec);
        EXPECT_EQ(listed.company, c.listed.company);
        EXPECT_EQ(listed.product, c.listed.product);
        EXPECT_EQ(listed.version, c.listed.version);
        EXPECT_EQ(versionText(exe, "FileDescription"), c.description);
        EXPECT_EQ(versionText(exe, "LegalCopyright"), c.copyright);
    }
    // The outer launcher unpacks the inner one where its names say, and the
    // inner one runs the probe below that.
    fs::remove_all(cacheDirectory() / "Example_ Corp");
    RunResult run = runReporting(dir / "out0.exe", probeReport(dir, "names"));
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(reportedModule(probeReport(dir, "names")),
              windowsCacheDirectory() + "\\Example_ Corp\\Widget_Pro\\2.5.7.1\\inner\\probe.exe");
}

// Names given as options are the user's own: where they cannot name a
// folder of the default unpack directory, build refuses them in one line
// instead of changing them, and with a spec of the user's they are fine.
TEST(Defaults, AGivenNameThatCannotNameAFolderIsRefusedUnlessTheSpecIsGiven)
{
    fs::path dir = scratchDirectory("defaults-refused-name");
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "app.exe");
    struct {
        std::vector<std::string> options;
        const char *message;  // empty: packed
    } cases[] = {
        {{"--product", "a/b"}, "onefile: error: --product 'a/b' cannot name a folder of the default unpack "
                               "directory (it would have to be 'a_b'): choose another or give --unpack-spec\n"},
        {{"--company", "CON"}, "onefile: error: --company 'CON' cannot name a folder"},
        {{"--version", "2.0."}, "onefile: error: --version '2.0.' cannot name a folder"},
        {{"--product", "a/b", "--unpack-spec", "{PROGRAM_DIR}\\x"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args = {"build", (dir / "app").string(), "--launch", "app.exe", "-o",
                                         (dir / "out.exe").string(), "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        fs::remove(dir / "out.exe");
        HostResult r = onefile(args);
        if (*c.message == 0) {
            EXPECT_EQ(r.status, 0) << r.output;
            continue;
        }
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

// The safe form of a name taken from a launch target: what Windows would
// refuse or change in a folder name, and what a path spec reserves.
TEST(Defaults, NamesFromTheTargetAreMadeSafeForOneFolder)
{
    struct {
        const char *text, *safe;
    } cases[] = {
        {"Example Corp", "Example Corp"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"{PRODUCT}", "_PRODUCT_"},
        {"tab\there", "tab_here"},
        {"  Lead and trail. . ", "Lead and trail"},
        {"...", ""},
        {"NUL", "NUL_"},
        {"com1.txt", "com1.txt_"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(defaultPathComponent(c.text), c.safe) << c.text;
    // Cut to 64 UTF-16 units, never inside a surrogate pair.
    EXPECT_EQ(defaultPathComponent(std::string(100, 'x')), std::string(64, 'x'));
    std::string face = "\xF0\x9F\x98\x80";  // two units
    EXPECT_EQ(defaultPathComponent(std::string(63, 'x') + face), std::string(63, 'x'));
    EXPECT_EQ(defaultPathComponent(std::string(62, 'x') + face + "y"), std::string(62, 'x') + face);
}

// The launcher's subsystem is the launch target's; --console and --gui
// choose, and build names an explicit choice that differs.
TEST(Defaults, TheLaunchersSubsystemFollowsTheLaunchTarget)
{
    fs::path dir = scratchDirectory("defaults-subsystem");
    fs::create_directories(dir / "console-app");
    fs::copy_file(probeExe(), dir / "console-app" / "main.exe");
    fs::create_directories(dir / "gui-app");
    linkLauncher(dir / "gui-app", makePayload(endMarker()), {}, "main.exe");  // a GUI program
    fs::remove(dir / "gui-app" / "main.exe.payload");
    struct {
        const char *app, *choice;
        const char *subsystem;
        const char *warning;  // empty: no warning at all
    } cases[] = {
        {"console-app", "", "(Windows CUI)", ""},
        {"console-app", "--console", "(Windows CUI)", ""},
        {"console-app", "--gui", "(Windows GUI)",
         "onefile: warning: main.exe is a console program: with --gui a console does not wait for its launcher"},
        {"gui-app", "", "(Windows GUI)", ""},
        {"gui-app", "--gui", "(Windows GUI)", ""},
        {"gui-app", "--console", "(Windows CUI)",
         "onefile: warning: main.exe is a GUI program: with --console its launcher opens"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + c.choice);
        fs::path exe = dir / ("out" + std::to_string(n++) + ".exe");
        std::vector<std::string> args = {"build", (dir / c.app).string(), "--launch", "main.exe", "-o",
                                         exe.string(), "--level", "1", "--unpack-spec", "{PROGRAM_DIR}\\x"};
        if (*c.choice)
            args.push_back(c.choice);
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        if (*c.warning)
            EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
        HostResult headers = runHost({"x86_64-w64-mingw32-objdump", "-p", exe.string()});
        EXPECT_NE(headers.output.find(c.subsystem), std::string::npos);
    }
    // The console program's own launcher runs it, its output on the
    // launcher's standard output.
    RunResult run = runLauncher(dir / "out0.exe", "", {{"PROBE_STDOUT", "from the console program"}});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "from the console program");
    HostResult both = onefile({"build", (dir / "gui-app").string(), "--launch", "main.exe", "-o",
                               (dir / "both.exe").string(), "--console", "--gui"});
    EXPECT_NE(both.status, 0);
    EXPECT_NE(both.output.find("excludes"), std::string::npos) << both.output;
}

// The default spec asks for the cache folder at every start. The launcher
// finds it without the shell, whose DLL brings in the window system: under
// Wine's loader trace, a warm start's own process loads neither.
TEST(Defaults, AStartFindsTheCacheFolderWithoutLoadingTheShell)
{
    fs::path dir = scratchDirectory("defaults-no-shell");
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "quiet.exe");
    fs::remove_all(cacheDirectory() / "quiet");
    HostResult r = onefile({"build", (dir / "app").string(), "--launch", "quiet.exe", "-o",
                            (dir / "quiet.exe").string(), "--level", "1"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The first start loads the shell all the same: making directories asks
    // for the profile folder.
    RunResult first = runLauncher(dir / "quiet.exe");
    EXPECT_EQ(first.exitCode, 0u) << first.err;
    {
        RunResult run = runLauncher(dir / "quiet.exe", "", {{"WINEDEBUG", "+loaddll"}});
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        // Each trace line starts with the thread id of its process's thread.
        std::string own;
        std::istringstream lines(run.driverOutput + run.err);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);)
            all.push_back(line);
        for (const std::string &line : all)
            if (line.find("quiet.exe\" at") != std::string::npos && line.find("Z:\\\\") != std::string::npos)
                own = line.substr(0, line.find(':'));
        ASSERT_FALSE(own.empty()) << "no trace of the launcher's own image:\n" << run.driverOutput;
        for (const std::string &line : all)
            if (line.rfind(own + ":", 0) == 0) {
                EXPECT_EQ(line.find("shell32.dll"), std::string::npos) << line;
                EXPECT_EQ(line.find("user32.dll"), std::string::npos) << line;
            }
        EXPECT_TRUE(fs::exists(cacheDirectory() / "quiet" / "1.0.0.0" / "quiet.exe"));
    }
}
