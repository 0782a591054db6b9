// `onefile link` as a user meets it: what lands in the image, and the
// refusals that must leave no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;

static std::string utf16le(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

static std::string resource(const fs::path &exe, int type)
{
    HostResult r = runHost({"wrestool", "-x", "--raw", "--type=" + std::to_string(type), exe.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

TEST(Link, TheImageCarriesTheConfigurationManifestAndOnlySystemImports)
{
    fs::path dir = scratchDirectory("link-image");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                                {"--company", "Example Corp", "--product", "Example App", "--version", "2.5.7.1"});
    std::string version = resource(exe, 16);
    for (const char *text : {"Example Corp", "Example App", "2.5.7.1"})
        EXPECT_NE(version.find(utf16le(text)), std::string::npos) << text;

    std::string manifest = resource(exe, 24);
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
    // Its own windows (the progress window, the error dialog) drawn for each
    // monitor's DPI instead of stretched by the system.
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);

    HostResult headers = runHost({"x86_64-w64-mingw32-objdump", "-p", exe.string()});
    ASSERT_EQ(headers.status, 0);
    EXPECT_NE(headers.output.find("(Windows GUI)"), std::string::npos);
    std::istringstream lines(headers.output);
    std::string line;
    for (int imports = 0; std::getline(lines, line);) {
        if (line.find("DLL Name:") == std::string::npos)
            continue;
        std::string dll = line.substr(line.find(':') + 2);
        for (char &c : dll)
            c = (char)tolower(c);
        // The shell is loaded on first use: at start-up it would bring in
        // the window system, which a warm start never needs.
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << dll;
        EXPECT_LT(++imports, 3);
    }
}

// A payload tells link only the launch target's name: it names the product.
TEST(Link, WithoutOptionsTheProductIsTheLaunchTargetsName)
{
    fs::path dir = scratchDirectory("link-defaults");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("bin\\Tool.EXE", programHeaders()) + endMarker()));
    std::string version = resource(exe, 16);
    EXPECT_NE(version.find(utf16le("1.0.0.0")), std::string::npos);
    // The unpack path spec lives in the read-only data as UTF-16.
    std::string spec = listedUnpackSpec(exe);
    EXPECT_EQ(spec.rfind("{CACHE_DIR}\\Tool\\app-", 0), 0u) << spec;
    EXPECT_EQ(spec.substr(spec.size() - 8), "\\1.0.0.0") << spec;
    EXPECT_NE(readFile(exe).find(utf16le(spec)), std::string::npos);
}

// Wine copies a section that does not start on a page of the file into
// private memory at every start; Windows maps one that does. Whatever comes
// before it, the payload starts on a page.
TEST(Link, ThePayloadIsLinkedUnchangedAtTheStartOfAPageOfTheFile)
{
    fs::path dir = scratchDirectory("link-bytes");
    struct {
        const char *what;
        size_t payloadBytes;
        std::vector<std::string> options;
    } cases[] = {
        {"defaults", 70000, {}},
        {"console", 70000, {"--console"}},
        {"a small payload", 100, {}},
        {"long texts", 5000, {"--company", std::string(700, 'c'), "--unpack-spec", std::string(900, 'u')}},
        {"a text a little longer", 5000, {"--company", std::string(701, 'c'), "--unpack-spec", std::string(900, 'u')}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Contents that do not compress make a payload of about their size.
        std::string noise;
        for (uint32_t x = 2463534242u; noise.size() < c.payloadBytes;) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            noise += (char)x;
        }
        std::string payload = makePayload(entryBytes("app.exe", programHeaders(noise)) + endMarker());
        fs::path exe = linkLauncher(dir, payload, c.options, "case" + std::to_string(n++) + ".exe");
        // objdump -h: "  3 .payload  SIZE  VMA  LMA  FILE-OFFSET  ALIGN"
        std::istringstream sections(runHost({"x86_64-w64-mingw32-objdump", "-h", exe.string()}).output);
        std::string line, index, name, size, vma, lma, fileOffset;
        while (std::getline(sections, line) && line.find(" .payload ") == std::string::npos) {
        }
        std::istringstream(line) >> index >> name >> size >> vma >> lma >> fileOffset;
        ASSERT_EQ(name, ".payload") << line;
        size_t at = std::stoul(fileOffset, nullptr, 16);
        EXPECT_EQ(at % 4096, 0u) << at;
        EXPECT_EQ(readFile(exe).compare(at, payload.size(), payload), 0);
    }
}

TEST(Link, RefusalsAreOneLineWithANonZeroExitAndNoOutputFile)
{
    fs::path dir = scratchDirectory("link-refusals");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    writeFile(dir / "batch.bin", makePayload(entryBytes("run.cmd", "@echo off\r\n") + endMarker()));
    struct {
        const char *what;
        std::vector<std::string> args;
        fs::path output;
    } cases[] = {
        {"missing payload", {"link", (dir / "absent.bin").string(), "-o", (dir / "a.exe").string()}, dir / "a.exe"},
        {"unknown option", {"link", (dir / "payload.bin").string(), "-o", (dir / "b.exe").string(), "--frobnicate"},
         dir / "b.exe"},
        {"output in a missing directory",
         {"link", (dir / "payload.bin").string(), "-o", (dir / "nowhere" / "c.exe").string()},
         dir / "nowhere" / "c.exe"},
        {"no output", {"link", (dir / "payload.bin").string()}, dir / "d.exe"},
        {"invalid UTF-8 in the company",
         {"link", (dir / "payload.bin").string(), "-o", (dir / "e.exe").string(), "--company", "\xff\xfe"},
         dir / "e.exe"},
        {"a version the version information cannot hold",
         {"link", (dir / "payload.bin").string(), "-o", (dir / "g.exe").string(), "--version", "2.0-beta"},
         dir / "g.exe"},
        // Such a launcher would start itself again and again.
        {"a batch file as the launch target", {"link", (dir / "batch.bin").string(), "-o", (dir / "h.exe").string()},
         dir / "h.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostResult r = onefile(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_EQ(r.output.rfind("onefile: error: ", 0), 0u) << r.output;
        EXPECT_FALSE(fs::exists(c.output));
    }
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// Permissions do not stop root, which CI runs as; a read-only mount does.
TEST(Link, AnOutputOnAReadOnlyFilesystemIsRefusedInOneLine)
{
    fs::path dir = scratchDirectory("link-read-only");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    reliability::SmallFilesystem readOnly(dir / "readonly", 1 << 20, true);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    HostResult r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "readonly" / "f.exe").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.output, "onefile: error: cannot write " + (dir / "readonly" / "f.exe").string() +
                            ": Read-only file system\n");
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
}

TEST(Link, AnExistingOutputIsReplacedOnlyByACompleteLauncher)
{
    fs::path dir = scratchDirectory("link-replace");
    writeFile(dir / "app.exe", "previous");
    HostResult failed = onefile({"link", (dir / "absent.bin").string(), "-o", (dir / "app.exe").string()});
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(readFile(dir / "app.exe"), "previous");
    linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    EXPECT_NE(readFile(dir / "app.exe"), "previous");
}

TEST(Link, ABatchFileLaunchTargetIsNamedInTheRefusal)
{
    fs::path dir = scratchDirectory("link-batch");
    writeFile(dir / "batch.bin", makePayload(entryBytes("tools\\RUN.Cmd", "@echo off\r\n") + endMarker()));
    HostResult r = onefile({"link", (dir / "batch.bin").string(), "-o", (dir / "a.exe").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.output, "onefile: error: entry 'tools\\RUN.Cmd': cannot be the launch target: Windows starts "
                        "a batch file through cmd.exe with the launcher's own command line, which starts the "
                        "launcher again and again; launch a Windows program (.exe) instead: a script runs through "
                        "an interpreter packed with it, given the script as a fixed argument (--launch node.exe "
                        "--arg \"{UNPACK_DIR}\\app.js\")\n");
    EXPECT_FALSE(fs::exists(dir / "a.exe"));
    // A script the application runs itself is only a file.
    writeFile(dir / "scripts.bin",
              makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("run.cmd", "@echo off\r\n") + endMarker()));
    HostResult later = onefile({"link", (dir / "scripts.bin").string(), "-o", (dir / "b.exe").string()});
    EXPECT_EQ(later.status, 0) << later.output;
    EXPECT_EQ(later.output, "");
}

TEST(Link, AnOutputOnAnInputIsRefusedAndTheInputStays)
{
    fs::path dir = scratchDirectory("link-output-on-input");
    std::string payload = makePayload(entryBytes("app.exe", programHeaders()) + endMarker());
    writeFile(dir / "payload.bin", payload);
    writeFile(dir / "icon.ico", "an icon");
    fs::create_symlink("payload.bin", dir / "payload-link.bin");
    std::string payloadFile = (dir / "payload.bin").string(), icon = (dir / "icon.ico").string();
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"the payload", {"link", payloadFile, "-o", payloadFile},
         "-o '" + payloadFile + "' is the same file as PAYLOAD-FILE '" + payloadFile + "', which it would replace"},
        {"the payload through a link", {"link", payloadFile, "-o", (dir / "payload-link.bin").string()},
         "-o '" + (dir / "payload-link.bin").string() + "' is the same file as PAYLOAD-FILE '" + payloadFile +
             "', which it would replace"},
        {"the icon", {"link", payloadFile, "-o", icon, "--icon", icon},
         "-o '" + icon + "' is the same file as --icon '" + icon + "', which it would replace"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostResult r = onefile(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.output, "onefile: error: " + c.line + "\n");
        EXPECT_TRUE(readFile(dir / "payload.bin") == payload);
        EXPECT_EQ(readFile(dir / "icon.ico"), "an icon");
        EXPECT_TRUE(fs::is_symlink(dir / "payload-link.bin"));
    }
}

// `link` puts any payload in, as asked, with a warning for each setting that
// `build` refuses; the launchers it made show why.
TEST(Link, SettingsBuildRefusesAreWarnedAboutAndTheLauncherIsMade)
{
    fs::path dir = scratchDirectory("link-warnings");
    std::string stream = entryBytes("app.exe", readFile(probeExe())) + endMarker();
    writeFile(dir / "payload.bin", makePayload(stream));
    struct {
        const char *what;
        std::vector<std::string> options;
        std::string warning;
        uint32_t exitCode;  // of a start; 0: not started
    } cases[] = {
        {"an empty spec", {"--unpack-spec", ""},
         "the unpack spec expands to nothing: the launcher has no directory to unpack into: every start of this "
         "launcher stops there",
         abortStatus},
        {"beside the launcher with its name", {"--unpack-spec", "{PROGRAM_DIR}"},
         "the unpack spec {PROGRAM_DIR} unpacks beside the launcher, and the entry 'app.exe' has the launcher's own "
         "name: every start would overwrite the running launcher: every start of this launcher stops there",
         2},
        {"inside the launcher's own file", {"--unpack-spec", "{PROGRAM}\\x"},
         "the unpack spec's {PROGRAM} is the launcher's own file, which cannot hold a directory; add to the name, "
         "as in {PROGRAM}.d: every start of this launcher stops there",
         2},
        {"a full path inside the spec", {"--unpack-spec", "{PROGRAM_DIR}\\{TEMP}"},
         "the unpack spec's {TEMP} gives a full path, which can only stand at the start of the spec: every start "
         "of this launcher stops there",
         0},
        {"an empty product", {"--unpack-spec", "{PROGRAM_DIR}\\{PRODUCT}\\x", "--product", ""},
         "the unpack spec uses {PRODUCT}, and the product name is empty: that part of the path would be missing", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path out = dir / c.what;
        fs::create_directories(out);
        std::vector<std::string> args = {"link", (dir / "payload.bin").string(), "-o", (out / "app.exe").string(),
                                         "--console"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "onefile: warning: " + c.warning + "\n");
        ASSERT_TRUE(fs::exists(out / "app.exe"));
        if (c.exitCode != 0) {
            EXPECT_EQ(runLauncher(out / "app.exe").exitCode, c.exitCode);
        }
    }
}

// The u64 and the u32 of the configuration block that count the payload's
// bytes of contents and its entries, for the launcher's progress window.
static std::pair<uint64_t, uint32_t> statedTotals(const std::string &image, size_t *at = nullptr)
{
    size_t block = image.find("onefile-config:");
    EXPECT_NE(block, std::string::npos);
    uint64_t bytes = 0, entries = 0;
    for (int i = 7; i >= 0; i--)
        bytes = (bytes << 8) | (unsigned char)image[block + 56 + i];
    for (int i = 3; i >= 0; i--)
        entries = (entries << 8) | (unsigned char)image[block + 64 + i];
    if (at != nullptr)
        *at = block + 64;
    return {bytes, (uint32_t)entries};
}

// What a first start has to write, as the progress window's bar measures
// it: build counts the application's files, link the payload file's
// entries, and verify holds the count to the payload.
TEST(Link, TheConfigurationCountsThePayloadsEntriesAndBytesAndVerifyHoldsThemToThePayload)
{
    fs::path dir = scratchDirectory("link-totals");
    std::string probe = readFile(probeExe());
    writeFile(dir / "app" / "app.exe", probe);
    writeFile(dir / "app" / "data" / "a.txt", std::string(70000, 'a'));
    writeFile(dir / "app" / "empty.txt", "");
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "app.exe", "-o", (dir / "built.exe").string(),
                                "--level", "1"});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(statedTotals(readFile(dir / "built.exe")), std::make_pair((uint64_t)probe.size() + 70000, 3u));

    std::string payload = makePayload(entryBytes("run.exe", probe) + entryBytes("lib\\b.dll", std::string(5000, 'b')) +
                                      endMarker());
    fs::path linked = linkLauncher(dir, payload);
    std::string image = readFile(linked);
    size_t count = 0;
    const uint64_t bytes = probe.size() + 5000;
    EXPECT_EQ(statedTotals(image, &count), std::make_pair(bytes, 2u));
    EXPECT_EQ(onefile({"verify", linked.string()}).status, 0);

    image[count] = 3;
    writeFile(dir / "miscounted.exe", image);
    HostResult verified = onefile({"verify", (dir / "miscounted.exe").string()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("the configuration counts 3 entries of " + std::to_string(bytes) +
                                   " bytes, the payload holds 2 of " + std::to_string(bytes)),
              std::string::npos)
        << verified.output;
}
