// What a launcher is without options: the launch target's names and
// subsystem, and an unpack directory of its own per user, product and
// version in the user's local application data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "packer/app/name_check.h"
#include "packer/config/default_config.h"
#include "packer/host/utf16.h"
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

// "{CACHE_DIR}\<levels>\<launcher>-<8 hex digits>\<version>": the
// company's and product's levels a person recognises, then the
// application's own folder, then the version.
void expectReadableSpec(const std::string &spec, const std::string &levels, const std::string &launcher,
                        const std::string &version)
{
    std::string start = "{CACHE_DIR}\\" + levels + "\\" + launcher + "-";
    ASSERT_EQ(spec.rfind(start, 0), 0u) << spec;
    std::string key = spec.substr(start.size(), 8);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << spec;
    EXPECT_EQ(spec.substr(start.size() + 8), "\\" + version) << spec;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return text;
}

std::map<fs::path, fs::file_time_type> writeTimes(const fs::path &directory)
{
    std::map<fs::path, fs::file_time_type> times;
    for (const auto &entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            times[entry.path()] = entry.last_write_time();
    return times;
}

}  // namespace

// Unrelated applications that launch one program: a runtime with version
// information of its own and different data and scripts, two programs
// without any that are both called app.exe, and two payloads linked as they
// are. Packed without options, each gets a directory of its own; started in
// turns and all at once, each runs its own files and none rewrites another's.
TEST(Defaults, UnrelatedApplicationsThatLaunchOneProgramNeverShareADirectory)
{
    fs::path dir = scratchDirectory("defaults-own-directory");
    fs::create_directories(dir / "runtime" / "inner");
    linkLauncher(dir / "runtime", makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker()),
                 {"--company", "Runtime Corp", "--product", "Runtime", "--version", "4.2.0.0", "--unpack-spec",
                  "{PROGRAM_DIR}\\inner", "--console"},
                 "runtime.exe");
    fs::remove_all(cacheDirectory() / "Runtime Corp");
    fs::remove_all(cacheDirectory() / "app");
    fs::create_directories(dir / "bin");
    struct App {
        std::string name, launch, data;
        std::vector<std::string> options;
        std::string output;
    } apps[] = {
        {"script-a", "runtime.exe", "A", {"--arg", "{UNPACK_DIR}\\main.js"}, "a.exe"},
        {"script-b", "runtime.exe", "B", {"--arg", "{UNPACK_DIR}\\main.js"}, "b.exe"},
        // The same launcher name as the first, in another folder, with
        // another script.
        {"script-c", "runtime.exe", "C", {"--arg", "{UNPACK_DIR}\\cli.js"}, "c/a.exe"},
        {"plain-d", "app.exe", "D", {}, "d.exe"},
        {"plain-e", "app.exe", "E", {}, "e.exe"},
    };
    std::vector<fs::path> launchers;
    std::vector<fs::path> dataFiles;
    std::vector<std::string> datas;
    for (const App &app : apps) {
        fs::path appDir = dir / app.name;
        fs::create_directories(appDir);
        if (app.launch == "runtime.exe")
            fs::copy_file(dir / "runtime" / "runtime.exe", appDir / "runtime.exe");
        else
            fs::copy_file(probeExe(), appDir / "app.exe");
        writeFile(appDir / "data.txt", "the data of " + app.data);
        fs::path exe = dir / "bin" / app.output;
        fs::create_directories(exe.parent_path());
        std::vector<std::string> args = {"build", appDir.string(), "--launch", app.launch, "-o", exe.string(),
                                         "--level", "1"};
        args.insert(args.end(), app.options.begin(), app.options.end());
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        launchers.push_back(exe);
        datas.push_back("the data of " + app.data);
    }
    for (const char *name : {"f", "g"}) {
        fs::path exe = linkLauncher(dir / "bin",
                                    makePayload(entryBytes("app.exe", readFile(probeExe())) +
                                                entryBytes("data.txt", std::string("the data of ") + name) +
                                                endMarker()),
                                    {}, std::string(name) + ".exe");
        launchers.push_back(exe);
        datas.push_back(std::string("the data of ") + name);
    }
    std::set<fs::path> directories;
    for (const fs::path &exe : launchers) {
        std::string spec = listLauncher(exe).spec;
        dataFiles.push_back(cacheSpecDirectory(spec) / "data.txt");
        EXPECT_TRUE(directories.insert(cacheSpecDirectory(spec)).second) << spec;
    }
    expectReadableSpec(listLauncher(launchers[0]).spec, "Runtime Corp\\Runtime", "a", "4.2.0.0");
    expectReadableSpec(listLauncher(launchers[3]).spec, "app", "d", "1.0.0.0");
    expectReadableSpec(listLauncher(launchers[5]).spec, "app", "f", "1.0.0.0");

    auto startAll = [&](bool atOnce) {
        std::vector<RunResult> results(launchers.size());
        std::vector<std::thread> runs;
        for (size_t i = 0; i < launchers.size(); i++) {
            auto run = [&, i] { results[i] = runLauncher(launchers[i]); };
            if (atOnce)
                runs.emplace_back(run);
            else
                run();
        }
        for (std::thread &run : runs)
            run.join();
        for (size_t i = 0; i < launchers.size(); i++) {
            EXPECT_EQ(results[i].exitCode, 0u) << launchers[i] << results[i].out << results[i].err;
            EXPECT_EQ(readFile(dataFiles[i]), datas[i]) << launchers[i];
        }
    };
    {
        SCOPED_TRACE("first starts, in turns");
        startAll(false);
    }
    std::map<fs::path, fs::file_time_type> before;
    for (const fs::path &directory : directories)
        before.merge(writeTimes(directory));
    for (bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "later starts, at once" : "later starts, in turns");
        startAll(atOnce);
        std::map<fs::path, fs::file_time_type> after;
        for (const fs::path &directory : directories)
            after.merge(writeTimes(directory));
        EXPECT_TRUE(after == before) << "a later start rewrote a file";
    }
}

// What makes a launcher another application (a folder of its own), a new
// version of it (a new directory in its folder) or the same launcher again
// (the same directory), told by the spec each build lists.
TEST(Defaults, WhatGivesANewUnpackDirectoryAndWhatKeepsTheOldOne)
{
    fs::path dir = scratchDirectory("defaults-identity");
    fs::create_directories(dir / "app");
    fs::copy_file(probeExe(), dir / "app" / "tool.exe");
    fs::copy_file(probeExe(), dir / "app" / "other.exe");
    writeFile(dir / "app" / "data.txt", "one");
    auto specOf = [&](const std::vector<std::string> &options, const std::string &output = "tool.exe") {
        fs::path exe = dir / "out" / output;
        fs::create_directories(exe.parent_path());
        std::vector<std::string> args = {"build", (dir / "app").string(), "-o", exe.string()};
        for (auto [option, value] : {std::pair{"--launch", "tool.exe"}, std::pair{"--level", "1"}})
            if (std::find(options.begin(), options.end(), option) == options.end())
                args.insert(args.end(), {option, value});
        args.insert(args.end(), options.begin(), options.end());
        HostResult r = onefile(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return listLauncher(exe).spec;
    };
    std::vector<std::string> base = {"--company", "Acme", "--product", "Tool", "--version", "1.0"};
    std::string original = specOf(base);
    expectReadableSpec(original, "Acme\\Tool", "tool", "1.0");
    // The base options with some replaced or added.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> options = base;
        for (size_t i = 0; i + 1 < more.size(); i += 2) {
            auto given = std::find(options.begin(), options.end(), more[i]);
            if (given != options.end())
                given[1] = more[i + 1];
            else
                options.insert(options.end(), {more[i], more[i + 1]});
        }
        return options;
    };
    auto folderOf = [](const std::string &spec) { return spec.substr(0, spec.rfind('\\')); };
    enum Outcome { sameDirectory, newVersion, otherApplication };
    struct {
        const char *name;
        std::vector<std::string> options;
        std::string output;
        Outcome outcome;
    } cases[] = {
        {"another level, check and description", with({"--level", "3", "--check", "quick", "--description", "x"}),
         "tool.exe", sameDirectory},
        {"the launcher's name in another letter case", base, "TOOL.EXE", sameDirectory},
        {"the launch target in another letter case", with({"--launch", "TOOL.exe"}), "tool.exe", sameDirectory},
        {"a new version", with({"--version", "1.1"}), "tool.exe", newVersion},
        {"another launcher name", base, "tool2.exe", otherApplication},
        {"another launch target", with({"--launch", "other.exe"}), "tool.exe", otherApplication},
        {"a fixed argument", with({"--arg", "x"}), "tool.exe", otherApplication},
        {"another product", with({"--product", "Tool2"}), "tool.exe", otherApplication},
        {"another company", with({"--company", "Acme2"}), "tool.exe", otherApplication},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string spec = specOf(c.options, c.output);
        switch (c.outcome) {
        case sameDirectory:  // as Windows compares names
            EXPECT_EQ(lowerCase(spec), lowerCase(original));
            break;
        case newVersion:
            EXPECT_EQ(folderOf(spec), folderOf(original));
            EXPECT_NE(spec, original);
            break;
        case otherApplication:
            EXPECT_NE(folderOf(spec), folderOf(original));
            break;
        }
    }
    // New contents keep the directory too.
    writeFile(dir / "app" / "data.txt", "two");
    EXPECT_EQ(specOf(base), original);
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
    // Names Windows would take for devices, where a folder of them cannot be made.
    fs::create_directories(dir / "devices");
    linkLauncher(dir / "devices", makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker()),
                 {"--company", "AUX .txt", "--product", "Con.Net", "--version", "1.2", "--unpack-spec",
                  "{PROGRAM_DIR}\\inner"},
                 "Widget.exe");
    fs::remove(dir / "devices" / "Widget.exe.payload");
    fs::create_directories(dir / "plain");
    fs::copy_file(probeExe(), dir / "plain" / "Plain Tool.EXE");
    struct {
        const char *name;
        const char *app, *launch;
        std::vector<std::string> options;
        Listed listed;  // the spec's levels above the application's folder
        const char *description, *copyright;
    } cases[] = {
        {"the target's own names", "named", "Widget.exe", {},
         {"Example_ Corp\\Widget_Pro", "Example: Corp.", "Widget/Pro", "2.5.7.1"},
         "The widget", "(c) Example"},
        {"options win", "named", "Widget.exe",
         {"--company", "Other", "--product", "Gadget", "--version", "3.1", "--description", "A gadget"},
         {"Other\\Gadget", "Other", "Gadget", "3.1"}, "A gadget", "(c) Example"},
        {"a target without version information", "plain", "Plain Tool.EXE", {},
         {"Plain Tool", "", "Plain Tool", "1.0.0.0"}, "Plain Tool", ""},
        {"device names", "devices", "Widget.exe", {},
         {"AUX_ .txt\\Con_.Net", "AUX .txt", "Con.Net", "1.2.0.0"}, "Con.Net", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "out" + std::to_string(n++);
        fs::path exe = dir / (name + ".exe");
        std::vector<std::string> args = {"build", (dir / c.app).string(), "--launch", c.launch, "-o", exe.string(),
                                         "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        Listed listed = listLauncher(exe);
        expectReadableSpec(listed.spec, c.listed.spec, name, c.listed.version);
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
    std::string spec = listLauncher(dir / "out0.exe").spec;
    EXPECT_EQ(reportedModule(probeReport(dir, "names")),
              windowsCacheSpecDirectory(spec) + "\\inner\\probe.exe");
    fs::remove_all(cacheDirectory() / "AUX_ .txt");
    run = runReporting(dir / "out3.exe", probeReport(dir, "devices"));
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(reportedModule(probeReport(dir, "devices")),
              windowsCacheSpecDirectory(listLauncher(dir / "out3.exe").spec) + "\\inner\\probe.exe");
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
        {{"--product", "Con.Net"}, "onefile: error: --product 'Con.Net' cannot name a folder of the default "
                                   "unpack directory (it would have to be 'Con_.Net')"},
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
        std::string text, safe;
    } cases[] = {
        {"Example Corp", "Example Corp"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"{PRODUCT}", "_PRODUCT_"},
        {"tab\there", "tab_here"},
        {"  Lead and trail. . ", "Lead and trail"},
        {"...", ""},
        // The "_" ends the stem Windows reads as a device.
        {"NUL", "NUL_"},
        {"com1.txt", "com1_.txt"},
        {"Con.Net", "Con_.Net"},
        {"AUX .txt", "AUX_ .txt"},
        {"conout$.log", "conout$_.log"},
        {"LPT\xC2\xB9.a.b", "LPT\xC2\xB9_.a.b"},
        {"CON" + std::string(70, ' ') + "x", "CON_"},
        // C1 controls as C0 ones; what shows nothing but changes how the
        // name reads goes (right-to-left override, zero-width space, tag).
        {"P\xC2\x85Q", "P_Q"},
        {"rtl\xE2\x80\xAEtxt.exe", "rtltxt.exe"},
        {"a\xE2\x80\x8B" "b\xEF\xBB\xBF", "ab"},
        {"x\xF3\xA0\x80\x81", "x"},
        {"\xE2\x80\x8F" "CON", "CON_"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases) {
        std::string safe = defaultPathComponent(c.text);
        EXPECT_EQ(safe, c.safe) << c.text;
        // Every folder name made passes the rule the launcher writes names by.
        if (!safe.empty()) {
            EXPECT_EQ(componentProblem(*utf8ToUtf16(safe)), "") << safe;
        }
    }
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
    linkLauncher(dir / "gui-app", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {}, "main.exe");  // a GUI program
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
        EXPECT_TRUE(fs::exists(cacheSpecDirectory(listLauncher(dir / "quiet.exe").spec) / "quiet.exe"));
    }
}
