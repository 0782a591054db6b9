// onefile.exe, the packer built for Windows, run under Wine: it packs,
// links and lists as the Linux tool does, and the same inputs give the same
// launcher from both.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "packer/host/host_file.h"
#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

// Runs onefile.exe under Wine with these arguments (paths in Windows form);
// its text output ends lines with CR LF, as text does on Windows, and comes
// back with LF alone.
HostResult windowsOnefile(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {(fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), ONEFILE_WINDOWS_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    HostResult result = runHost(argv);
    std::string lines;
    for (size_t i = 0; i < result.output.size(); i++)
        if (!(result.output[i] == '\r' && i + 1 < result.output.size() && result.output[i + 1] == '\n'))
            lines += result.output[i];
    result.output = lines;
    return result;
}

// An application with a program, a DLL-sized file, nested folders and
// names outside ASCII.
fs::path sampleApplication(const fs::path &dir)
{
    fs::path app = dir / "app";
    fs::create_directories(app / "data" / "ünïcode");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "ünïcode" / "naïve.txt", "ünïcode contents");
    std::string big;
    // More than one compression job (8 MiB): the frame is the Linux tool's only
    // when both compress with workers.
    uint32_t state = 1;
    for (int i = 0; i < 20000000; i++) {
        state = state * 1103515245u + 12345u;
        big += (char)('a' + (state >> 16) % 16);
    }
    writeFile(app / "data" / "big.bin", big);
    return app;
}

}  // namespace

TEST(WindowsTool, BuildGivesTheLinuxToolsBytesAndTheLauncherRuns)
{
    fs::path dir = scratchDirectory("windows-tool-build");
    fs::path app = sampleApplication(dir);
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    std::vector<std::string> options = {"--launch", "probe.exe", "--console", "--level", "5", "--company", "Ëxample",
                                        "--unpack-spec", "{PROGRAM_DIR}\\unpacked"};
    std::vector<std::string> linuxArgs = {"build", app.string(), "-o", (dir / "linux" / "app.exe").string()};
    linuxArgs.insert(linuxArgs.end(), options.begin(), options.end());
    HostResult fromLinux = onefile(linuxArgs);
    ASSERT_EQ(fromLinux.status, 0) << fromLinux.output;
    // Windows names the file whatever the case: the entry keeps the name the
    // file system gives.
    std::vector<std::string> windowsArgs = {"build", windowsPath(app), "-o", windowsPath(dir / "windows" / "app.exe")};
    windowsArgs.insert(windowsArgs.end(), options.begin(), options.end());
    windowsArgs[5] = "PROBE.EXE";
    HostResult fromWindows = windowsOnefile(windowsArgs);
    ASSERT_EQ(fromWindows.status, 0) << fromWindows.output;
    EXPECT_EQ(fromWindows.output.rfind("packed 3 files: ", 0), 0u) << fromWindows.output;
    EXPECT_EQ(readFile(dir / "windows" / "app.exe"), readFile(dir / "linux" / "app.exe"));

    HostResult listed = windowsOnefile({"list", windowsPath(dir / "windows" / "app.exe"), "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, onefile({"list", (dir / "linux" / "app.exe").string(), "--json"}).output);

    RunResult run = runLauncher(dir / "windows" / "app.exe", "", {{"PROBE_EXIT", "5"}});
    EXPECT_EQ(run.exitCode, 5u) << run.out << run.err;
    EXPECT_EQ(readFile(dir / "windows" / "unpacked" / "data" / "ünïcode" / "naïve.txt"), "ünïcode contents");
}

// Paths people have on Windows: an application whose files lie more than
// 600 UTF-16 units below APP-DIR, in folders named outside ASCII, packs as
// the Linux tool packs it, and APP-DIR may be written "/some/dir" (a path on
// the current drive, not an option).
TEST(WindowsTool, LongPathsAndSlashPathsPackAsOnLinux)
{
    fs::path dir = scratchDirectory("windows-tool-long");
    fs::path app = dir / "app";
    fs::path deep = app;
    for (int level = 0; level < 5; level++)
        deep /= std::string(20, 'd') + "\xC3\xBC" + std::to_string(level) + std::string(98, 'e');  // 120 units
    fs::create_directories(deep);
    fs::copy_file(probeExe(), app / "probe.exe");
    std::string leaf = "na\xC3\xAFve-" + std::string(40, 'n') + ".txt";
    writeFile(deep / leaf, "far below");
    ASSERT_GT(deep.lexically_relative(app).u16string().size(), 600u);
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    std::vector<std::string> options = {"--launch", "probe.exe", "--console", "--level", "3", "--unpack-spec",
                                        "{PROGRAM_DIR}\\unpacked"};
    std::vector<std::string> linuxArgs = {"build", app.string(), "-o", (dir / "linux" / "app.exe").string()};
    linuxArgs.insert(linuxArgs.end(), options.begin(), options.end());
    HostResult fromLinux = onefile(linuxArgs);
    ASSERT_EQ(fromLinux.status, 0) << fromLinux.output;
    for (const std::string &given : {windowsPath(app), app.string()}) {
        SCOPED_TRACE(given);
        fs::remove(dir / "windows" / "app.exe");
        std::vector<std::string> windowsArgs = {"build", given, "-o", windowsPath(dir / "windows" / "app.exe")};
        windowsArgs.insert(windowsArgs.end(), options.begin(), options.end());
        HostResult fromWindows = windowsOnefile(windowsArgs);
        ASSERT_EQ(fromWindows.status, 0) << fromWindows.output;
        EXPECT_EQ(readFile(dir / "windows" / "app.exe"), readFile(dir / "linux" / "app.exe"));
    }
    RunResult run = runLauncher(dir / "windows" / "app.exe", "", {{"PROBE_EXIT", "3"}});
    EXPECT_EQ(run.exitCode, 3u) << run.out << run.err;
    EXPECT_EQ(readFile(dir / "windows" / "unpacked" / deep.lexically_relative(app) / leaf), "far below");
}

// Every way a Windows user writes APP-DIR and -o names the same files: a
// drive letter with either separator, a drive's root, a separator at the
// end, "." and "..", a path relative to the current directory or rooted on
// its drive, a share, the long forms, a short 8.3 name. Each packs the
// Linux tool's bytes.
TEST(WindowsTool, EveryWayOfWritingAPathPacksTheLinuxToolsBytes)
{
    fs::path dir = scratchDirectory("windows-tool-paths");
    fs::path app = dir / "application folder";
    fs::create_directories(app / "data" / "ünïcode");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "ünïcode" / "naïve.txt", "ünïcode contents");
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    fs::create_directories(dir / "sub");
    std::vector<std::string> options = {"--launch", "probe.exe", "--console", "--level", "3"};
    std::vector<std::string> linuxArgs = {"build", app.string() + "/", "-o", (dir / "linux" / "app.exe").string()};
    linuxArgs.insert(linuxArgs.end(), options.begin(), options.end());
    HostResult fromLinux = onefile(linuxArgs);
    ASSERT_EQ(fromLinux.status, 0) << fromLinux.output;
    std::string expected = readFile(dir / "linux" / "app.exe");

    // APP-DIR at the root of a drive; the current directory lies on Z:.
    DriveMapping drive('p', app);
    ShareMapping share("onefile-paths", dir);
    HostResult listing = runHost({(fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), "cmd", "/c", "dir", "/x",
                                  windowsPath(dir)});
    size_t line = listing.output.find(" application folder");
    ASSERT_NE(line, std::string::npos) << listing.output;
    size_t nameEnd = listing.output.find_last_not_of(' ', line);
    std::string shortName = listing.output.substr(listing.output.rfind(' ', nameEnd) + 1,
                                                  nameEnd - listing.output.rfind(' ', nameEnd));
    ASSERT_NE(shortName.find('~'), std::string::npos) << listing.output;

    std::string w = windowsPath(dir), slashed = w;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string out = windowsPath(dir / "windows" / "app.exe");
    struct {
        std::string appDir, output;
    } cases[] = {
        {w + "\\application folder\\", out},
        {slashed + "/application folder/", slashed + "/windows/app.exe"},
        {w + "\\sub/../application folder", out},
        {w + "\\.\\sub\\..\\.\\application folder\\\\", out},
        {"application folder\\", "windows\\app.exe"},
        {"application folder/", "windows/app.exe"},
        {".\\application folder", ".\\windows\\app.exe"},
        {"sub\\..\\application folder", "..\\" + dir.filename().string() + "\\windows\\app.exe"},
        {dir.string() + "/application folder/", dir.string() + "/windows/app.exe"},
        {"P:\\", out},
        {"P:/", out},
        {"p:", out},
        {"\\\\?\\" + w + "\\application folder", "\\\\?\\" + out},
        {"\\\\?\\" + w + "\\application folder\\", out},
        {"\\\\localhost\\onefile-paths\\application folder\\", "\\\\localhost\\onefile-paths\\windows\\app.exe"},
        {"//localhost/onefile-paths/application folder", out},
        {"\\\\?\\UNC\\localhost\\onefile-paths\\application folder", out},
        {w + "\\" + shortName + "\\", out},
        {shortName, out},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.appDir + " -o " + c.output);
        fs::remove(dir / "windows" / "app.exe");
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(),
                                         (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), ONEFILE_WINDOWS_TOOL,
                                         "build", c.appDir, "-o", c.output};
        argv.insert(argv.end(), options.begin(), options.end());
        HostResult fromWindows = runHost(argv);
        ASSERT_EQ(fromWindows.status, 0) << fromWindows.output;
        EXPECT_TRUE(readFile(dir / "windows" / "app.exe") == expected) << "another launcher";
    }
    // Nor does any spelling get a launcher written into APP-DIR.
    struct {
        std::string appDir, output;
    } inside[] = {
        {w + "\\application folder\\", w + "\\application folder\\x.exe"},
        {slashed + "/application folder/", "application folder\\x.exe"},
        {"application folder", slashed + "/application folder/sub/../x.exe"},
        {shortName, "application folder\\x.exe"},
        {w + "\\application folder", shortName + "\\x.exe"},
        {"P:\\", "application folder\\x.exe"},
    };
    for (const auto &c : inside) {
        SCOPED_TRACE(c.appDir + " -o " + c.output);
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(),
                                         (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), ONEFILE_WINDOWS_TOOL,
                                         "build", c.appDir, "-o", c.output};
        argv.insert(argv.end(), options.begin(), options.end());
        HostResult refused = runHost(argv);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find("' lies in APP-DIR '"), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(app / "x.exe"));
        fs::remove(app / "x.exe");
    }
}

// The long form the file calls take, from the full path the system forms:
// what lies past the root loses its trailing separators, the root keeps
// its own, and a path in the long or device form keeps its prefix.
TEST(WindowsTool, TheLongFormOfAFullPathKeepsItsRoot)
{
    struct {
        std::wstring full, longForm;
    } cases[] = {
        {L"C:\\app", L"\\\\?\\C:\\app"},
        {L"C:\\app\\", L"\\\\?\\C:\\app"},
        {L"C:\\app\\\\\\", L"\\\\?\\C:\\app"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\dir\\", L"\\\\?\\UNC\\server\\share\\dir"},
        {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\?\\C:\\app\\", L"\\\\?\\C:\\app"},
        {L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
        {L"\\\\?\\UNC\\server\\share\\dir\\", L"\\\\?\\UNC\\server\\share\\dir"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\Volume{0b1c}\\", L"\\\\?\\Volume{0b1c}\\"},
        {L"\\\\.\\pipe\\name\\", L"\\\\.\\pipe\\name\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fs::path(c.full).string());
        EXPECT_TRUE(longFormOfFullPath(c.full) == c.longForm) << fs::path(longFormOfFullPath(c.full)).string();
    }
}

TEST(WindowsTool, LinkAndItsErrorsAreTheLinuxTools)
{
    fs::path dir = scratchDirectory("windows-tool-link");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    HostResult fromLinux = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linux" / "app.exe").string(),
                                "--product", "Pröduct"});
    ASSERT_EQ(fromLinux.status, 0) << fromLinux.output;
    HostResult fromWindows = windowsOnefile({"link", windowsPath(dir / "payload.bin"), "-o",
                                         windowsPath(dir / "windows" / "app.exe"), "--product", "Pröduct"});
    ASSERT_EQ(fromWindows.status, 0) << fromWindows.output;
    EXPECT_EQ(readFile(dir / "windows" / "app.exe"), readFile(dir / "linux" / "app.exe"));

    HostResult missing = windowsOnefile({"link", windowsPath(dir / "absent.bin"), "-o",
                                         windowsPath(dir / "windows" / "b.exe")});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.output, "onefile: error: payload file not found: " + windowsPath(dir / "absent.bin") + "\n");
    EXPECT_FALSE(fs::exists(dir / "windows" / "b.exe"));
}

// Wine shows a Linux link to a directory as a reparse point and resolves a
// link to a file in place: onefile.exe follows both where they stay inside
// APP-DIR, and refuses the others with the Linux tool's words.
TEST(WindowsTool, LinksInAppDirAreFollowedOrRefusedAsOnLinux)
{
    fs::path dir = scratchDirectory("windows-tool-links");
    fs::path app = dir / "app";
    fs::create_directories(app / "real" / "deeper");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "real" / "deeper" / "f.txt", "reached through links");
    fs::create_symlink("real", app / "dirlink");
    fs::create_symlink("real/deeper/f.txt", app / "filelink.txt");
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    auto both = [&](const std::string &name) {
        HostResult fromLinux = onefile({"build", app.string(), "--launch", "probe.exe", "--level", "1", "-o",
                                        (dir / "linux" / name).string()});
        HostResult fromWindows = windowsOnefile({"build", windowsPath(app), "--launch", "probe.exe", "--level", "1",
                                                 "-o", windowsPath(dir / "windows" / name)});
        return std::make_pair(fromLinux, fromWindows);
    };
    auto [followedLinux, followedWindows] = both("app.exe");
    ASSERT_EQ(followedLinux.status, 0) << followedLinux.output;
    ASSERT_EQ(followedWindows.status, 0) << followedWindows.output;
    EXPECT_EQ(readFile(dir / "windows" / "app.exe"), readFile(dir / "linux" / "app.exe"));
    EXPECT_NE(onefile({"list", (dir / "windows" / "app.exe").string()}).output.find("dirlink\\deeper\\f.txt"),
              std::string::npos);

    fs::create_symlink("/etc", app / "outside");
    fs::create_symlink("..", app / "real" / "loop");
    auto [refusedLinux, refusedWindows] = both("refused.exe");
    EXPECT_NE(refusedWindows.status, 0);
    const char *loop = "onefile: error: cannot pack 'real/loop': a link to a directory that holds it\n";
    // Each tool names the target as its host writes paths.
    for (const auto &[output, target] : {std::make_pair(refusedLinux.output, std::string("/etc")),
                                         std::make_pair(refusedWindows.output, windowsPath("/etc"))}) {
        EXPECT_NE(output.find(loop), std::string::npos) << output;
        EXPECT_NE(output.find("onefile: error: cannot pack 'outside': a link to " + target + ", outside APP-DIR\n"),
                  std::string::npos)
            << output;
    }
    EXPECT_FALSE(fs::exists(dir / "windows" / "refused.exe"));
}

// On a console (Wine gives one inside a pty) build shows its progress, as
// the Linux tool does on a terminal; off one it prints only its summary.
TEST(WindowsTool, OnAConsoleBuildShowsItsProgress)
{
    fs::path dir = scratchDirectory("windows-tool-console");
    fs::path app = sampleApplication(dir);
    std::string command = "'" + (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string() + "' '" ONEFILE_WINDOWS_TOOL
                          "' build '" + windowsPath(app) + "' --launch probe.exe --console --level 3 -o '" +
                          windowsPath(dir / "app.exe") + "'";
    HostResult onConsole = runHost({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(onConsole.status, 0) << onConsole.output;
    // Wine draws its console on the pty with cursor moves of its own.
    std::string drawn;
    for (size_t i = 0; i < onConsole.output.size(); i++) {
        if (onConsole.output[i] == '\033' && i + 1 < onConsole.output.size() && onConsole.output[i + 1] == '[') {
            for (i += 2; i < onConsole.output.size() && !isalpha((unsigned char)onConsole.output[i]);)
                i++;
            continue;
        }
        drawn += onConsole.output[i];
    }
    EXPECT_NE(drawn.find("packing:"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("packed"), std::string::npos) << drawn;
    HostResult offConsole = windowsOnefile({"build", windowsPath(app), "--launch", "probe.exe", "--console",
                                            "--level", "3", "-o", windowsPath(dir / "app.exe")});
    ASSERT_EQ(offConsole.status, 0) << offConsole.output;
    EXPECT_EQ(offConsole.output.find("packing: "), std::string::npos) << offConsole.output;
}

// Windows names ignore case: an output in APP-DIR spelled in other letters
// is still in APP-DIR, and two outputs so spelled are one file.
TEST(WindowsTool, OutputsAreComparedAsWindowsComparesNames)
{
    fs::path dir = scratchDirectory("windows-tool-output-place");
    writeFile(dir / "app" / "main.exe", readFile(probeExe()));
    fs::create_directories(dir / "out");
    std::string app = windowsPath(dir / "app");
    std::string upper = windowsPath(dir / "APP");
    struct {
        const char *what;
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {"-o in APP-DIR in capitals", {"-o", upper + "\\x.exe"},
         "onefile: error: -o '" + upper + "\\x.exe' lies in APP-DIR '" + app +
             "': it would replace the application's files and be packed by the next build; write it elsewhere"},
        {"-o and --keep-payload in other letters",
         {"-o", windowsPath(dir / "out" / "X.exe"), "--keep-payload", windowsPath(dir / "out" / "x.EXE")},
         "onefile: error: --keep-payload '" + windowsPath(dir / "out" / "x.EXE") + "' is the same file as -o '" +
             windowsPath(dir / "out" / "X.exe") + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"build", app, "--launch", "main.exe"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = windowsOnefile(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.output, c.line + "\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "app"), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// Starts a console build of DIR/app into DIR/out and sends Ctrl+C to its
// console once the output has begun.
static RunResult ctrlCDuringABuild(const fs::path &dir)
{
    RunSpec spec;
    spec.program = windowsPath(ONEFILE_WINDOWS_TOOL);
    spec.commandLine = "\"" + spec.program + "\" build \"" + windowsPath(dir / "app") +
                       "\" --launch main.exe --console --level 19 -o \"" + windowsPath(dir / "out" / "b.exe") + "\"";
    spec.inConsole = true;
    fs::path go = dir / "go";  // the driver sends the event once it exists
    spec.driverKeys = {{"console_event", "0"}, {"event_after", windowsPath(go)}};
    RunResult result;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        result = runWindows(spec);
        ended = true;
    });
    auto outputBegun = [&] {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(dir / "out", error))
            if (entry.file_size(error) > 0)
                return true;
        return false;
    };
    while (!outputBegun() && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writeFile(go, "");
    run.join();
    return result;
}

// Ctrl+C in onefile.exe's console while it compresses: it stops at its next
// step, its unwinding removes what it made (Windows cannot remove a file
// that is still open), and it ends with the system's status for Ctrl+C.
// Wine hands the event to the console's processes on a thread it makes for
// it, which on a loaded machine can come after a build has ended: such a
// build must have finished whole, and is made again with an input twice as
// large, which keeps the tool busy longer.
TEST(WindowsTool, CtrlCStopsABuildAndLeavesNothingBehind)
{
    fs::path dir = scratchDirectory("windows-tool-ctrl-c");
    fs::create_directories(dir / "out");
    RunResult result;
    for (int attempt = 0, megabytes = 24; attempt < 3; attempt++, megabytes *= 2) {
        SCOPED_TRACE(std::to_string(megabytes) + " MiB");
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        fs::remove(dir / "go");
        writeFile(dir / "app" / "main.exe", readFile(probeExe()) + noiseBytes(megabytes << 20, 11));
        result = ctrlCDuringABuild(dir);
        EXPECT_EQ(result.result["event_sent"], "1") << result.driverOutput;
        if (result.exitCode != 0)
            break;
        EXPECT_EQ(onefile({"verify", (dir / "out" / "b.exe").string()}).status, 0)
            << "a build that the event reached too late is whole";
    }
    EXPECT_EQ(result.exitCode, 0xC000013Au) << result.err << result.driverOutput;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// verify and extract of onefile.exe: the Linux tool's findings, and the
// same files written, non-ASCII names included; a planted link to a
// directory is refused as on Linux.
TEST(WindowsTool, VerifyAndExtractAreTheLinuxTools)
{
    fs::path dir = scratchDirectory("windows-tool-extract");
    fs::path app = dir / "app";
    fs::create_directories(app / "data" / "ünïcode");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "ünïcode" / "naïve.txt", "ünïcode contents");
    writeFile(app / "data" / "empty", "");
    fs::path exe = dir / "app.exe";
    HostResult built = onefile({"build", app.string(), "--launch", "probe.exe", "-o", exe.string(), "--level", "1"});
    ASSERT_EQ(built.status, 0) << built.output;
    HostResult verified = windowsOnefile({"verify", windowsPath(exe)});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, windowsPath(exe) + ": 1 frame with an index\n" + windowsPath(exe) + ": sound\n");
    fs::path damaged = linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders(), 0x12345678) + endMarker()),
                                      "{PROGRAM_DIR}\\x", "damaged.exe");
    HostResult bad = windowsOnefile({"verify", windowsPath(damaged)});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, windowsPath(damaged) + ": " +
                              onefile({"verify", damaged.string()}).output.substr(damaged.string().size() + 2));

    HostResult extracted = windowsOnefile({"extract", windowsPath(exe), windowsPath(dir / "out")});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(readFile(dir / "out" / "data" / "ünïcode" / "naïve.txt"), "ünïcode contents");
    EXPECT_EQ(readFile(dir / "out" / "probe.exe"), readFile(probeExe()));
    EXPECT_TRUE(fs::exists(dir / "out" / "data" / "empty"));
    HostResult again = windowsOnefile({"extract", windowsPath(exe), windowsPath(dir / "out")});
    EXPECT_NE(again.output.find("0 files written (0 bytes), 3 already in place"), std::string::npos) << again.output;

    fs::create_directories(dir / "linked");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked" / "data");
    HostResult refused = windowsOnefile({"extract", windowsPath(exe), windowsPath(dir / "linked")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("onefile: error: refusing to unpack through"), std::string::npos) << refused.output;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// onefile.exe reads the same patterns the same way, and its JSON result is
// the Linux tool's but for the paths.
TEST(WindowsTool, ExcludesAndTheJsonResultAreTheLinuxTools)
{
    fs::path dir = scratchDirectory("windows-tool-exclude");
    fs::path app = dir / "app";
    fs::create_directories(app / "Tests" / "deep");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "probe.PDB", "debug");
    writeFile(app / "Tests" / "deep" / "case.txt", "test");
    writeFile(app / "keep.txt", "kept");
    std::vector<std::string> options = {"--launch", "probe.exe", "--level", "3", "--exclude", "*.pdb",
                                        "--exclude", "**\\tests\\**", "--exclude", "*.obj", "--json"};
    fs::create_directories(dir / "linux");
    fs::create_directories(dir / "windows");
    std::vector<std::string> linuxArgs = {"build", app.string(), "-o", (dir / "linux" / "app.exe").string()};
    linuxArgs.insert(linuxArgs.end(), options.begin(), options.end());
    HostResult fromLinux = onefile(linuxArgs);
    ASSERT_EQ(fromLinux.status, 0) << fromLinux.output;
    std::vector<std::string> windowsArgs = {"build", windowsPath(app), "-o", windowsPath(dir / "windows" / "app.exe")};
    windowsArgs.insert(windowsArgs.end(), options.begin(), options.end());
    HostResult fromWindows = windowsOnefile(windowsArgs);
    ASSERT_EQ(fromWindows.status, 0) << fromWindows.output;
    EXPECT_TRUE(readFile(dir / "windows" / "app.exe") == readFile(dir / "linux" / "app.exe"));
    // The object follows the lines on standard error in the combined output.
    auto result = [](const HostResult &r) {
        nlohmann::json json = nlohmann::json::parse(r.output.substr(r.output.find("\n{") + 1));
        json.erase("output");
        json.erase("warnings");  // they name APP-DIR as each tool was given it
        return json;
    };
    nlohmann::json linuxResult = result(fromLinux), windowsResult = result(fromWindows);
    EXPECT_EQ(windowsResult, linuxResult);
    EXPECT_EQ(linuxResult["files"], 2);
    EXPECT_EQ(linuxResult["excludes"][1]["matched"], 1);
    EXPECT_EQ(linuxResult["excludes"][2]["matched"], 0);
}
