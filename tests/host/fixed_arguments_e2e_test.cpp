// Fixed arguments (--arg): a script host from npm runs a script of ours,
// the exact arguments a child receives, and a configuration block that
// does not hold together.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "packer/image/pe_sections.h"
#include "tests/host/harness.h"

using namespace harness;

namespace {

// node's Windows build refuses to start on the Windows version that Wine
// reports by default; Wine's per-program setting makes it Windows 10 for
// node.exe alone.
void reportWindows10ToNode()
{
    // The /f overwrites an existing value without asking, so a repeated run does not stop at a
    // prompt.
    HostResult result = runHost({(fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), "reg", "add",
                                 "HKCU\\Software\\Wine\\AppDefaults\\node.exe", "/v", "Version", "/d", "win10", "/f"});
    // ASSERT leaves only this helper: the calling test goes on after a failure here, though it is
    // still marked failed.
    ASSERT_EQ(result.status, 0) << result.output;
}

TEST(FixedArguments, ARealScriptHostRunsOurScriptWithTheFixedArgumentsBeforeTheUsers)
{
    ASSERT_TRUE(fs::exists(ONEFILE_NODE_EXE)) << ONEFILE_NODE_EXE << " is missing: scripts/setup fetches it";
    reportWindows10ToNode();
    fs::path directory = scratchDirectory("fixed-arguments-node");
    fs::path app = directory / "app";
    fs::create_directories(app / "lib");
    fs::copy_file(ONEFILE_NODE_EXE, app / "node.exe");
    writeFile(app / "lib" / "greeting.txt", "hello from a file beside the script");
    // The script finds greeting.txt through __dirname, so the greeting proves that the
    // neighbouring files were unpacked with it. slice(2) drops node's path and the script's own,
    // which is why app.js is not among the expected arguments. Setting exitCode instead of calling
    // exit lets the output drain first, and 5 cannot be mistaken for the 2 of a failed launcher.
    writeFile(app / "app.js",
              "const fs = require('fs'), path = require('path');\n"
              "const greeting = fs.readFileSync(path.join(__dirname, 'lib', 'greeting.txt'), 'utf8');\n"
              "process.stdout.write(JSON.stringify({greeting, dir: __dirname, args: process.argv.slice(2)}));\n"
              "process.exitCode = 5;\n");
    fs::path exe = directory / "tool.exe";
    // The joined form --arg=--flag passes a value that itself begins with dashes.
    HostResult built = onefile({"build", app.string(), "--launch", "node.exe", "-o", exe.string(), "--console",
                                "--level", "1", "--unpack-spec", "{PROGRAM_DIR}\\unpacked", "--arg",
                                "{UNPACK_DIR}\\app.js", "--arg", "", "--arg", "two words", "--arg=--flag"});
    ASSERT_EQ(built.status, 0) << built.output;

    // The second round starts with the files of the first still in place; the arguments must come
    // out the same either way.
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start == 0 ? "first start" : "warm start");
        RunResult run = runLauncher(exe, "user1 \"user 2\"");
        ASSERT_EQ(run.exitCode, 5u) << run.out << run.err;
        // The whole output is parsed, so a stray line from the launcher beside the script's JSON
        // would throw and fail the test.
        nlohmann::json seen = nlohmann::json::parse(run.out);
        std::string unpacked = windowsPath(directory / "unpacked");
        EXPECT_EQ(seen["greeting"], "hello from a file beside the script");
        EXPECT_EQ(seen["dir"], unpacked);
        EXPECT_EQ(seen["args"], nlohmann::json::array({"", "two words", "--flag", "user1", "user 2"}));
    }
}

// What one start of the probe gave; args stays empty when the probe wrote no report, so a failed
// start cannot pass for a probe without arguments.
struct ProbeArguments {
    std::vector<std::string> args;  // every argument the probe's split gave, argument 0 included
    RunResult run;
};

ProbeArguments runProbe(const fs::path &exe, const fs::path &directory, const std::string &arguments)
{
    fs::path report = directory / "report.txt";
    // A report left by an earlier start would otherwise be read as this one's if the probe never
    // ran.
    fs::remove(report);
    ProbeArguments result;
    result.run = runLauncher(exe, arguments, {{"PROBE_REPORT", windowsPath(report)}});
    if (fs::exists(report))
        result.args = probeValues(readProbeReport(report), "arg");
    return result;
}

TEST(FixedArguments, TheChildReceivesEachFixedArgumentWholeAndInOrderBeforeTheUsers)
{
    fs::path directory = scratchDirectory("fixed-arguments-probe");
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    // One --arg value as given to the linker and as the child should see it. All cases go into a
    // single launcher, so their order and the boundaries between them are tested too.
    struct Case {
        std::string fixed, expected;  // expected with @ for the unpack directory
    };
    const std::vector<Case> cases = {
        {"{UNPACK_DIR}\\app.js", "@\\app.js"},
        {"{unpack_dir}", "@"},  // letter case aside, as in the unpack spec
        {"--root={UNPACK_DIR};{UNPACK_DIR}\\lib", "--root=@;@\\lib"},
        {"", ""},  // an empty argument reaches the child
        {"two words", "two words"},
        {"say \"hi\" \\", "say \"hi\" \\"},
        {"{PROGRAM_DIR}\\x", "{PROGRAM_DIR}\\x"},  // only {UNPACK_DIR} is replaced
        {"{\"json\": {UNPACK_DIR}}", "{\"json\": @}"},
        {"{UNPACK_DIR", "{UNPACK_DIR"},
    };
    // The second spec has a space and a trailing backslash, so "{unpack_dir}" alone becomes an
    // argument that needs quotes and ends in a backslash, where a plain closing quote would be
    // read as escaped.
    for (const char *spec : {"{PROGRAM_DIR}\\unpacked", "{PROGRAM_DIR}\\with space\\"}) {
        SCOPED_TRACE(spec);
        std::vector<std::string> options = {"--unpack-spec", spec};
        for (const Case &c : cases)
            options.insert(options.end(), {"--arg", c.fixed});
        // Both directories go, so each spec unpacks afresh.
        fs::remove_all(directory / "unpacked");
        fs::remove_all(directory / "with space");
        fs::path exe = linkLauncher(directory, payload, options);
        ProbeArguments seen = runProbe(exe, directory, "u1 \"\" \"u 3\"");
        ASSERT_EQ(seen.run.exitCode, 0u) << seen.run.out << seen.run.err;
        // The trailing backslash of the second spec is kept here, since the child sees it wherever
        // the placeholder ends the argument.
        std::string unpacked = windowsPath(directory / (std::string(spec).find("space") != std::string::npos
                                                           ? "with space\\" : "unpacked"));
        if (unpacked.back() == '/')
            unpacked.pop_back();
        // Argument 0 is the path of the launcher, not that of the unpacked probe.
        std::vector<std::string> expected = {windowsPath(exe)};
        for (const Case &c : cases) {
            std::string text;
            // Each @ becomes the unpack directory. With the second spec "@\app.js" first gives
            // "with space\\app.js", and the loop below folds the pair into "with space\app.js".
            for (char ch : c.expected)
                text += ch == '@' ? unpacked : std::string(1, ch);
            expected.push_back(text);
        }
        // A directory that ends in a backslash does not double it.
        for (std::string &text : expected)
            for (size_t at; (at = text.find("\\\\")) != std::string::npos;)
                text.erase(at, 1);
        // Added after the folding, as the user's arguments must arrive as typed: the quoted empty
        // one is still an argument, and "u 3" is one, not two.
        expected.insert(expected.end(), {"u1", "", "u 3"});
        EXPECT_EQ(seen.args, expected);
    }
}

TEST(FixedArguments, BuildWarnsAboutAPlaceholderThatStaysAsWrittenAndListShowsThem)
{
    fs::path directory = scratchDirectory("fixed-arguments-list");
    fs::path app = directory / "app";
    fs::create_directories(app);
    fs::copy_file(probeExe(), app / "probe.exe");
    fs::path exe = directory / "app.exe";
    HostResult built = onefile({"build", app.string(), "--launch", "probe.exe", "-o", exe.string(), "--arg",
                                "{PROGRAM_DIR}\\x", "--arg", "two words", "--arg", "", "--arg", "\"q\"", "--arg", "ends blank "});
    // The unreplaced placeholder is only a warning: the build still succeeds and the text is
    // packed as written.
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("onefile: warning: --arg '{PROGRAM_DIR}\\x': only {UNPACK_DIR} is replaced"),
              std::string::npos)
        << built.output;
    HostResult listed = onefile({"list", exe.string()});
    // One to a line between [ and ]: what the child receives, no quoting
    // to undo.
    EXPECT_NE(listed.output.find("arguments:    5, each between [ and ] as the application receives it, "
                                 "{UNPACK_DIR} replaced by the unpack directory\n"
                                 "  1: [{PROGRAM_DIR}\\x]\n  2: [two words]\n  3: []\n  4: [\"q\"]\n"
                                 "  5: [ends blank ]\nentries:"),
              std::string::npos)
        << listed.output;
    // The JSON form holds the bare strings, without the brackets that make the empty argument and
    // the trailing blank visible in the text form.
    HostResult json = onefile({"list", exe.string(), "--json"});
    EXPECT_EQ(nlohmann::json::parse(json.output)["arguments"],
              nlohmann::json::array({"{PROGRAM_DIR}\\x", "two words", "", "\"q\"", "ends blank "}));
}

// The launcher trusts nothing of a block that does not hold together: it
// stops before it unpacks anything.
TEST(FixedArguments, ALauncherWhoseConfigurationDoesNotHoldTogetherStopsBeforeUnpacking)
{
    fs::path directory = scratchDirectory("fixed-arguments-damaged");
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    fs::path exe = linkLauncher(directory, payload, {"--unpack-spec", "{PROGRAM_DIR}\\unpacked", "--arg", "x"});
    std::string image = readFile(exe);
    // The section's file offset is the base for the damage below, so the test does not depend on
    // where the linker placed the block.
    std::optional<PeSection> config = findPeSection(image, ".config");
    ASSERT_TRUE(config);
    // A 32-bit value to write over the configuration, at an offset counted from the start of the
    // section.
    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"more fixed arguments than a launcher takes", 36, 1025},
        {"an unknown flag", 32, 1u << 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the intact image, so only one field is wrong at a time.
        std::string damaged = image;
        // Written lowest byte first, as the block is read on Windows: 1025 is 0x401 and becomes
        // the bytes 01 04 00 00.
        for (int i = 0; i < 4; i++)
            damaged[config->fileOffset + c.offset + i] = (char)((c.value >> (8 * i)) & 0xFF);
        fs::path bad = directory / "damaged.exe";
        writeFile(bad, damaged);
        // Cleared before the start, so that finding the directory afterwards can only mean this
        // launcher made it.
        fs::remove_all(directory / "unpacked");
        RunResult run = runLauncher(bad);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(run.out, "Error, couldn't read launcher configuration.\r\n");
        EXPECT_FALSE(fs::exists(directory / "unpacked"));
        // The host tool must reject the same file, so the damage can be found without starting the
        // launcher.
        HostResult verified = onefile({"verify", bad.string()});
        EXPECT_EQ(verified.status, 1) << verified.output;
    }
}

}  // namespace
