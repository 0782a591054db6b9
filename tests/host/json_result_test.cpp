// `--json` on build, link, verify and extract: standard output holds one
// JSON object and nothing else, whatever happened; the lines for people go
// to standard error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/harness.h"

using namespace harness;

namespace {

struct SplitResult {
    int status = -1;
    std::string out, err;
};

// Runs `onefile` as harness::onefile does, with standard output and error
// apart.
SplitResult onefileSplit(const fs::path &dir, const std::vector<std::string> &args)
{
    fs::path errors = dir / "stderr.txt";
    std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + toolFreePath().string(), "/bin/sh", "-c",
                                     "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errors.string(),
                                     onefileTool().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    HostResult r = runHost(argv);
    return {r.status, r.output, readFile(errors)};
}

// The one object on standard output, with the fields every result has.
nlohmann::json resultOf(const SplitResult &r, const std::string &command, bool ok)
{
    nlohmann::json result = nlohmann::json::parse(r.out);  // throws on anything but one JSON value
    EXPECT_TRUE(result.is_object()) << r.out;
    EXPECT_EQ(result["command"], command) << r.out;
    EXPECT_EQ(result["ok"], ok) << r.out;
    EXPECT_EQ(r.status == 0, ok) << r.err;
    EXPECT_TRUE(result["warnings"].is_array()) << r.out;
    EXPECT_TRUE(result["errors"].is_array()) << r.out;
    return result;
}

fs::path smallApplication(const fs::path &dir)
{
    fs::path app = dir / "app";
    fs::create_directories(app / "data");
    fs::create_directories(app / "empty");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "a.txt", "alpha");
    writeFile(app / "notes.pdb", "debug");
    return app;
}

}  // namespace

TEST(JsonResult, BuildGivesItsResultsConfigurationAndWarnings)
{
    fs::path dir = scratchDirectory("json-build");
    fs::path app = smallApplication(dir);
    fs::path exe = dir / "app.exe";
    SplitResult r = onefileSplit(dir, {"build", app.string(), "--launch", "probe.exe", "-o", exe.string(), "--gui",
                                       "--product", "Sample", "--arg", "{UNPACK_DIR}\\x", "--check", "quick",
                                       "--exclude", "*.pdb", "--exclude", "*.obj", "--json"});
    nlohmann::json result = resultOf(r, "build", true);
    EXPECT_EQ(result["output"], exe.string());
    EXPECT_EQ(result["files"], 2);
    EXPECT_EQ(result["inputBytes"], fs::file_size(app / "probe.exe") + 5);
    EXPECT_EQ(result["launcherBytes"], fs::file_size(exe));
    nlohmann::json listed = nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output);
    EXPECT_EQ(result["payloadBytes"], listed["payloadBytes"]);
    // The configuration as list shows it, with the version texts beside it.
    for (const auto &[key, value] : result["config"].items())
        if (key != "description" && key != "copyright") {
            EXPECT_EQ(value, listed[key]) << key;
        }
    EXPECT_EQ(result["config"]["subsystem"], "gui");
    EXPECT_EQ(result["config"]["check"], "quick");
    EXPECT_EQ(result["config"]["description"], "Sample");
    EXPECT_EQ(result["excludes"], nlohmann::json::parse(R"([{"pattern":"*.pdb","matched":1},
                                                             {"pattern":"*.obj","matched":0}])"));
    // Every warning printed is in the result, in order, and the summary
    // line went to standard error.
    ASSERT_EQ(result["warnings"].size(), 3u) << r.out;
    EXPECT_NE(result["warnings"][0].get<std::string>().find("'empty'"), std::string::npos);
    EXPECT_EQ(result["warnings"][1], "--exclude '*.obj' matched nothing in " + app.string());
    EXPECT_NE(result["warnings"][2].get<std::string>().find("probe.exe is a console program"), std::string::npos);
    for (const auto &warning : result["warnings"])
        EXPECT_NE(r.err.find("onefile: warning: " + warning.get<std::string>() + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("packed 2 files: "), std::string::npos) << r.err;
    EXPECT_TRUE(result["errors"].empty());
}

// A command that fails or refuses still ends with its object: every error
// line it printed, and no fields of a result it does not have.
TEST(JsonResult, EveryFailureIsAnObjectWithItsErrors)
{
    fs::path dir = scratchDirectory("json-failures");
    fs::path app = smallApplication(dir);
    std::string out = (dir / "out.exe").string();
    writeFile(dir / "not-a-launcher.exe", "MZ but nothing more");
    struct {
        std::vector<std::string> args;
        std::vector<std::string> errors;
        int status;
    } cases[] = {
        {{"build", app.string(), "--launch", "missing.exe", "-o", out, "--level", "0", "--json"},
         {"--level must be between 1 and 22, not 0", "cannot launch 'missing.exe': it is not a regular file in APP-DIR"},
         1},
        {{"build", (dir / "nowhere").string(), "--launch", "probe.exe", "-o", out, "--json"},
         {"application directory not found: " + (dir / "nowhere").string()},
         1},
        {{"link", (dir / "missing.bin").string(), "-o", out, "--json"}, {}, 1},
        {{"extract", (dir / "not-a-launcher.exe").string(), (dir / "x").string(), "--json"}, {}, 1},
        // Options that do not parse, before any command has run.
        {{"build", app.string(), "--json", "--level"}, {"--level: 1 required INT missing"}, 64},
        {{"verify", "--json"}, {"LAUNCHER is required"}, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        SplitResult r = onefileSplit(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        nlohmann::json result = resultOf(r, c.args[0], false);
        ASSERT_FALSE(result["errors"].empty());
        if (!c.errors.empty()) {
            EXPECT_EQ(result["errors"], nlohmann::json(c.errors));
        }
        for (const auto &error : result["errors"])
            EXPECT_NE(r.err.find("onefile: error: " + error.get<std::string>() + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(result.contains("output")) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(JsonResult, LinkVerifyAndExtractGiveTheirResults)
{
    fs::path dir = scratchDirectory("json-link");
    fs::path payload = dir / "payload.bin";
    writeFile(payload, makePayload(entryBytes("tool.exe", readFile(probeExe())) + entryBytes("sub\\b.txt", "bee") +
                                   endMarker()));
    fs::path exe = dir / "tool.exe";
    SplitResult linked = onefileSplit(dir, {"link", payload.string(), "-o", exe.string(), "--console", "--arg",
                                            "{PID}", "--json"});
    nlohmann::json link = resultOf(linked, "link", true);
    EXPECT_EQ(link["output"], exe.string());
    EXPECT_EQ(link["payloadBytes"], fs::file_size(payload));
    EXPECT_EQ(link["launcherBytes"], fs::file_size(exe));
    EXPECT_EQ(link["config"]["product"], "tool");
    EXPECT_EQ(link["config"]["subsystem"], "console");
    EXPECT_EQ(link["config"]["arguments"], nlohmann::json::array({"{PID}"}));
    ASSERT_EQ(link["warnings"].size(), 1u) << linked.out;
    EXPECT_NE(linked.err.find(link["warnings"][0].get<std::string>()), std::string::npos);

    SplitResult verified = onefileSplit(dir, {"verify", exe.string(), "--json"});
    nlohmann::json verify = resultOf(verified, "verify", true);
    EXPECT_EQ(verify["sound"], true);
    EXPECT_EQ(verify["problems"], nlohmann::json::array());
    // What link warned about, verify warns about too, naming the launcher.
    ASSERT_EQ(verify["warnings"].size(), 1u) << verified.out;
    EXPECT_EQ(verify["warnings"][0], exe.string() + ": " + link["warnings"][0].get<std::string>());
    EXPECT_EQ(verified.err, "onefile: warning: " + exe.string() + ": " + link["warnings"][0].get<std::string>() +
                                "\n" + exe.string() + ": 1 frame, no index\n" + exe.string() + ": sound\n");

    std::string bytes = readFile(exe);
    size_t at = bytes.find(readFile(payload));
    ASSERT_NE(at, std::string::npos);
    bytes[at + fs::file_size(payload) / 2] ^= 0x55;  // inside the frame
    fs::path damaged = dir / "damaged.exe";
    writeFile(damaged, bytes);
    SplitResult unsound = onefileSplit(dir, {"verify", damaged.string(), "--json"});
    EXPECT_EQ(unsound.status, 1);
    nlohmann::json problems = resultOf(unsound, "verify", false);
    EXPECT_EQ(problems["sound"], false);
    ASSERT_FALSE(problems["problems"].empty()) << unsound.out;
    EXPECT_NE(unsound.err.find(damaged.string() + ": " + problems["problems"][0].get<std::string>()),
              std::string::npos) << unsound.err;

    fs::path into = dir / "unpacked";
    for (int round = 0; round < 2; round++) {
        SplitResult extracted = onefileSplit(dir, {"extract", exe.string(), into.string(), "--json"});
        nlohmann::json extract = resultOf(extracted, "extract", true);
        EXPECT_EQ(extract["directory"], into.string());
        EXPECT_EQ(extract["written"], round == 0 ? 2 : 0);
        EXPECT_EQ(extract["bytesWritten"], round == 0 ? fs::file_size(probeExe()) + 3 : 0);
        EXPECT_EQ(extract["inPlace"], round == 0 ? 0 : 2);
        EXPECT_NE(extracted.err.find("already in place"), std::string::npos) << extracted.err;
    }
    EXPECT_EQ(readFile(into / "sub" / "b.txt"), "bee");
}

// Whatever a command is given, with --json it ends with exactly one object
// on standard output: each hostile input through every command, and each
// command once more with a command line that does not parse.
TEST(JsonResult, EveryCommandEndsWithOneObjectWhateverItIsGiven)
{
    fs::path dir = scratchDirectory("json-hostile");
    std::string payload = makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("sub\\b.txt", "bee") +
                                      endMarker());
    fs::path good = linkLauncher(dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\x"}, "good.exe");
    std::string image = readFile(good);
    size_t payloadAt = image.find(payload);
    ASSERT_NE(payloadAt, std::string::npos);
    auto variant = [&](const std::string &name, const std::string &bytes) {
        writeFile(dir / name, bytes);
        return dir / name;
    };
    std::string badFrame = image;
    badFrame[payloadAt + 3] ^= 0x40;  // the frame's magic number
    fs::path app = dir / "app";
    fs::create_directories(app);
    fs::copy_file(probeExe(), app / "app.exe");
    fs::create_directories(dir / "folder");
    enum Door { listing = 1, verifying = 2, extracting = 4, linking = 8, building = 16 };
    const struct {
        const char *what;
        fs::path input;
        int takenBy;  // the doors that do what they are asked with it
    } inputs[] = {
        {"a launcher", good, listing | verifying | extracting},
        {"a launcher whose name is not UTF-8", variant("good\xFF.exe", image), listing | verifying | extracting},
        {"a missing file", dir / "absent.exe", 0},
        {"a text file", variant("passwd", "root:x:0:0:root:/root:/bin/bash\n"), 0},
        {"a directory", dir / "folder", 0},
        {"a Windows program not made by onefile", probeExe(), 0},
        {"a launcher cut in half", variant("half.exe", image.substr(0, payloadAt + payload.size() / 2)), 0},
        {"a launcher whose frame is not zstd", variant("bad-frame.exe", badFrame), 0},
        {"a launcher whose entry stream is cut",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders()).substr(0, 20)), "{PROGRAM_DIR}\\x",
                        "cut.exe"),
         0},
        {"a launcher with a name that escapes",
         linkUnreviewed(dir, makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("..\\up.txt", "a") +
                                         endMarker()),
                        "{PROGRAM_DIR}\\x", "up.exe"),
         listing},
        {"a payload file", variant("payload.bin", payload), linking},
        {"an application directory", app, building},
    };
    int run = 0;
    for (const auto &input : inputs) {
        for (bool parses : {true, false}) {
            for (Door door : {listing, verifying, extracting, linking, building}) {
                std::string out = (dir / ("out-" + std::to_string(run++))).string();
                std::vector<std::string> args =
                    door == listing    ? std::vector<std::string>{"list", input.input.string()}
                    : door == verifying  ? std::vector<std::string>{"verify", input.input.string()}
                    : door == extracting ? std::vector<std::string>{"extract", input.input.string(), out}
                    : door == linking    ? std::vector<std::string>{"link", input.input.string(), "-o", out + ".exe"}
                                      : std::vector<std::string>{"build", input.input.string(), "--launch", "app.exe",
                                                                 "-o", out + ".exe", "--level", "1"};
                args.push_back("--json");
                if (!parses)
                    args.push_back("--no-such-option");
                bool ok = parses && (input.takenBy & door) != 0;
                SCOPED_TRACE(std::string(input.what) + ": " + args[0] + (parses ? "" : " --no-such-option"));
                SplitResult r = onefileSplit(dir, args);
                nlohmann::json result;
                try {
                    result = nlohmann::json::parse(r.out);  // one value and nothing after it
                } catch (const nlohmann::json::exception &error) {
                    ADD_FAILURE() << error.what() << "\n" << r.out << r.err;
                    continue;
                }
                ASSERT_TRUE(result.is_object()) << r.out;
                EXPECT_EQ(result["command"], args[0]) << r.out;
                EXPECT_EQ(result["ok"], ok) << r.out << r.err;
                EXPECT_EQ(r.status, ok ? 0 : parses ? 1 : 64) << r.err;
                ASSERT_TRUE(result["errors"].is_array() && result["warnings"].is_array()) << r.out;
                // A refusal says why: verify in its problems, the others in errors.
                bool saidWhy = !result["errors"].empty() || (door == verifying && !result["problems"].empty());
                EXPECT_EQ(saidWhy, !ok) << r.out;
                size_t errorLines = 0;
                for (size_t at = 0; (at = r.err.find("onefile: error: ", at)) != std::string::npos; at++)
                    errorLines++;
                EXPECT_EQ(errorLines, result["errors"].size()) << r.err;
                if (ok && door == listing) {
                    EXPECT_EQ(result["entries"].size(), 2u) << r.out;
                }
            }
        }
    }
}

namespace {

// Whether any text in `value` holds `piece`.
bool holdsText(const nlohmann::json &value, const std::string &piece)
{
    if (value.is_string())
        return value.get<std::string>().find(piece) != std::string::npos;
    if (!value.is_structured())
        return false;
    for (const auto &item : value)
        if (holdsText(item, piece))
            return true;
    return false;
}

// The first control character (or DEL) in `text` that is not a line end.
std::string controlCharacterIn(const std::string &text)
{
    for (char c : text)
        if (((unsigned char)c < 0x20 && c != '\n') || c == 0x7F)
            return "a byte " + std::to_string((unsigned char)c) + " in\n" + text;
    return "";
}

}  // namespace

// A name may carry a terminal's escape sequence or a line break: every line
// for people, at every door, shows them as escapes (a line stays one line
// and clears no screen), while the JSON result holds the texts exactly.
TEST(JsonResult, LinesForPeopleShowControlCharactersAsEscapesAndTheObjectHoldsThemExactly)
{
    fs::path dir = scratchDirectory("json-control");
    const std::string clear = "\x1b[2J";
    fs::path refused = dir / "refused";
    fs::create_directories(refused);
    fs::copy_file(probeExe(), refused / "app.exe");
    writeFile(refused / ("ctl\x01" + clear + ".txt"), "x");
    writeFile(refused / "nl\nname.txt", "x");
    fs::path packed = dir / "packed";
    fs::create_directories(packed / ("empty" + clear));
    fs::copy_file(probeExe(), packed / "app.exe");
    fs::path good = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                                 {"--unpack-spec", "{PROGRAM_DIR}\\x"}, "good.exe");
    std::string launcher = (dir / ("v" + clear + "\n.exe")).string();
    fs::copy_file(good, launcher);
    const std::string shownClear = "\\x1B[2J";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> shown;  // pieces of the lines for people
        std::vector<std::string> exact;  // pieces of the object's texts
    } cases[] = {
        {"build's errors",
         {"build", refused.string(), "--launch", "app.exe", "-o", (dir / "refused.exe").string()},
         {"onefile: error: cannot pack 'ctl\\x01" + shownClear + ".txt': ",
          "onefile: error: cannot pack 'nl\\x0Aname.txt': "},
         {"'ctl\x01" + clear + ".txt'", "'nl\nname.txt'"}},
        {"build's warning and summary",
         {"build", packed.string(), "--launch", "app.exe", "-o", (dir / ("o" + clear + ".exe")).string(), "--level",
          "1"},
         {"onefile: warning: the empty directory 'empty" + shownClear + "' is not packed", "o" + shownClear + ".exe\n"},
         {"'empty" + clear + "'", "o" + clear + ".exe"}},
        {"link's error",
         {"link", (dir / ("p" + clear + ".bin")).string(), "-o", (dir / "linked.exe").string()},
         {"p" + shownClear + ".bin"},
         {"p" + clear + ".bin"}},
        {"verify's line", {"verify", launcher}, {"v" + shownClear + "\\x0A.exe: sound\n"}, {"v" + clear + "\n.exe"}},
        {"extract's line",
         {"extract", launcher, (dir / ("x" + clear)).string()},
         {"x" + shownClear + ": 1 file written ("},
         {"x" + clear}},
        {"list's error", {"list", (dir / ("l" + clear + ".exe")).string()}, {"l" + shownClear + ".exe"},
         {"l" + clear + ".exe"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool json : {false, true}) {
            fs::remove_all(dir / ("x" + clear));
            std::vector<std::string> args = c.args;
            if (json)
                args.push_back("--json");
            SplitResult r = onefileSplit(dir, args);
            std::string lines = json ? r.err : r.out + r.err;
            EXPECT_EQ(controlCharacterIn(lines), "");
            for (const std::string &piece : c.shown)
                EXPECT_NE(lines.find(piece), std::string::npos) << piece << "\nin\n" << lines;
            if (json) {
                nlohmann::json result = nlohmann::json::parse(r.out);
                for (const std::string &piece : c.exact)
                    EXPECT_TRUE(holdsText(result, piece)) << r.out;
            }
        }
    }
}
