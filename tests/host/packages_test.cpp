// The npm packages and the wheels as users install them, with no registry
// to reach: each gives the command and the program of its platform, and
// what they pack is what the tool itself packs, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Each packaging test makes a fresh set of packages from this build's two tools in a scratch
// directory, installs or unpacks them there, and drives the installed program as a user would.
// Most compare the launcher that comes out with reference bytes the tool itself packed from the
// same files and options, so a wrapper that loses or alters an argument shows up as a difference.
// The packages have to exist before anything is installed, and the reference before it is
// compared. The later tests take their commands from README.md instead of spelling them out, so an
// edit to its install section changes what they run.
std::string toolVersion()
{
    HostResult r = onefile({"--version"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string version = r.output.substr(r.output.find(' ') + 1);
    return version.substr(0, version.find('\n'));
}

// The packages made from this build's two tools, as scripts/dist makes
// them from the release files.
struct Packages {
    // The directories that hold the .tgz files and the .whl files.
    fs::path npm, python;
    // The version as the tool prints it; it is part of the package file names the tests look for.
    std::string version;
};

// Returns the paths even when the script fails, since EXPECT_EQ records the failure and goes on; a
// caller then fails again at the first file it misses. A second call needs another `dir` to keep
// the first set for comparison.
Packages makePackages(const fs::path &dir)
{
    Packages made{dir / "made" / "npm", dir / "made" / "python", toolVersion()};
    // The shell below changes into `dir` before it runs python3, and its && stops there if the
    // directory does not exist.
    fs::create_directories(dir);
    // A relative output directory, as scripts/dist gives it.
    HostResult r = runHost({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(), "python3",
                            ONEFILE_SOURCE_DIR "/packaging/make_packages.py", "--version", made.version, "--linux",
                            onefileTool().string(), "--windows", ONEFILE_WINDOWS_TOOL, "--out", "made"});
    EXPECT_EQ(r.status, 0) << r.output;
    return made;
}

// Runs `argv` in `cwd` with npm's registry out of reach and a cache of its
// own, so that whatever is installed comes from the files given.
HostResult offline(const fs::path &cwd, const std::vector<std::string> &argv)
{
    // npm reads npm_config_ variables as its settings, so they also reach an npm that the command
    // starts itself. In the shell line `cwd` is $0 and the caller's words are "$@"; exec puts the
    // program in the shell's place, so the status returned is the program's own.
    std::vector<std::string> command = {"/usr/bin/env", "npm_config_registry=http://127.0.0.1:9/",
                                        "npm_config_cache=" + (cwd / ".npm-cache").string(),
                                        "npm_config_update_notifier=false", "npm_config_audit=false",
                                        "npm_config_fund=false", "/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                        cwd.string()};
    command.insert(command.end(), argv.begin(), argv.end());
    return runHost(command);
}

// The package.json makes `dir` the project root. Without it npm looks for one in the parent
// directories and could install there instead.
fs::path emptyProject(const fs::path &dir)
{
    fs::create_directories(dir);
    writeFile(dir / "package.json", "{\"name\": \"user-project\", \"version\": \"1.0.0\", \"private\": true}\n");
    return dir;
}

// The sample application and the launcher the tool itself makes of it.
struct Reference {
    // The application directory, including a sample.pdb that the options exclude.
    fs::path app;
    // The bytes of the launcher, not its path.
    std::string launcher;
    // What follows the output path on the build line; the command tests append these words
    // unchanged.
    std::vector<std::string> options;
};

// Works once per `dir`: fs::copy without an overwrite option throws if the files are already
// there. `dir` itself must exist.
Reference referenceBuild(const fs::path &dir)
{
    Reference reference;
    reference.app = dir / "app";
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", reference.app,
             fs::copy_options::recursive);
    // Gives --exclude something to leave out, so a route that drops the option packs one file more
    // and its launcher differs.
    writeFile(reference.app / "sample.pdb", "debug");
    // The ö checks that text outside ASCII comes through npm, Node, pip's entry point and Wine
    // unharmed. The JavaScript in the npm tests spells out the same launch, level, exclude and
    // product, so the two have to change together.
    reference.options = {"--launch", "sample.exe", "--level", "3", "--exclude", "*.pdb", "--product", "Pröduct"};
    // Each route writes an app.exe of its own, so each gets its own directory and none overwrites
    // this one.
    fs::create_directories(dir / "reference");
    std::vector<std::string> args = {"build", reference.app.string(), "-o", (dir / "reference" / "app.exe").string()};
    args.insert(args.end(), reference.options.begin(), reference.options.end());
    HostResult r = onefile(args);
    EXPECT_EQ(r.status, 0) << r.output;
    reference.launcher = readFile(dir / "reference" / "app.exe");
    return reference;
}

// npm tarballs keep their files under package/, and -O makes tar write the file to standard
// output, which becomes the result. A name that is not in the tarball fails the status check.
std::string tarballFile(const fs::path &tarball, const std::string &name)
{
    HostResult r = runHost({"tar", "-xzOf", tarball.string(), "package/" + name});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// A Windows program under Wine, with its CR LF lines made LF.
HostResult underWine(const std::vector<std::string> &argv)
{
    // The variable lets Node start on a Windows version it would otherwise refuse, which may be
    // what Wine reports.
    std::vector<std::string> command = {"/usr/bin/env", "NODE_SKIP_PLATFORM_CHECK=1",
                                        (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string()};
    command.insert(command.end(), argv.begin(), argv.end());
    HostResult r = runHost(command);
    r.output = withoutCarriageReturns(r.output);
    return r;
}

}  // namespace

// What npm is told: one main package with the command, the API and its
// types, depending on one package per platform that npm installs on that
// platform only; no package runs anything at install time.
TEST(Packages, TheNpmPackagesAreOneMainAndOnePerPlatform)
{
    fs::path dir = scratchDirectory("packages-npm-manifests");
    Packages made = makePackages(dir);
    std::string v = made.version;
    // Invalid JSON makes parse throw, which ends the test as a failure.
    nlohmann::json main = nlohmann::json::parse(tarballFile(made.npm / ("onefile-" + v + ".tgz"), "package.json"));
    EXPECT_EQ(main["name"], "onefile");
    EXPECT_EQ(main["version"], v);
    EXPECT_EQ(main["bin"]["onefile"], "bin/onefile.js");
    EXPECT_EQ(main["types"], "index.d.ts");
    EXPECT_FALSE(tarballFile(made.npm / ("onefile-" + v + ".tgz"), "index.d.ts").empty());
    // Each inner list is a pair that starts with a string, so the JSON library builds an object
    // from them. Both program packages are pinned to exactly the main package's version, so a
    // command cannot be joined with a program of another release.
    EXPECT_EQ(main["optionalDependencies"], nlohmann::json({{"onefile-linux-x64", v}, {"onefile-win32-x64", v}}));
    struct {
        // `os` is the platform name as Node gives it, win32 for Windows; `program` is the path
        // inside the package.
        std::string name, os, program;
    } platforms[] = {{"onefile-linux-x64", "linux", "bin/onefile"}, {"onefile-win32-x64", "win32", "bin/onefile.exe"}};
    for (const auto &p : platforms) {
        SCOPED_TRACE(p.name);
        fs::path tarball = made.npm / (p.name + "-" + v + ".tgz");
        nlohmann::json manifest = nlohmann::json::parse(tarballFile(tarball, "package.json"));
        // npm compares os and cpu with the machine it runs on and passes over an optional
        // dependency that does not fit. That is how one main package can depend on both programs.
        EXPECT_EQ(manifest["os"], nlohmann::json::array({p.os}));
        EXPECT_EQ(manifest["cpu"], nlohmann::json::array({"x64"}));
        EXPECT_FALSE(manifest.contains("scripts")) << manifest.dump();
        HostResult listing = runHost({"tar", "-tvzf", tarball.string()});
        EXPECT_NE(listing.output.find("-rwxr-xr-x"), std::string::npos) << listing.output;
        // The newline ties the match to the end of the path, so "bin/onefile" is not satisfied by
        // "bin/onefile.exe".
        EXPECT_NE(listing.output.find("package/" + p.program + "\n"), std::string::npos) << listing.output;
    }
    EXPECT_FALSE(main.contains("scripts")) << main.dump();
    // Made again, the same files.
    std::string first = readFile(made.python / ("onefile-" + v + "-py3-none-win_amd64.whl"));
    std::string firstNpm = readFile(made.npm / ("onefile-" + v + ".tgz"));
    // The second set comes from another directory and a later moment, so a path or a time of day
    // that got into a package would show here.
    Packages again = makePackages(dir / "again");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binaries on a failure.
    EXPECT_TRUE(readFile(again.python / ("onefile-" + v + "-py3-none-win_amd64.whl")) == first);
    EXPECT_TRUE(readFile(again.npm / ("onefile-" + v + ".tgz")) == firstNpm);
}

// Installs from the tarballs, then packs the same application once through npx and once through
// the JavaScript API. Both launchers must equal the reference, and failures must read as they do
// from the tool itself.
TEST(Packages, NpmInstallsOfflineAndTheCommandAndTheApiPackAsTheToolDoes)
{
    fs::path dir = scratchDirectory("packages-npm-linux");
    Packages made = makePackages(dir);
    Reference reference = referenceBuild(dir);
    fs::path project = emptyProject(dir / "project");
    for (const char *output : {"npx", "api"})
        fs::create_directories(project / output);
    std::string v = made.version;
    // The Linux program package is named as well because the main package depends on it and npm
    // cannot fetch it. The Windows one is not given, and as an optional dependency for another
    // platform it does not make the install fail.
    HostResult installed = offline(project, {"npm", "install", "--offline", (made.npm / ("onefile-" + v + ".tgz")).string(),
                                             (made.npm / ("onefile-linux-x64-" + v + ".tgz")).string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_TRUE(fs::exists(project / "node_modules" / "onefile-linux-x64" / "bin" / "onefile"));
    EXPECT_FALSE(fs::exists(project / "node_modules" / "onefile-win32-x64")) << "another platform's program";

    // npx takes the command from the project's node_modules, where the install above put it.
    std::vector<std::string> npx = {"npx", "--offline", "onefile", "build", reference.app.string(), "-o",
                                    (project / "npx" / "app.exe").string()};
    npx.insert(npx.end(), reference.options.begin(), reference.options.end());
    HostResult built = offline(project, npx);
    ASSERT_EQ(built.status, 0) << built.output;
    // rfind from position 0 is a test for "starts with". The excluded sample.pdb is not among the
    // four.
    EXPECT_EQ(built.output.rfind("packed 4 files: ", 0), 0u) << built.output;
    EXPECT_TRUE(readFile(project / "npx" / "app.exe") == reference.launcher) << "npx onefile made another launcher";
    // The tool's exit status and its one error line come through.
    HostResult refused = offline(project, {"npx", "--offline", "onefile", "verify", (project / "none.exe").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, onefile({"verify", (project / "none.exe").string()}).output);

    // The script builds and verifies a good launcher, then provokes two failures: a launch name
    // that is not in the application, and a copy cut to its first 3000 bytes. Each catch keeps its
    // error for the report. If either call succeeded, its variable would stay undefined, reading
    // its message would throw, and the script would end with status 3.
    writeFile(project / "pack.js",
              "const onefile = require('onefile');\n"
              "(async () => {\n"
              "  const built = await onefile.build({appDir: process.argv[2], launch: 'sample.exe', output: 'api/app.exe',\n"
              "    level: 3, exclude: ['*.pdb'], product: 'Pröduct'});\n"
              "  const verified = await onefile.verify('api/app.exe');\n"
              "  let refusal, unsound;\n"
              "  await onefile.build({appDir: process.argv[2], launch: 'missing.exe', output: 'x.exe'})\n"
              "    .catch((error) => { refusal = error; });\n"
              "  require('fs').writeFileSync('api/cut.exe', require('fs').readFileSync('api/app.exe').subarray(0, 3000));\n"
              "  await onefile.verify('api/cut.exe').catch((error) => { unsound = error; });\n"
              "  console.log(JSON.stringify({files: built.files, sound: verified.sound, message: refusal.message,\n"
              "    exitCode: refusal.exitCode, errors: refusal.result.errors, unsound: unsound.message,\n"
              "    unsoundStatus: unsound.exitCode}));\n"
              "})().catch((error) => { console.log('failed: ' + error.message); process.exit(3); });\n");
    // The application path arrives as $0 and becomes process.argv[2]. Standard error is dropped so
    // that the JSON line is all there is to parse.
    HostResult api = offline(project, {"/bin/sh", "-c", "node pack.js \"$0\" 2>/dev/null", reference.app.string()});
    // Must be an ASSERT: after a failure the output is a "failed:" line, and parsing that would
    // throw and hide the reason.
    ASSERT_EQ(api.status, 0) << api.output;
    nlohmann::json seen = nlohmann::json::parse(api.output);
    EXPECT_EQ(seen["files"], 4);
    EXPECT_EQ(seen["sound"], true);
    EXPECT_EQ(seen["message"], "cannot launch 'missing.exe': it is not a regular file in APP-DIR");
    EXPECT_EQ(seen["exitCode"], 1);
    EXPECT_EQ(seen["errors"].size(), 1u);
    // An unsound launcher's message is the first line verify prints of it.
    std::string lines = offline(project, {onefileTool().string(), "verify", "api/cut.exe"}).output;
    // The tool ran in the same project with the same relative path, so the file is named alike in
    // both texts.
    EXPECT_EQ(seen["unsound"], lines.substr(0, lines.find('\n')));
    EXPECT_EQ(seen["unsoundStatus"], 1);
    EXPECT_TRUE(readFile(project / "api" / "app.exe") == reference.launcher) << "the API made another launcher";
}

// A platform the packages have no program for, and a platform whose
// program was left out, are named; nothing starts.
TEST(Packages, TheNpmCommandRefusesWhereItHasNoProgram)
{
    fs::path dir = scratchDirectory("packages-npm-refusals");
    Packages made = makePackages(dir);
    fs::path project = emptyProject(dir / "project");
    // The main package is installed without its program package, even though this platform has
    // one.
    HostResult installed = offline(project, {"npm", "install", "--offline", "--omit=optional",
                                             (made.npm / ("onefile-" + made.version + ".tgz")).string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The second case below rests on this: with the program present, the command would simply run.
    ASSERT_FALSE(fs::exists(project / "node_modules" / "onefile-linux-x64"));
    // process.platform cannot be changed by plain assignment, so the property is defined anew. The
    // architecture stays the real one, hence darwin-x64 in the message expected.
    std::string pretend = "Object.defineProperty(process, 'platform', {value: 'darwin'});";
    struct {
        // JavaScript put in front of the require; empty where the real platform is to be seen.
        std::string setup;
        // The bare message, as the API's error carries it; the command puts "onefile: error: "
        // before it.
        std::string message;
    } cases[] = {
        {pretend, "onefile has no program for darwin-x64: it runs on linux-x64 and win32-x64"},
        {"", "onefile's program for linux-x64 is not installed: the package onefile-linux-x64 is missing (install "
             "without --omit=optional, on this platform)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The setup comes before the require, so the module already sees the changed platform when
        // it loads. Under -e process.argv holds node's own path alone, so the argument has to be
        // pushed onto it.
        HostResult command = offline(project, {"node", "-e", c.setup + "process.argv.push('--version');"
                                                                       "require('onefile/bin/onefile.js')"});
        EXPECT_EQ(command.status, 1);
        EXPECT_EQ(command.output, "onefile: error: " + c.message + "\n");
        // There is no x.exe in the project, and the message expected is still the one about the
        // platform, so the refusal has to come before the file is looked at.
        HostResult api = offline(project, {"node", "-e", c.setup + "require('onefile').verify('x.exe')"
                                                                   ".catch((e) => console.log(e.message))"});
        EXPECT_EQ(api.output, c.message + "\n");
    }
}

// The Windows package on Windows: its command and its API, run by a
// Windows Node under Wine, pack what the Linux tool packs.
TEST(Packages, TheWindowsNpmPackageRunsUnderWine)
{
    fs::path dir = scratchDirectory("packages-npm-windows");
    Packages made = makePackages(dir);
    Reference reference = referenceBuild(dir);
    fs::path project = emptyProject(dir / "project");
    for (const char *output : {"cmd", "api"})
        fs::create_directories(project / output);
    std::string v = made.version;
    // npm on Linux installs another platform's package only when forced.
    HostResult installed = offline(project, {"npm", "install", "--offline", "--force",
                                             (made.npm / ("onefile-" + v + ".tgz")).string(),
                                             (made.npm / ("onefile-win32-x64-" + v + ".tgz")).string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    // Node is given the command's script directly. The paths are turned into Windows form because
    // the program reading them runs under Wine; the reference was packed from the same directory
    // under its Linux path.
    std::vector<std::string> command = {ONEFILE_NODE_EXE,
                                        windowsPath(project / "node_modules" / "onefile" / "bin" / "onefile.js"),
                                        "build", windowsPath(reference.app), "-o", windowsPath(project / "cmd" / "app.exe")};
    command.insert(command.end(), reference.options.begin(), reference.options.end());
    HostResult built = underWine(command);
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(readFile(project / "cmd" / "app.exe") == reference.launcher);
    // Node under Wine cannot open a standard stream that shares its pipe
    // with the other one: the script writes what it saw to a file.
    writeFile(project / "pack.js",
              "const done = (text) => require('fs').writeFileSync(process.argv[4], text + '\\n');\n"
              "require('onefile').build({appDir: process.argv[2], launch: 'sample.exe', output: process.argv[3],\n"
              "  level: 3, exclude: ['*.pdb'], product: 'Pröduct'})\n"
              "  .then((r) => done('files ' + r.files), (e) => done('failed: ' + e.message));\n");
    // Does not go through underWine because the shell has to drop standard error, so it sets the
    // Node variable itself. Here wine-run is $0, and the script sees the application, the output
    // and seen.txt as process.argv[2], [3] and [4].
    HostResult api = runHost({"/bin/sh", "-c", "NODE_SKIP_PLATFORM_CHECK=1 \"$0\" \"$@\" 2>/dev/null",
                              (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), ONEFILE_NODE_EXE,
                              windowsPath(project / "pack.js"), windowsPath(reference.app),
                              windowsPath(project / "api" / "app.exe"), windowsPath(project / "seen.txt")});
    EXPECT_EQ(api.status, 0) << api.output;
    // A rejected build writes "failed: " and its message to the same file, so a mismatch here
    // shows the reason.
    EXPECT_EQ(readFile(project / "seen.txt"), "files 4\n");
    EXPECT_TRUE(readFile(project / "api" / "app.exe") == reference.launcher);
}

// What pip and the packaging tools check of a wheel: its tag in the name
// and in WHEEL, the glibc it names, and a RECORD that lists every file with
// its digest and size.
TEST(Packages, TheWheelsAreWhatPipExpects)
{
    fs::path dir = scratchDirectory("packages-wheels");
    Packages made = makePackages(dir);
    // readelf -V lists the symbol versions the program needs, among them names such as GLIBC_2.34.
    HostResult needed = runHost({"readelf", "-V", onefileTool().string()});
    // Pairs of numbers, so that 2.9 sorts below 2.34; as text it would sort above. The set's last
    // element is then the newest glibc needed.
    std::set<std::pair<int, int>> glibc;
    const std::string prefix = "GLIBC_2.";
    // Visits each occurrence; continuing at `at` + 1 keeps the search from finding the same one
    // again.
    for (size_t at = needed.output.find(prefix); at != std::string::npos; at = needed.output.find(prefix, at + 1)) {
        size_t digits = at + prefix.size();
        // stoi throws where no number follows, so that is checked first. It stops at the first
        // character that is not a digit: "2.34" gives 34 and "2.3.4" gives 3. isdigit needs the
        // cast, as a negative char is outside its range.
        if (digits < needed.output.size() && std::isdigit((unsigned char)needed.output[digits]))
            glibc.insert({2, std::stoi(needed.output.substr(digits))});
    }
    ASSERT_FALSE(glibc.empty()) << needed.output;
    // If the newest version needed is 2.34, the tag is py3-none-manylinux_2_34_x86_64. A wheel
    // that claimed an older glibc would install on systems where the program cannot start.
    std::string linuxTag = "py3-none-manylinux_2_" + std::to_string(glibc.rbegin()->second) + "_x86_64";
    std::string readme = readFile(fs::path(ONEFILE_SOURCE_DIR) / "README.md");
    // Nine characters are "py3-none-", so the README has to name the manylinux part, in
    // backquotes.
    EXPECT_NE(readme.find("`" + linuxTag.substr(9) + "`"), std::string::npos) << "the README names another glibc";
    // A failed assert ends the script with a nonzero status. RECORD must list exactly the
    // archive's names, itself included but with empty digest and size, since it cannot hold its
    // own hash. Digests are URL-safe base64 without the = padding. The upper 16 bits of
    // external_attr are the Unix mode: 0o100755 masked with 0o777 prints as 0o755. The order of
    // the prints matters to the searches below.
    writeFile(dir / "check.py",
              "import base64, hashlib, sys, zipfile\n"
              "wheel = zipfile.ZipFile(sys.argv[1])\n"
              "names = wheel.namelist()\n"
              "info = [n for n in names if n.endswith('.dist-info/RECORD')][0].rsplit('/', 1)[0]\n"
              "rows = [line.split(',') for line in wheel.read(info + '/RECORD').decode().splitlines()]\n"
              "listed = {row[0] for row in rows}\n"
              "assert listed == set(names), (listed ^ set(names))\n"
              "for name, digest, size in rows:\n"
              "    if name == info + '/RECORD':\n"
              "        assert digest == size == '', name\n"
              "        continue\n"
              "    data = wheel.read(name)\n"
              "    want = 'sha256=' + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode()\n"
              "    assert digest == want and int(size) == len(data), name\n"
              "print(wheel.read(info + '/WHEEL').decode(), end='')\n"
              "print(wheel.read(info + '/entry_points.txt').decode(), end='')\n"
              "print('Version: ' + [l for l in wheel.read(info + '/METADATA').decode().splitlines()\n"
              "                     if l.startswith('Version: ')][0][9:])\n"
              "print(oct(wheel.getinfo([n for n in names if '/bin/' in n][0]).external_attr >> 16 & 0o777))\n");
    // Both elements must be of one type for the braced list, hence the explicit std::string.
    for (const std::string &tag : {linuxTag, std::string("py3-none-win_amd64")}) {
        SCOPED_TRACE(tag);
        fs::path wheel = made.python / ("onefile-" + made.version + "-" + tag + ".whl");
        ASSERT_TRUE(fs::exists(wheel));
        HostResult checked = runHost({"python3", (dir / "check.py").string(), wheel.string()});
        ASSERT_EQ(checked.status, 0) << checked.output;
        // The two lines have to be neighbours in WHEEL. "false" tells pip that the wheel belongs
        // to a platform.
        EXPECT_NE(checked.output.find("Root-Is-Purelib: false\nTag: " + tag + "\n"), std::string::npos)
            << checked.output;
        EXPECT_NE(checked.output.find("[console_scripts]\nonefile = onefile:main\n"), std::string::npos);
        // Spans two of the script's prints: the version from METADATA, then the mode of the
        // program under bin/.
        EXPECT_NE(checked.output.find("Version: " + made.version + "\n0o755\n"), std::string::npos)
            << checked.output;
    }
}

// Installs the Linux wheel in a virtual environment of its own and checks both ways to start it,
// the onefile command and python -m onefile, against the tool.
TEST(Packages, TheLinuxWheelInstallsOfflineAndPacksAsTheToolDoes)
{
    fs::path dir = scratchDirectory("packages-wheel-linux");
    Packages made = makePackages(dir);
    Reference reference = referenceBuild(dir);
    fs::create_directories(dir / "pip");
    fs::path venv = dir / "venv";
    HostResult created = runHost({"python3", "-m", "venv", venv.string()});
    ASSERT_EQ(created.status, 0) << created.output;
    // The wheel is found by its tag's first word because the glibc number in its name depends on
    // the build. The search covers the whole path, so the scratch directory's name must not
    // contain that word.
    std::vector<fs::path> wheels;
    for (const auto &entry : fs::directory_iterator(made.python))
        if (entry.path().string().find("manylinux") != std::string::npos)
            wheels.push_back(entry.path());
    ASSERT_EQ(wheels.size(), 1u);
    HostResult installed = runHost({(venv / "bin" / "pip").string(), "install", "--no-index",
                                    "--disable-pip-version-check", wheels.front().string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    // A wheel for another platform is refused here.
    HostResult other = runHost({(venv / "bin" / "pip").string(), "install", "--no-index", "--disable-pip-version-check",
                                (made.python / ("onefile-" + made.version + "-py3-none-win_amd64.whl")).string()});
    // Only the status is compared; the wording is pip's.
    EXPECT_NE(other.status, 0) << other.output;

    std::vector<std::string> command = {(venv / "bin" / "onefile").string(), "build", reference.app.string(), "-o",
                                        (dir / "pip" / "app.exe").string()};
    command.insert(command.end(), reference.options.begin(), reference.options.end());
    HostResult built = runHost(command);
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(readFile(dir / "pip" / "app.exe") == reference.launcher);
    // With -m Python runs the package itself and not the installed console script, so this is a
    // second way in.
    HostResult version = runHost({(venv / "bin" / "python").string(), "-m", "onefile", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "onefile " + made.version + "\n");
    HostResult refused = runHost({(venv / "bin" / "onefile").string(), "verify", (dir / "none.exe").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, onefile({"verify", (dir / "none.exe").string()}).output);
}

// pip installs the Windows wheel for Windows only, and the program it
// holds packs under Wine what the Linux tool packs. (No Windows Python runs
// here: the console entry point is pip's own.)
TEST(Packages, TheWindowsWheelInstallsForWindowsAndItsProgramRunsUnderWine)
{
    fs::path dir = scratchDirectory("packages-wheel-windows");
    Packages made = makePackages(dir);
    Reference reference = referenceBuild(dir);
    fs::create_directories(dir / "pip");
    fs::path target = dir / "site-packages";
    // --platform makes pip on Linux choose files for Windows. pip accepts it only together with
    // --target and --only-binary=:all:, as nothing could be built from source for another
    // platform.
    HostResult installed = runHost({"python3", "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
                                    "--target", target.string(), "--platform", "win_amd64", "--only-binary=:all:",
                                    (made.python / ("onefile-" + made.version + "-py3-none-win_amd64.whl")).string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_TRUE(fs::exists(target / ("onefile-" + made.version + ".dist-info") / "entry_points.txt"));
    // The program is started straight from the unpacked wheel. wine-run gets its Linux path, while
    // the program's own arguments are Windows paths.
    std::vector<std::string> command = {(target / "onefile" / "bin" / "onefile.exe").string(), "build",
                                        windowsPath(reference.app), "-o", windowsPath(dir / "pip" / "app.exe")};
    command.insert(command.end(), reference.options.begin(), reference.options.end());
    HostResult built = underWine(command);
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(readFile(dir / "pip" / "app.exe") == reference.launcher);
}

namespace {

// One route of the README's install section (the text under every heading
// that starts "## Install"): the bullet whose bold title starts with
// `title`, as printed.
struct InstallRoute {
    std::vector<std::string> blocks;  // each code block's lines, its indentation removed
    std::vector<std::string> spans;   // the `code` in its text, wrapped lines joined
};

// Walks the README line by line, gathering code blocks as they come and the remaining text in one
// string, then cuts the spans out of that string. A title that matches no bullet gives an empty
// route, so callers have to check for what they need before using it.
InstallRoute readmeInstallRoute(const std::string &title)
{
    std::istringstream readme(readFile(fs::path(ONEFILE_SOURCE_DIR) / "README.md"));
    std::string line, prose;
    InstallRoute route;
    // Where the line just read stands: under an install heading, inside the wanted bullet, and,
    // for `inBlock`, whether the line before it was code of this route.
    bool inSection = false, inRoute = false, inBlock = false;
    while (std::getline(readme, line)) {
        // Each second-level heading decides this anew, so "## Installing the release files" counts
        // as well. A "### " line does not match and leaves it as it is.
        if (line.rfind("## ", 0) == 0)
            inSection = line.rfind("## Install", 0) == 0;
        // The next bullet or heading ends the route. This has to follow the update of `inSection`,
        // which it reads.
        if (line.rfind("- **", 0) == 0 || line.rfind("## ", 0) == 0)
            inRoute = inSection && line.rfind("- **" + title, 0) == 0;
        // Four spaces make a line code; a bullet's continuation lines, indented less, count as
        // text.
        bool code = line.rfind("    ", 0) == 0;
        if (inRoute && code) {
            size_t indent = line.find_first_not_of(' ');
            // A line that is not code, a blank one included, ends a block, so code with an empty
            // line in it comes back as two blocks. The callers' counts of blocks rest on this.
            if (!inBlock)
                route.blocks.emplace_back();
            // Removes at most six spaces: a line indented by six loses all of them, one indented
            // by eight keeps two, so nesting inside the example survives. A line of spaces alone
            // becomes an empty line.
            route.blocks.back() += (indent == std::string::npos ? "" : line.substr(std::min<size_t>(indent, 6))) + "\n";
        } else if (inRoute) {
            // For a blank line the search gives npos, and min turns that into the line's length,
            // so substr returns an empty string instead of throwing. The added space joins a span
            // that wraps over two lines.
            prose += line.substr(std::min(line.size(), line.find_first_not_of(' '))) + " ";
        }
        inBlock = inRoute && code;
    }
    // Takes the backquotes in pairs; one left without a partner ends the search.
    for (size_t open = prose.find('`'); open != std::string::npos; open = prose.find('`', open + 1)) {
        size_t close = prose.find('`', open + 1);
        if (close == std::string::npos)
            break;
        // For `npx` with its quotes at 0 and 4 this takes three characters from position 1.
        route.spans.push_back(prose.substr(open + 1, close - open - 1));
        // Moves past the closing quote; otherwise it would be taken as the opening one of the next
        // pair.
        open = close;
    }
    return route;
}

// The user's project: the application in dist/ as the README's lines name
// it, and the launcher the tool itself makes of it with those options.
std::string readmeProject(const fs::path &project, const std::vector<std::string> &options = {})
{
    fs::create_directories(project);
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", project / "dist",
             fs::copy_options::recursive);
    // The README's lines launch MyApp.exe, so the sample program takes that name before the
    // reference is packed.
    fs::rename(project / "dist" / "sample.exe", project / "dist" / "MyApp.exe");
    // Beside the project, not in it: dir/project gets dir/reference-project. The name keeps the
    // references of two projects in one test apart.
    fs::path reference = project.parent_path() / ("reference-" + project.filename().string());
    fs::create_directories(reference);
    std::vector<std::string> args = {"build", (project / "dist").string() + "/", "--launch", "MyApp.exe", "-o",
                                     (reference / "MyApp-onefile.exe").string()};
    args.insert(args.end(), options.begin(), options.end());
    HostResult r = onefile(args);
    EXPECT_EQ(r.status, 0) << r.output;
    return readFile(reference / "MyApp-onefile.exe");
}

// True if a line begins with `start`. The tests that run matching spans in a loop ask this first,
// because a loop that matches nothing would pass without having tested anything.
bool mentions(const std::vector<std::string> &lines, const std::string &start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; });
}

}  // namespace

// The npm lines as the README prints them, run in a project holding the
// three files of dist/npm, with no registry to reach: the shell lines
// install the command and pack, and the API example packs the same way.
TEST(Packages, TheReadmesNpmLinesInstallAndPackAsPrinted)
{
    fs::path dir = scratchDirectory("packages-readme-npm");
    Packages made = makePackages(dir);
    fs::path project = emptyProject(dir / "project");
    std::string reference = readmeProject(project);
    // The README's lines name the package files relative to the current directory.
    for (const auto &entry : fs::directory_iterator(made.npm))
        fs::copy_file(entry.path(), project / entry.path().filename());
    InstallRoute route = readmeInstallRoute("npm");
    // The first block holds the shell lines, the second the API example; the code below relies on
    // that order.
    ASSERT_EQ(route.blocks.size(), 2u);

    // Any fetch from a registry fails at once.
    HostResult shell = offline(project, {"/usr/bin/env", "npm_config_offline=true", "/bin/sh", "-ec",
                                         route.blocks[0]});
    // The shell ran with -e, so the status shows a failure in any of the block's lines and not
    // just in the last.
    ASSERT_EQ(shell.status, 0) << route.blocks[0] << shell.output;
    EXPECT_TRUE(readFile(project / "MyApp-onefile.exe") == reference) << "npx onefile made another launcher";
    EXPECT_FALSE(fs::exists(project / "node_modules" / "onefile-win32-x64")) << "another platform's program";
    // The lock names both platforms' files: the project installs on either.
    nlohmann::json lock = nlohmann::json::parse(readFile(project / "package-lock.json"));
    // The Windows package was not installed, yet its entry must be in the lock, resolved to the
    // file beside package.json and not to a registry.
    for (const std::string platform : {"linux-x64", "win32-x64"})
        EXPECT_EQ(lock["packages"]["node_modules/onefile-" + platform]["resolved"],
                  "file:onefile-" + platform + "-" + made.version + ".tgz")
            << lock.dump(2);

    std::string api = route.blocks[1];
    ASSERT_NE(api.find("require('onefile')"), std::string::npos) << api;
    // The shell lines left a launcher of this name; without the removal it could pass for the
    // API's.
    fs::remove(project / "MyApp-onefile.exe");
    // The README's API example sets an exclusion and an argument that its shell lines do not, so
    // it needs a reference of its own, made in a second project. These options have to follow the
    // example when it changes.
    std::string apiReference = readmeProject(dir / "api", {"--exclude", "*.pdb", "--arg", "{UNPACK_DIR}\\app.js"});
    // The example uses await, which a CommonJS script allows only inside an async function. The
    // added line reads `result`, so the example has to give its build result that name.
    writeFile(project / "readme.js", "(async () => {\n" + api +
                                         "console.log('files ' + result.files);\n"
                                         "})().catch((e) => { console.log('failed: ' + e.message); process.exit(3); });\n");
    HostResult ran = offline(project, {"/bin/sh", "-c", "node readme.js 2>/dev/null"});
    ASSERT_EQ(ran.status, 0) << api << ran.output;
    EXPECT_EQ(ran.output, "files 4\n");
    EXPECT_TRUE(readFile(project / "MyApp-onefile.exe") == apiReference) << "the API example made another launcher";
}

// The pip lines as printed, in a new virtual environment, with the two
// wheels in the current directory and no index.
TEST(Packages, TheReadmesPipLinesInstallAndPackAsPrinted)
{
    fs::path dir = scratchDirectory("packages-readme-pip");
    Packages made = makePackages(dir);
    fs::path project = dir / "project";
    std::string reference = readmeProject(project);
    // Both wheels are put there, as a user would have them; the README's line must lead pip to the
    // one for this platform.
    for (const auto &entry : fs::directory_iterator(made.python))
        fs::copy_file(entry.path(), project / entry.path().filename());
    fs::path venv = dir / "venv";
    HostResult created = runHost({"python3", "-m", "venv", venv.string()});
    ASSERT_EQ(created.status, 0) << created.output;
    InstallRoute route = readmeInstallRoute("pip");
    ASSERT_EQ(route.blocks.size(), 1u);
    // As an activated environment has it; pip's own index is out of reach.
    HostResult shell = runHost({"/usr/bin/env", "PATH=" + (venv / "bin").string() + ":/usr/bin:/bin",
                                "VIRTUAL_ENV=" + venv.string(), "PIP_INDEX_URL=http://127.0.0.1:9/",
                                "PIP_DISABLE_PIP_VERSION_CHECK=1", "PIP_RETRIES=0", "/bin/sh", "-ec",
                                "cd \"$0\" && eval \"$1\"", project.string(), route.blocks[0]});
    ASSERT_EQ(shell.status, 0) << route.blocks[0] << shell.output;
    // The block prints the version among other output, so the line is searched for and not
    // compared with the whole.
    EXPECT_NE(shell.output.find("onefile " + made.version + "\n"), std::string::npos) << shell.output;
    EXPECT_TRUE(readFile(project / "MyApp-onefile.exe") == reference) << "pip's onefile made another launcher";
}

// The release files' lines as printed: scripts/dist, which CI runs; on
// Linux the install line and the build line with a home of the test's
// own; on Windows the build line in a Command Prompt, under Wine, in the
// folder that holds onefile.exe.
TEST(Packages, TheReadmesReleaseFileLinesInstallAndPackAsPrinted)
{
    fs::path dir = scratchDirectory("packages-readme-release");
    std::string v = toolVersion();
    std::istringstream readme(readFile(fs::path(ONEFILE_SOURCE_DIR) / "README.md"));
    std::string line, section;
    bool distLine = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0)
            section = line;
        // Stays true once the line is found. The section must match in full, so the same line
        // under another heading does not count.
        distLine = distLine || (section == "## Installing the release files" && line.rfind("    sh scripts/dist ", 0) == 0);
    }
    EXPECT_TRUE(distLine) << "the README makes the release files another way";
    // The newline in front asks for the command at the start of a line, so a mention inside a
    // comment does not count.
    EXPECT_NE(readFile(fs::path(ONEFILE_SOURCE_DIR) / ".ci" / "run").find("\nsh scripts/dist "), std::string::npos)
        << "CI does not make the release files";

    InstallRoute onLinux = readmeInstallRoute("Linux");
    ASSERT_TRUE(mentions(onLinux.spans, "install ")) << "no install line";
    fs::path project = dir / "linux";
    std::string reference = readmeProject(project);
    // Copied under the release file's name, which the README's install line uses.
    fs::copy_file(onefileTool(), project / ("onefile-" + v + "-linux-x86_64"));
    // Stands in for the user's home, so the install line writes below the scratch directory and
    // leaves the real home alone.
    fs::path home = dir / "home";
    fs::create_directories(home);
    // The spans run in the README's order, which matters: the install line puts onefile in
    // .local/bin, and the build line finds it there through PATH. Spans that are not commands,
    // such as file names, are passed over.
    for (const std::string &span : onLinux.spans) {
        if (span.rfind("install ", 0) != 0 && span.rfind("onefile ", 0) != 0)
            continue;
        SCOPED_TRACE(span);
        // eval lets the shell expand what the printed line contains, such as ~ or $HOME, against
        // the home set here.
        HostResult r = runHost({"/usr/bin/env", "HOME=" + home.string(),
                                "PATH=" + (home / ".local" / "bin").string() + ":/usr/bin:/bin", "/bin/sh", "-ec",
                                "cd \"$0\" && eval \"$1\"", project.string(), span});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    EXPECT_TRUE(readFile(project / "MyApp-onefile.exe") == reference) << "the installed onefile made another launcher";

    InstallRoute onWindows = readmeInstallRoute("Windows");
    ASSERT_TRUE(mentions(onWindows.spans, "onefile-" + v + "-windows-x86_64.exe")) << "another file name";
    ASSERT_TRUE(mentions(onWindows.spans, "onefile build ")) << "no build line";
    // A new directory, so the launcher compared at the end cannot be the one the Linux lines made.
    project = dir / "windows";
    reference = readmeProject(project);
    // The build line says just "onefile"; the Command Prompt looks in the current folder and tries
    // the .exe ending by itself.
    fs::copy_file(ONEFILE_WINDOWS_TOOL, project / "onefile.exe");
    for (const std::string &span : onWindows.spans) {
        if (span.rfind("onefile build ", 0) != 0)
            continue;
        SCOPED_TRACE(span);
        // The project is $0 for the cd; "x" is a filler that shift drops, so exec starts at
        // wine-run.
        std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$0\" && shift && exec \"$@\"", project.string(),
                                            "x", (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), "cmd", "/c"};
        // The line is split at white space and each word becomes an argument of its own, which
        // suits a build line without quoted spaces.
        std::istringstream words(span);
        for (std::string word; words >> word;)
            command.push_back(word);
        HostResult r = runHost(command);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    EXPECT_TRUE(readFile(project / "MyApp-onefile.exe") == reference) << "onefile.exe made another launcher";
}
