// Hand-made payloads the launcher cannot unpack or start, through every
// door: `onefile link` refuses each, `verify` reports it, `extract` refuses
// it before writing, `list` marks it, all in the same words, and the
// launcher, under Wine, refuses what it can tell before it writes and never
// writes outside its directory.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>

#include "tests/host/harness.h"

using namespace harness;

namespace {

std::string crcText(const std::string &contents)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", crc32(0, (const Bytef *)contents.data(), (uInt)contents.size()));
    return text;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// What `root` holds but the directory the launcher unpacks into and the
// child's report.
std::vector<std::string> namesBesideUnpacked(const fs::path &root)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(root))
        if (entry.path().filename() != "unpacked" && entry.path().filename() != "report")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Door {
    std::string what;
    std::string stream;    // the entry stream
    std::string entry;     // the entry the problem is with; "" for the payload's own
    std::string problem;   // the judgement's words
    bool listed;           // `list` shows the launcher (else its one error line is the problem)
    // The launcher's line ({UNPACKED} for its directory), or how it begins
    // when it ends with the system's text, and where it goes; "" when it
    // cannot tell and starts the child.
    std::string launcherLine;
    bool onStandardOutput;
    bool lineStartOnly = false;
};

TEST(PayloadJudgement, EachHandMadePayloadIsRefusedAtEveryDoorInTheSameWords)
{
    const std::string program = readFile(probeExe());
    const std::string data = "some data";
    const std::string overLong(1024, 'n'), component(256, 'c');
    const std::string overLongLine = "entry '" + overLong.substr(0, 1023) +
                                     "...': a name of more than 1023 UTF-16 units; nothing after it is read";
    const Door doors[] = {
        {"a name longer than the launcher's name buffer",
         entryBytes("app.exe", program) + entryBytes(overLong, data) + entryBytes("after.txt", data) + endMarker(),
         "", overLongLine, false, "Error, couldn't decode attached data.", true},
        {"a launch target's name longer than the launcher's name buffer",
         entryBytes(overLong, program) + endMarker(), "", overLongLine, false, "Error, couldn't decode attached data.",
         true},
        {"a component longer than Windows file systems hold",
         entryBytes("app.exe", program) + entryBytes("sub\\" + component, data) + endMarker(), "sub\\" + component,
         "the launcher refuses this name: a component of more than 255 UTF-16 units, longer than Windows file "
         "systems hold",
         true, "Error, couldn't decode attached data.", true},
        {"two names that differ in case only",
         entryBytes("app.exe", program) + entryBytes("a.txt", "one") + entryBytes("A.TXT", "two") + endMarker(),
         "A.TXT", "it lands on the same file as 'a.txt'", true, "", false},
        {"a wrong stored CRC-32",
         entryBytes("app.exe", program) + entryBytes("data.txt", data, 0x12345678) + endMarker(), "data.txt",
         "the contents' CRC-32 is " + crcText(data) + ", the stored one 12345678", true,
         "Error, entry 'data.txt': the contents' CRC-32 is " + crcText(data) + ", the stored one 12345678.", false},
        {"no end marker", entryBytes("app.exe", program) + entryBytes("data.txt", data), "",
         "the payload ends before its end marker", false, "Error, couldn't decode attached data.", true},
        {"no entries", endMarker(), "", "the payload holds no entry, so no program to launch", true,
         "Error, the payload holds no entry, so no program to launch.", true},
        {"a text file as the launch target",
         entryBytes("readme.txt", "read me\r\n") + entryBytes("app.exe", program) + endMarker(), "readme.txt",
         "cannot be the launch target: it is not a Windows program (an .exe)", true,
         "Error, couldn't launch child ([Error 193] ", false, true},
        {"a file, then a name inside it",
         entryBytes("app.exe", program) + entryBytes("sub", "a file") + entryBytes("sub\\x", "inside") + endMarker(),
         "sub\\x", "it needs a directory where 'sub' is a file", true,
         "Error, refusing to unpack through '{UNPACKED}\\sub', which is not a directory.", false},
        {"a name inside a directory, then a file of the directory's name in another case",
         entryBytes("app.exe", program) + entryBytes("SUB\\x", "inside") + entryBytes("sub", "a file") + endMarker(),
         "sub", "it is a file where 'SUB\\x' needs a directory", true,
         "Error, cannot write '{UNPACKED}\\sub': a directory stands there.", false},
    };
    int n = 0;
    for (const Door &c : doors) {
        SCOPED_TRACE(c.what);
        fs::path dir = scratchDirectory("payload-judgement-" + std::to_string(n++));
        std::string line = c.entry.empty() ? c.problem : "entry '" + c.entry + "': " + c.problem;
        writeFile(dir / "payload.bin", makePayload(c.stream));

        HostResult linked = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linked.exe").string()});
        EXPECT_EQ(linked.status, 1);
        EXPECT_EQ(linked.output, "onefile: error: " + line + "\n");
        EXPECT_FALSE(fs::exists(dir / "linked.exe"));

        fs::path exe = linkUnreviewed(dir, makePayload(c.stream), "{PROGRAM_DIR}\\unpacked", "app.exe");
        HostResult verified = onefile({"verify", exe.string()});
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.output, exe.string() + ": " + line + "\n");

        HostResult extracted = onefile({"extract", exe.string(), (dir / "extracted").string()});
        EXPECT_EQ(extracted.status, 1);
        EXPECT_EQ(extracted.output, "onefile: error: " + line + "\nonefile: error: nothing was extracted: 1 problem in " +
                                        exe.string() + "\n");
        EXPECT_FALSE(fs::exists(dir / "extracted"));

        HostResult listed = onefile({"list", exe.string()});
        if (!c.listed) {
            EXPECT_EQ(listed.status, 1);
            EXPECT_EQ(listed.output, "onefile: error: " + line + "\n");
        } else if (c.entry.empty()) {
            EXPECT_EQ(listed.status, 0) << listed.output;
            EXPECT_NE(listed.output.find("\nproblem:      " + c.problem + "\n"), std::string::npos) << listed.output;
        } else {
            EXPECT_EQ(listed.status, 0) << listed.output;
            EXPECT_NE(listed.output.find("  " + c.entry + "  [" + c.problem + "]\n"), std::string::npos)
                << listed.output;
        }

        RunResult started = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
        std::string expected = replaced(c.launcherLine, "{UNPACKED}", windowsPath(dir / "unpacked"));
        if (expected.empty()) {
            EXPECT_EQ(started.exitCode, 0u) << started.out << started.err;
            EXPECT_TRUE(fs::exists(dir / "report")) << "the child ran";
        } else {
            EXPECT_EQ(started.exitCode, 2u);
            const std::string &said = c.onStandardOutput ? started.out : started.err;
            if (c.lineStartOnly)
                EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
            else
                EXPECT_EQ(said, expected + "\r\n");
            EXPECT_EQ(c.onStandardOutput ? started.err : started.out, "");
            EXPECT_FALSE(fs::exists(dir / "report")) << "no child after a refusal";
        }
        EXPECT_EQ(namesBesideUnpacked(dir), (std::vector<std::string>{"app.exe", "app.exe.payload", "payload.bin"}))
            << "nothing written beside the unpack directory";
    }
}

// A batch file as the launch target would start the launcher again and
// again: the launcher refuses it by its name before writing anything.
TEST(PayloadJudgement, TheLauncherWritesNothingOfABatchFileLaunchTarget)
{
    fs::path dir = scratchDirectory("payload-judgement-batch");
    std::string stream = entryBytes("bin\\Start.Cmd", "MZ@echo off\r\n") + entryBytes("data.txt", "data") + endMarker();
    fs::path exe = linkUnreviewed(dir, makePayload(stream), "{PROGRAM_DIR}\\unpacked", "app.exe");
    HostResult verified = onefile({"verify", exe.string()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find(": entry 'bin\\Start.Cmd': cannot be the launch target: Windows starts a batch file"),
              std::string::npos)
        << verified.output;
    RunResult started = runLauncher(exe);
    EXPECT_EQ(started.exitCode, 2u) << started.out << started.err;
    EXPECT_EQ(started.err, "Error, '" + windowsPath(dir / "unpacked") +
                               "\\bin\\Start.Cmd' cannot be the launch target: Windows starts a batch file through "
                               "cmd.exe with the launcher's own command line.\r\n");
    EXPECT_FALSE(fs::exists(dir / "unpacked"));
}

}  // namespace
