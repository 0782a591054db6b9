// Bad input to `onefile build`: special files, links, files that change
// while they are packed, names that could leave the unpack directory, and
// an output on a full or read-only filesystem. Each must give one clear
// error and a non-zero exit, leave no output file (nor any temporary file
// beside it) and leave the application directory exactly as it was. Names
// that are accepted must land inside the unpack directory, and nowhere else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "packer/app/app_walk.h"
#include "packer/host/onefile_error.h"
#include "packer/payload/payload_writer.h"
#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

// What the application directory looks like to the test: every entry, its
// kind, its link target or contents, and its modification time.
std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        struct stat info;
        lstat(it->path().c_str(), &info);
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode))
            state += " -> " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(info.st_mode))
            state += " " + readFile(it->path());
        entries[it->path().lexically_relative(root).generic_string()] = state;
    }
    return entries;
}

// The application every case starts from: a launch target and a data file.
fs::path plainApplication(const fs::path &dir)
{
    fs::path app = dir / "app";
    writeFile(app / "app.exe", programHeaders("not really a program"));
    writeFile(app / "data/one.txt", "one");
    return app;
}

struct Refusal {
    const char *what;
    // Prepares the application directory; returns false when the system
    // does not allow it here (the case is then skipped).
    std::function<bool(const fs::path &app, const fs::path &outside)> prepare;
    const char *message;  // a piece of the error line
};

bool makeSocket(const fs::path &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (fd < 0 || text.size() >= sizeof address.sun_path)
        return false;
    text.copy(address.sun_path, text.size());
    bool made = bind(fd, (sockaddr *)&address, sizeof address) == 0;
    close(fd);
    return made;
}

const Refusal refusals[] = {
    {"a fifo", [](const fs::path &app, const fs::path &) { return mkfifo((app / "data/pipe").c_str(), 0600) == 0; },
     "'data/pipe': it is not a regular file"},
    {"a socket", [](const fs::path &app, const fs::path &) { return makeSocket(app / "data/sock"); },
     "'data/sock': it is not a regular file"},
    {"a device",
     [](const fs::path &app, const fs::path &) {
         return mknod((app / "data/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
     },
     "'data/null': it is not a regular file"},
    {"a dangling link",
     [](const fs::path &app, const fs::path &) {
         fs::create_symlink("gone.txt", app / "data/dangling");
         return true;
     },
     "'data/dangling': a link to nothing"},
    {"a link to a file outside",
     [](const fs::path &app, const fs::path &outside) {
         writeFile(outside / "secret.txt", "not part of the application");
         fs::create_symlink(outside / "secret.txt", app / "data/secret");
         return true;
     },
     "/secret.txt, outside APP-DIR"},  // the target, by its resolved path
    {"a relative link that climbs out",
     [](const fs::path &app, const fs::path &outside) {
         writeFile(outside / "secret.txt", "not part of the application");
         fs::create_symlink(fs::path("../..") / outside.filename() / "secret.txt", app / "data/climb");
         return true;
     },
     "/secret.txt, outside APP-DIR"},
    {"a link to a directory outside",
     [](const fs::path &app, const fs::path &outside) {
         writeFile(outside / "lib/code.dll", "not part of the application");
         fs::create_directory_symlink(outside / "lib", app / "lib");
         return true;
     },
     "/lib, outside APP-DIR"},
    {"a link to a directory holding it",
     [](const fs::path &app, const fs::path &) {
         fs::create_directory_symlink("..", app / "data/loop");
         return true;
     },
     "'data/loop': a link to a directory that holds it"},
    // A Linux name holding a backslash reads as several components on
    // Windows: these would climb out of the unpack directory or name a drive.
    {"a name climbing out through backslashes",
     [](const fs::path &app, const fs::path &) {
         writeFile(app / "..\\..\\evil.txt", "x");
         return true;
     },
     "a backslash inside a file name"},
    {"a drive-relative name", [](const fs::path &app, const fs::path &) { writeFile(app / "C:evil.txt", "x"); return true; },
     "a colon"},
    {"a name with a stream", [](const fs::path &app, const fs::path &) { writeFile(app / "data/one.txt:s", "x"); return true; },
     "a colon"},
    {"a device name", [](const fs::path &app, const fs::path &) { writeFile(app / "data/NUL.txt", "x"); return true; },
     "a Windows device name"},
    {"a trailing dot", [](const fs::path &app, const fs::path &) { writeFile(app / "data/dot.", "x"); return true; },
     "ending in a dot or a space"},
    {"a name that is not UTF-8",
     [](const fs::path &app, const fs::path &) { writeFile(app / "data/bad\xff", "x"); return true; },
     "not valid UTF-8"},
};

// Runs `onefile build` over `app` into `out` and checks the refusal: an
// error line holding `message`, a non-zero exit, an empty output directory
// and the application directory unchanged. Returns whether all held.
bool refusedCleanly(const fs::path &app, const fs::path &out, const std::string &message,
                    const std::vector<std::string> &extra = {})
{
    std::map<std::string, std::string> before = snapshot(app);
    std::vector<std::string> args = {"build", app.string(), "--launch", "app.exe", "-o", (out / "app.exe").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult result = onefile(args);
    bool ok = true;
    if (result.status == 0 || result.output.find("onefile: error: ") == std::string::npos ||
        result.output.find(message) == std::string::npos) {
        ADD_FAILURE() << "status " << result.status << ", expected an error holding '" << message << "':\n"
                      << result.output;
        ok = false;
    }
    std::map<std::string, std::string> left = filesBelow(out);
    if (!left.empty()) {
        ADD_FAILURE() << "left in the output directory: " << left.begin()->first;
        ok = false;
    }
    if (snapshot(app) != before) {
        ADD_FAILURE() << "the application directory changed";
        ok = false;
    }
    return ok;
}

}  // namespace

TEST(BadInput, SpecialFilesLinksOutsideAndNamesThatCouldLeaveTheUnpackDirectoryAreRefused)
{
    unsigned tried = 0, refused = 0, skipped = 0;
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        fs::path dir = scratchDirectory("bad-input");
        fs::path app = plainApplication(dir);
        fs::path outside = dir / "elsewhere";
        fs::create_directories(outside);
        fs::create_directories(dir / "out");
        if (!refusal.prepare(app, outside)) {
            skipped++;
            continue;
        }
        tried++;
        refused += refusedCleanly(app, dir / "out", refusal.message) ? 1 : 0;
    }
    printf("[bad input] %u kinds of bad input tried (%u not possible here): %u refused cleanly, no output, "
           "input untouched\n", tried, skipped, refused);
    RecordProperty("tried", (int)tried);
    EXPECT_EQ(refused, tried);
}

// Links that stay inside the application directory are followed, to files
// and to directories: the payload holds the target's contents under the
// link's name, and the launcher puts them there.
TEST(BadInput, LinksInsideTheApplicationAreFollowed)
{
    fs::path dir = scratchDirectory("bad-input-links-inside");
    fs::path app = dir / "app";
    writeFile(app / "app.exe", readFile(probeExe()));
    writeFile(app / "real/lib.dll", "library");
    fs::create_symlink("real/lib.dll", app / "alias.dll");
    fs::create_directory_symlink("real", app / "mirror");
    fs::path exe = dir / "out" / "launcher.exe";
    fs::create_directories(exe.parent_path());
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", exe.string(), "--unpack-spec",
                                "{PROGRAM_DIR}\\u"});
    ASSERT_EQ(built.status, 0) << built.output;
    RunResult run = runLauncher(exe);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    std::map<std::string, std::string> expected = {{"app.exe", readFile(probeExe())},
                                                   {"real/lib.dll", "library"},
                                                   {"alias.dll", "library"},
                                                   {"mirror/lib.dll", "library"}};
    EXPECT_TRUE(filesBelow(dir / "out" / "u") == expected);
}

// Every name that `onefile build` accepts, however odd, must land at the
// unpack directory, a backslash and that name: nothing may appear beside
// the unpack directory or above it.
TEST(BadInput, EveryAcceptedNameLandsInsideTheUnpackDirectory)
{
    fs::path dir = scratchDirectory("bad-input-accepted-names");
    fs::path app = dir / "app";
    std::map<std::string, std::string> files = {
        {"app.exe", readFile(probeExe())},
        {".hidden", "1"},
        {"...three", "2"},
        {"a..b/c..d", "3"},
        {" leading space", "4"},
        {"dots.in.the.middle.txt", "5"},
        {"con-not-a-device.txt", "6"},
        {"COM10", "7"},
        {"LPT", "8"},
        {"\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC", "9"},
        {"\xF0\x9F\x98\x80 emoji", "10"},
        {"semi;colon,comma=equals+plus[brackets]{braces}", "11"},
        {"deep/er/and/deeper/still/file", "12"},
        {"%TEMP%", "13"},
        {"~1", "14"},
    };
    for (const auto &[name, contents] : files)
        writeFile(app / name, contents);
    fs::path out = dir / "out";
    fs::create_directories(out);
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", (out / "launcher.exe").string(),
                                "--unpack-spec", "{PROGRAM_DIR}\\box\\u"});
    ASSERT_EQ(built.status, 0) << built.output;
    RunResult run = runLauncher(out / "launcher.exe");
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    std::map<std::string, std::string> landed = filesBelow(out);
    landed.erase("launcher.exe");
    std::map<std::string, std::string> expected;
    for (const auto &[name, contents] : files)
        expected["box/u/" + name] = contents;
    EXPECT_TRUE(landed == expected);
    unsigned outside = 0;
    for (const auto &[name, contents] : landed)
        outside += name.rfind("box/u/", 0) == 0 ? 0 : 1;
    printf("[names] %zu accepted names: %zu landed, %u outside the unpack directory\n", files.size(), landed.size(),
           outside);
    EXPECT_EQ(outside, 0u);
}

// A file that grows, shrinks or changes between the walk and the read: the
// size written must be the bytes read, so each of these must stop the build.
TEST(BadInput, AFileThatChangesWhileItIsPackedStopsTheBuild)
{
    struct Change {
        const char *what;
        bool afterChecksum;  // between the checksum pass and the payload pass
        std::string contents;
    };
    const Change changes[] = {
        {"grows before the checksum", false, std::string(5000, 'g')},
        {"shrinks before the checksum", false, std::string(10, 's')},
        {"grows before the payload", true, std::string(5000, 'g')},
        {"shrinks before the payload", true, std::string(10, 's')},
        {"changes, same size, before the payload", true, std::string(1000, 'c')},
        {"empties before the payload", true, ""},
    };
    unsigned caught = 0;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        fs::path dir = scratchDirectory("bad-input-changing");
        fs::path app = plainApplication(dir);
        writeFile(app / "data/moving.bin", std::string(1000, 'm'));
        AppWalk walk = walkApplication(app, "app.exe");
        ASSERT_TRUE(walk.problems.empty());
        if (!change.afterChecksum)
            writeFile(app / "data/moving.bin", change.contents);
        try {
            checksumAppFiles(walk.files);
            if (change.afterChecksum)
                writeFile(app / "data/moving.bin", change.contents);
            writePayloadFile(walk.files, dir / "payload.bin", 3);
            ADD_FAILURE() << "the build went on";
        } catch (const OnefileError &error) {
            EXPECT_NE(std::string(error.what()).find("changed while it was packed"), std::string::npos)
                << error.what();
            caught++;
        }
    }
    printf("[changing input] %zu changes while packing: %u stopped the build\n", std::size(changes), caught);
    EXPECT_EQ(caught, std::size(changes));
}

// The output on a filesystem that fills up, or that is read-only.
TEST(BadInput, AnOutputOnAFullOrReadOnlyFilesystemFailsLeavingNothing)
{
    fs::path dir = scratchDirectory("bad-input-output");
    fs::path app = dir / "app";
    writeFile(app / "app.exe", programHeaders("not really a program"));
    writeFile(app / "data/large.bin", noiseBytes(3 << 20, 5));
    unsigned tried = 0, refused = 0;
    {
        SmallFilesystem full(dir / "full", 1 << 20);
        if (!full.mounted())
            GTEST_SKIP() << full.reason();
        tried++;
        refused += refusedCleanly(app, dir / "full", "No space left on device") ? 1 : 0;
    }
    {
        SmallFilesystem readOnly(dir / "readonly", 1 << 20, true);
        if (readOnly.mounted()) {
            tried++;
            refused += refusedCleanly(app, dir / "readonly", "Read-only file system") ? 1 : 0;
        }
    }
    printf("[bad output] %u output places tried: %u refused cleanly, no output, input untouched\n", tried, refused);
    EXPECT_EQ(refused, tried);
}
