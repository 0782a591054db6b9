// Entry names from a payload that another writer made: `onefile link`
// refuses one the launcher would refuse, `onefile list` marks it, and a
// launcher that carries one anyway writes nothing of that entry, nor of any
// after it, and nothing at all outside its unpack directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/host/harness.h"

using namespace harness;

namespace {

const char decodeText[] = "Error, couldn't decode attached data.\r\n";

// Names that climb out of the unpack directory (up to the Linux root and
// into /tmp, under Wine), name a drive, a stream or a device, or that Windows
// would write under another name. `tag` makes a name to look for outside.
std::vector<std::pair<std::string, std::string>> unsafeNames(const std::string &tag)
{
    std::string toRoot;
    for (int i = 0; i < 40; i++)
        toRoot += "..\\";
    return {
        {"two levels up", "..\\..\\" + tag},
        {"up through a directory", "a\\..\\..\\" + tag},
        {"to the Linux root and into /tmp", toRoot + "tmp\\" + tag},
        {"a drive", "C:\\" + tag},
        {"a drive-relative path", "C:" + tag},
        {"a leading backslash", "\\" + tag},
        {"a doubled backslash", "sub\\\\" + tag},
        {"a share", "\\\\localhost\\c$\\" + tag},
        {"a stream", "first.txt:" + tag},
        {"a forward slash", "sub/" + tag},
        {"a forward slash up", "../../" + tag},
        {"a dot component", ".\\" + tag},
        {"a device", "NUL.txt"},
        {"a device with spaces", "NUL .txt"},
        {"a console device", "CONOUT$"},
        {"a port with a superscript digit", "COM\xC2\xB9"},
        {"a trailing dot", tag + "."},
        {"a trailing space", tag + " "},
        {"a control character", tag + "\n"},
    };
}

// Every file below `root`, as '/' separated paths relative to it.
std::set<std::string> filesBelow(const fs::path &root)
{
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(entry.path().lexically_relative(root).generic_string());
    return files;
}

}  // namespace

TEST(UnsafeNames, TheLauncherRefusesTheEntryBeforeWritingAnythingOfItOrAfterIt)
{
    fs::path dir = scratchDirectory("unsafe-names-run");
    std::string tag = "onefile-unsafe-name-" + std::to_string(getpid());
    fs::path drive = fs::path(ONEFILE_BINARY_DIR) / "wine" / "drive_c";
    int index = 0;
    for (const auto &[what, name] : unsafeNames(tag)) {
        SCOPED_TRACE(what);
        fs::path caseDir = dir / std::to_string(index++);
        fs::create_directories(caseDir);
        std::string stream = entryBytes("first.exe", "MZ written") + entryBytes(name, "planted") +
                             entryBytes("after.txt", "never") + endMarker();
        fs::path exe = linkUnreviewed(caseDir, makePayload(stream), "{PROGRAM_DIR}\\unpacked\\deep");
        RunResult r = runLauncher(exe);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.out, decodeText);
        EXPECT_EQ(r.err, "");
        // The entries before stay, as after any damage found on the way.
        EXPECT_EQ(filesBelow(caseDir), (std::set<std::string>{"app.exe", "app.exe.payload", "unpacked/deep/first.exe"}));
        for (const fs::path &outside : {fs::path("/tmp") / tag, drive / tag, dir / tag}) {
            EXPECT_FALSE(fs::exists(outside)) << outside;
            fs::remove(outside);
        }
    }
}

TEST(UnsafeNames, ALaunchTargetWithSuchANameWritesNothing)
{
    fs::path dir = scratchDirectory("unsafe-names-first");
    std::string stream = entryBytes("..\\app.exe", "MZ") + entryBytes("second.txt", "never") + endMarker();
    fs::path exe = linkUnreviewed(dir, makePayload(stream), "{PROGRAM_DIR}\\unpacked");
    RunResult r = runLauncher(exe);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_EQ(r.out, decodeText);
    EXPECT_EQ(filesBelow(dir), (std::set<std::string>{"app.exe", "app.exe.payload"}));
    EXPECT_FALSE(fs::exists(dir / "unpacked"));
}

// Names close to the refused ones that Windows writes as they are.
TEST(UnsafeNames, NamesThatOnlyLookLikeThemAreUnpacked)
{
    fs::path dir = scratchDirectory("unsafe-names-close");
    // The name in the payload, and where it lands.
    std::vector<std::pair<std::string, std::string>> names = {
        {"a..b", "a..b"},       {".hidden", ".hidden"}, {"...x", "...x"},         {"x .y", "x .y"},
        {"COM10", "COM10"},     {"CONIN", "CONIN"},     {"NULL.txt", "NULL.txt"}, {"LPT", "LPT"},
        {"xcon.txt", "xcon.txt"}, {"sub\\\xC3\xA4.txt", "sub/\xC3\xA4.txt"},
    };
    std::string stream = entryBytes("probe.exe", readFile(probeExe()));
    for (const auto &[name, path] : names)
        stream += entryBytes(name, name);
    fs::path exe = linkUnreviewed(dir, makePayload(stream + endMarker()), "{PROGRAM_DIR}\\unpacked");
    RunResult r = runLauncher(exe);
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    for (const auto &[name, path] : names)
        EXPECT_EQ(readFile(dir / "unpacked" / path), name) << path;
}

TEST(UnsafeNames, LinkRefusesThePayloadInOneLineNamingTheEntry)
{
    fs::path dir = scratchDirectory("unsafe-names-link");
    for (const auto &[what, name] : unsafeNames("x")) {
        SCOPED_TRACE(what);
        std::string stream = entryBytes("first.exe", programHeaders()) + entryBytes(name, "planted") + endMarker();
        writeFile(dir / "payload.bin", makePayload(stream));
        HostResult r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "app.exe").string()});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_EQ(r.output.rfind("onefile: error: entry '", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("': the launcher refuses this name: "), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "app.exe"));
    }
    // The name as the message shows it, and the rule's reason.
    writeFile(dir / "payload.bin", makePayload(entryBytes("a\\..\\..\\x", "") + endMarker()));
    HostResult r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "app.exe").string()});
    EXPECT_NE(r.output.find("entry 'a\\..\\..\\x': the launcher refuses this name: a \".\" or \"..\" component\n"),
              std::string::npos)
        << r.output;
    writeFile(dir / "payload.bin", makePayload(entryBytes("tab\tx\n", "") + endMarker()));
    r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "app.exe").string()});
    EXPECT_NE(r.output.find("entry 'tab\\x09x\\x0A': the launcher refuses this name: a character"), std::string::npos)
        << r.output;
    writeFile(dir / "payload.bin", makePayload(entryBytes(std::string(1024, 'n'), "") + endMarker()));
    r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "app.exe").string()});
    EXPECT_NE(r.output.find("...': a name of more than 1023 UTF-16 units; nothing after it is read\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(dir / "app.exe"));
}

// A payload that does not decode is refused however clean the names
// before the damage are: every start would fail at it.
TEST(UnsafeNames, LinkRefusesADamagedPayloadWhoseNamesDecodeClean)
{
    fs::path dir = scratchDirectory("unsafe-names-damaged");
    std::string payload = makePayload(entryBytes("first.exe", programHeaders()) + entryBytes("second.txt", "x") + endMarker());
    payload.resize(payload.size() - 16);  // the frame's end and the trailer gone
    writeFile(dir / "payload.bin", payload);
    HostResult r = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "app.exe").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("onefile: error: the payload", 0), 0u) << r.output;
    EXPECT_FALSE(fs::exists(dir / "app.exe"));
}

TEST(UnsafeNames, ListMarksEachEntryTheLauncherRefuses)
{
    fs::path dir = scratchDirectory("unsafe-names-list");
    // A name may carry a terminal's escape sequences (ESC, or the one-byte
    // CSI of C1): the listing shows them as text, never sends them.
    const std::string escaping = "\x1b[2J\xC2\x9B" "31mred.txt";
    std::string stream = entryBytes("app.exe", programHeaders()) + entryBytes("..\\up.txt", "a") + entryBytes("ok.txt", "b") +
                         entryBytes("NUL .txt", "c") + entryBytes(escaping, "d") + endMarker();
    fs::path exe = linkUnreviewed(dir, makePayload(stream), "{PROGRAM_DIR}\\unpacked");
    HostResult text = onefile({"list", exe.string()});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("  \\x1B[2J\\u009B31mred.txt  [the launcher refuses this name: "), std::string::npos)
        << text.output;
    EXPECT_EQ(text.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.output.find("\xC2\x9B"), std::string::npos);
    EXPECT_NE(text.output.find("  ..\\up.txt  [the launcher refuses this name: a \".\" or \"..\" component]\n"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("  NUL .txt  [the launcher refuses this name: a Windows device name"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("  ok.txt\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("  app.exe\n"), std::string::npos) << text.output;

    HostResult json = onefile({"list", exe.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.output;
    nlohmann::json listing = nlohmann::json::parse(json.output);
    ASSERT_EQ(listing["entries"].size(), 5u);
    EXPECT_EQ(listing["entries"][4]["name"], escaping);
    EXPECT_EQ(listing["entries"][1]["name"], "..\\up.txt");
    EXPECT_EQ(listing["entries"][1]["problems"],
              nlohmann::json::array({"the launcher refuses this name: a \".\" or \"..\" component"}));
    EXPECT_EQ(listing["entries"][3]["problems"][0].get<std::string>().rfind(
                  "the launcher refuses this name: a Windows device name", 0),
              0u);
    EXPECT_FALSE(listing["entries"][0].contains("problems"));
    EXPECT_FALSE(listing["entries"][2].contains("problems"));
}

// The format characters that change how the text around them reads
// (bidirectional controls, zero-width characters, the byte order mark,
// tags) are shown as escapes like the controls; other characters stay.
TEST(UnsafeNames, ListShowsTheCharactersThatChangeHowANameReadsAsEscapes)
{
    fs::path dir = scratchDirectory("unsafe-names-format");
    const struct {
        std::string name, shown;
    } cases[] = {
        {"rtl\xE2\x80\xAEtxt.exe", "rtl\\u202Etxt.exe"},   // right-to-left override
        {"iso\xE2\x81\xA6late.txt", "iso\\u2066late.txt"},  // left-to-right isolate
        {"zero\xE2\x80\x8Bwidth.txt", "zero\\u200Bwidth.txt"},
        {"arabic\xD8\x9Cmark.txt", "arabic\\u061Cmark.txt"},
        {"\xEF\xBB\xBF" "bom.txt", "\\uFEFFbom.txt"},
        {"tag\xF3\xA0\x81\x81.txt", "tag\\U000E0041.txt"},
        {"del\x7F.txt", "del\\x7F.txt"},  // DEL, which Windows allows in a name
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt"},  // as they stand
    };
    std::string stream = entryBytes("app.exe", "MZ");
    for (const auto &c : cases)
        stream += entryBytes(c.name, "x");
    fs::path exe = linkUnreviewed(dir, makePayload(stream + endMarker()), "{PROGRAM_DIR}\\unpacked");
    HostResult text = onefile({"list", exe.string()});
    ASSERT_EQ(text.status, 0) << text.output;
    for (const auto &c : cases) {
        EXPECT_NE(text.output.find("  " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << text.output;
        if (c.name != c.shown) {
            EXPECT_EQ(text.output.find(c.name), std::string::npos) << c.shown;
        }
    }
}
