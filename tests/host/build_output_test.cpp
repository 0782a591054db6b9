// What `onefile build` writes as a whole: the same launcher, byte for byte,
// for the same application whatever machine packs it, and an existing
// output that stays as it was until a new one is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "packer/app/app_walk.h"
#include "packer/payload/entry_stream.h"
#include "packer/payload/payload_writer.h"
#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

// Larger than three of the compressor's 8 MiB jobs, and compressible, so
// that the jobs' boundaries and the workers that take them matter.
std::vector<std::pair<std::string, std::string>> largeApplication()
{
    std::string base = noiseBytes(1 << 20, 21);
    std::string large;
    for (unsigned i = 0; large.size() < (26u << 20); i++)
        large += base.substr(i * 7919 % (1 << 19), 1 << 19) + std::to_string(i);
    return {
        {"app.exe", readFile(probeExe())},
        {"data/large.bin", large},
        {"data/one.txt", "one"},
        {"data/two.txt", "two"},
        {"z/last.txt", std::string(3000, 'z')},
    };
}

// The packer takes one worker per processor the system says is online; a
// mount namespace of its own, with another list of online processors
// bound over the system's, makes it see `processors`. Returns the command
// that runs `argv` that way, or nothing where namespaces or mounts are not
// allowed.
std::vector<std::string> withProcessors(unsigned processors, const fs::path &scratch,
                                        const std::vector<std::string> &argv)
{
    fs::path online = scratch / ("online-" + std::to_string(processors));
    writeFile(online, processors == 1 ? "0\n" : "0-" + std::to_string(processors - 1) + "\n");
    std::vector<std::string> command = {"unshare", "-m", "sh", "-c",
                                        "mount --bind \"$0\" /sys/devices/system/cpu/online && exec \"$@\"",
                                        online.string()};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace

// Two copies of one application, at other paths, their files made in other
// orders at other times, packed with 1, 2, 5 and every processor: one
// launcher, byte for byte.
TEST(BuildOutput, TheSameApplicationGivesTheSameLauncherWhateverTheNumberOfWorkers)
{
    fs::path dir = scratchDirectory("build-output-same");
    HostResult seen = runHost(withProcessors(2, dir, {"getconf", "_NPROCESSORS_ONLN"}));
    if (seen.status != 0)
        GTEST_SKIP() << "cannot give the packer another number of processors here: " << seen.output;
    ASSERT_EQ(seen.output, "2\n");

    auto files = largeApplication();
    for (const auto &[name, contents] : files)
        writeFile(dir / "first copy" / name, contents);
    std::reverse(files.begin(), files.end());
    for (const auto &[name, contents] : files) {
        writeFile(dir / "second" / "copy" / name, contents);
        fs::last_write_time(dir / "second" / "copy" / name, fs::file_time_type::clock::now() - std::chrono::hours(30));
    }
    struct {
        const char *copy;
        unsigned processors;  // 0: as the machine has
    } builds[] = {{"first copy", 0}, {"first copy", 1}, {"second/copy", 2}, {"second/copy", 5}, {"first copy", 0}};
    std::vector<std::string> launchers;
    int n = 0;
    for (const auto &build : builds) {
        SCOPED_TRACE(std::string(build.copy) + ", processors " + std::to_string(build.processors));
        // The output's name is in the version information: the same name in
        // another directory.
        fs::path out = dir / ("out-" + std::to_string(n++)) / "app-onefile.exe";
        fs::create_directories(out.parent_path());
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + toolFreePath().string(), onefileTool().string(),
                                         "build", (dir / build.copy).string(), "--launch", "app.exe", "-o",
                                         out.string(), "--level", "3", "--console",
                                         "--unpack-spec", "{PROGRAM_DIR}\\unpacked"};
        HostResult r = runHost(build.processors == 0 ? argv : withProcessors(build.processors, dir, argv));
        ASSERT_EQ(r.status, 0) << r.output;
        launchers.push_back(readFile(out));
        EXPECT_TRUE(launchers.back() == launchers.front()) << "differs from the first build";
    }
    // A launcher, not two empty files: it runs and unpacks the application.
    RunResult run = runLauncher(dir / "out-4" / "app-onefile.exe", "", {{"PROBE_EXIT", "5"}});
    EXPECT_EQ(run.exitCode, 5u) << run.out << run.err;
    EXPECT_EQ(filesBelow(dir / "out-4" / "unpacked").size(), files.size());
}

// A build that fails on its way, at the payload or at the image itself,
// leaves the launcher that was there before as it was, and nothing beside
// it; a build that completes replaces it.
TEST(BuildOutput, AnExistingOutputIsReplacedOnlyByACompleteLauncher)
{
    fs::path dir = scratchDirectory("build-output-replace");
    writeFile(dir / "old-app" / "app.exe", readFile(probeExe()));
    writeFile(dir / "new-app" / "app.exe", readFile(probeExe()));
    writeFile(dir / "new-app" / "data" / "noise.bin", noiseBytes(3 << 20, 8));
    auto build = [&](const std::string &app, const fs::path &out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"build", (dir / app).string(), "--launch", "app.exe", "-o", out.string(),
                                         "--level", "1", "--console"};
        args.insert(args.end(), extra.begin(), extra.end());
        return onefile(args);
    };
    ASSERT_EQ(build("old-app", dir / "old.exe", {}).status, 0);
    HostResult fresh = build("new-app", dir / "new.exe", {"--keep-payload", (dir / "payload.bin").string()});
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    std::string oldLauncher = readFile(dir / "old.exe"), newLauncher = readFile(dir / "new.exe");
    // The payload is written beside the output first, then the launcher
    // that holds it.
    uint64_t payloadBytes = fs::file_size(dir / "payload.bin");
    uint64_t imageRest = newLauncher.size() - payloadBytes;
    ASSERT_GT(imageRest, 64u << 10);
    struct {
        const char *what;
        uint64_t room;  // besides the old launcher
        bool namesOutput;
    } failures[] = {
        {"no room for the payload", 1 << 20, false},
        {"room for the payload but not the launcher", payloadBytes + imageRest / 2, true},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.what);
        fs::path place = dir / "small";
        SmallFilesystem small(place, oldLauncher.size() + failure.room);
        if (!small.mounted())
            GTEST_SKIP() << small.reason();
        writeFile(place / "app.exe", oldLauncher);
        HostResult r = build("new-app", place / "app.exe", {});
        EXPECT_NE(r.status, 0);
        // One line with the system's reason; where the launcher itself did
        // not fit, it names the launcher, not the temporary file.
        EXPECT_EQ(r.output.rfind("onefile: error: cannot write ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(": No space left on device\n"), std::string::npos) << r.output;
        if (failure.namesOutput) {
            EXPECT_EQ(r.output, "onefile: error: cannot write " + (place / "app.exe").string() +
                                    ": No space left on device\n");
        }
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_TRUE(readFile(place / "app.exe") == oldLauncher) << "the old launcher changed";
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(place))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"app.exe"});
    }
    fs::create_directories(dir / "roomy");
    writeFile(dir / "roomy" / "new.exe", oldLauncher);
    HostResult replaced = build("new-app", dir / "roomy" / "new.exe", {});
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_TRUE(readFile(dir / "roomy" / "new.exe") == newLauncher);
}

// The frames are compressed on several threads: the progress starts at
// nothing, follows them as each comes out, never goes back, never counts
// more compressed than was read, and ends at the whole entry stream and the
// whole payload file.
TEST(BuildOutput, ProgressFollowsTheFramesToTheEndOfThePayload)
{
    fs::path dir = scratchDirectory("build-output-progress");
    // Each file fills a frame of its own.
    writeFile(dir / "app" / "app.exe", programHeaders(noiseBytes(3u << 20, 3)));
    for (int i = 0; i < 5; i++)
        writeFile(dir / "app" / ("data" + std::to_string(i) + ".bin"), noiseBytes(2u << 20, 10 + i));
    AppWalk walk = walkApplication(dir / "app", "app.exe");
    ASSERT_TRUE(walk.problems.empty());
    checksumAppFiles(walk.files);
    struct Heard {
        uint64_t read, compressed, out;
    };
    std::vector<Heard> heard;
    writePayloadFile(
        walk.files, dir / "payload.bin", 3,
        [&](uint64_t read, uint64_t compressed, uint64_t out) { heard.push_back({read, compressed, out}); },
        defaultMaxWindowLog, 1 << 20);
    ASSERT_FALSE(heard.empty());
    uint64_t total = entryStreamSize(walk.files);
    EXPECT_EQ(heard.front().read, 0u);
    EXPECT_EQ(heard.front().out, 0u);
    EXPECT_EQ(heard.back().read, total);
    EXPECT_EQ(heard.back().compressed, total);
    EXPECT_EQ(heard.back().out, fs::file_size(dir / "payload.bin"));
    unsigned grew = 0;
    for (size_t i = 0; i < heard.size(); i++) {
        if (i > 0) {
            EXPECT_GE(heard[i].read, heard[i - 1].read);
            EXPECT_GE(heard[i].compressed, heard[i - 1].compressed);
            EXPECT_GE(heard[i].out, heard[i - 1].out);
            grew += heard[i].out > heard[i - 1].out ? 1 : 0;
        }
        EXPECT_LE(heard[i].compressed, heard[i].read);
    }
    EXPECT_GT(grew, 6u) << "the six frames and the index did not come out one by one";
}

// On a terminal, the progress line says how far the whole is and names the
// file being compressed, which a large first file keeps in place; it is
// drawn at most ten times a second from its first draw to the end of the
// frame, so no two draws show the same time.
TEST(BuildOutput, OnATerminalTheProgressNamesTheFileInHandAndRedrawsAtMostTenTimesASecond)
{
    fs::path dir = scratchDirectory("build-output-terminal");
    writeFile(dir / "app" / "app.exe", programHeaders(noiseBytes(24u << 20, 5)));
    for (int i = 0; i < 40; i++)
        writeFile(dir / "app" / "lib" / ("f" + std::to_string(i) + ".js"), std::string(20000, 'a' + i % 26));
    std::string command = "'" + onefileTool().string() + "' build '" + (dir / "app").string() +
                          "' --launch app.exe --level 3 -o '" + (dir / "app-onefile.exe").string() + "'";
    HostResult onTerminal = runHost({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.output;
    std::vector<std::string> draws;
    std::string text = onTerminal.output;
    for (size_t at = text.find("\r\033[Kpacking: "); at != std::string::npos; at = text.find("\r\033[Kpacking: ", at + 1))
        draws.push_back(text.substr(at + 4, text.find_first_of("\r\n", at + 1) - at - 4));
    ASSERT_FALSE(draws.empty()) << text;
    EXPECT_EQ(draws.front().rfind("packing: 0% of ", 0), 0u) << draws.front();
    EXPECT_NE(draws.front().find(", file 1/41 (app.exe), "), std::string::npos) << draws.front();
    double shown = -1;
    int percent = -1;
    for (const std::string &draw : draws) {
        SCOPED_TRACE(draw);
        int drawnPercent = std::stoi(draw.substr(9));
        EXPECT_GE(drawnPercent, percent);
        percent = drawnPercent;
        size_t seconds = draw.rfind(", ") + 2;
        double drawnSeconds = std::stod(draw.substr(seconds));
        EXPECT_GT(drawnSeconds, shown) << "drawn twice within a tenth of a second";
        shown = drawnSeconds;
    }
}

// A large application pays for the full check at every warm start: build
// says in one line what each check would cost there, unless --check chose.
TEST(BuildOutput, ALargeApplicationHearsWhatAWarmStartCostsWithEachCheck)
{
    fs::path dir = scratchDirectory("build-check-advice");
    auto makeApp = [&](const std::string &name, size_t files, size_t largeBytes) {
        fs::path app = dir / name;
        if (fs::exists(app))
            return app;
        fs::create_directories(app / "lib");
        fs::copy_file(probeExe(), app / "app.exe");
        for (size_t i = 1; i < files - (largeBytes ? 1 : 0); i++)
            writeFile(app / "lib" / ("f" + std::to_string(i) + ".js"), "module " + std::to_string(i));
        if (largeBytes)
            writeFile(app / "large.bin", std::string(largeBytes, 'x'));
        return app;
    };
    struct {
        const char *name;
        size_t files, largeBytes;
        std::vector<std::string> options;
        const char *advice;  // empty: no advice line
    } cases[] = {
        {"few small files", 299, 0, {}, ""},
        {"many files", 300, 0, {}, "check: a warm start checks 300 files ("},
        {"many files, the check chosen", 300, 0, {"--check", "quick"}, ""},
        {"many files, the full check chosen", 300, 0, {"--check", "full"}, ""},
        {"one large file", 2, 32u << 20, {}, "check: a warm start checks 2 files ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path app = makeApp(std::to_string(c.files) + "-" + std::to_string(c.largeBytes), c.files, c.largeBytes);
        std::vector<std::string> args = {"build", app.string(), "--launch", "app.exe", "-o",
                                         (dir / "out.exe").string(), "--level", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        ASSERT_EQ(r.status, 0) << r.output;
        size_t at = r.output.find("check: ");
        if (*c.advice == 0) {
            EXPECT_EQ(at, std::string::npos) << r.output;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.output;
        std::string line = r.output.substr(at, r.output.find('\n', at) - at);
        EXPECT_EQ(line.rfind(c.advice, 0), 0u) << line;
        EXPECT_NE(line.find(" with the full check (the default"), std::string::npos) << line;
        EXPECT_NE(line.find(" with --check quick "), std::string::npos) << line;
    }
}

// An output name as long as a file system holds (255 bytes on Linux): the
// temporary files beside it have short names of their own, and none stays.
TEST(BuildOutput, AnOutputNameOfUpTo255BytesIsWritten)
{
    fs::path dir = scratchDirectory("build-output-long-name");
    writeFile(dir / "app" / "app.exe", programHeaders());
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    // "\xC3\xA9" is two bytes: a temporary name cut after 64 bytes would
    // otherwise end inside one.
    for (size_t length : {239, 254, 255}) {
        SCOPED_TRACE(length);
        std::string name = std::string(63, 'a') + "\xC3\xA9" + std::string(length - 65 - 4, 'b') + ".exe";
        ASSERT_EQ(name.size(), length);
        fs::create_directories(dir / "out");
        std::vector<std::vector<std::string>> commands = {
            {"build", (dir / "app").string(), "--launch", "app.exe", "--level", "1", "--keep-payload",
             (dir / "out" / (name.substr(0, name.size() - 4) + ".bin")).string()},
            {"link", (dir / "payload.bin").string()}};
        for (std::vector<std::string> args : commands) {
            SCOPED_TRACE(args[0]);
            args.insert(args.end(), {"-o", (dir / "out" / name).string()});
            HostResult r = onefile(args);
            ASSERT_EQ(r.status, 0) << r.output;
            std::vector<std::string> left;
            for (const auto &entry : fs::directory_iterator(dir / "out"))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            std::vector<std::string> expected = {name};
            if (args[0] == "build")
                expected.insert(expected.begin(), name.substr(0, name.size() - 4) + ".bin");
            EXPECT_EQ(left, expected);
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
        }
    }
}
