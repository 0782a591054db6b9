// A GUI launcher started without standard handles, as Explorer starts it:
// its failure also shows in a dialog, which a helper finds from outside,
// reads and closes; the exit status stays the launcher's.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Runs launchers that fail with no standard handles and checks what their error dialogs said. The
// launcher runs on a thread of its own while the calling thread runs the window finder, which
// looks the dialog up by title, prints what it saw and closes it. Both results come back together,
// so a case can check the dialog's text and the launcher's exit status from one run.
fs::path windowFinderExe() { return fs::path(ONEFILE_TOOLS_DIR) / "window_finder.exe"; }

struct DialogRun {
    RunResult launcher;
    std::string seen;  // what the window finder printed
};

DialogRun runWithoutHandles(const fs::path &exe, const std::string &title)
{
    DialogRun result;
    RunSpec spec;
    spec.program = windowsPath(exe);
    spec.commandLine = "\"" + windowsPath(exe) + "\"";
    spec.driverKeys = {{"no_std_handles", "1"}};
    // Started on a second thread because the dialog is up only while the launcher runs, so the
    // finder has to work alongside it. The lambda writes result.launcher by reference, which is
    // why the join must come before the return.
    std::thread launcher([&] { result.launcher = runWindows(spec); });
    result.seen = runHost({(fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), windowFinderExe().string(), title})
                      .output;
    // The expectations end in a bare "\n", so a "\r\n" from the finder would not match them.
    result.seen.erase(std::remove(result.seen.begin(), result.seen.end(), '\r'), result.seen.end());
    launcher.join();
    return result;
}

TEST(ErrorDialog, AFailedStartWithoutStandardHandlesShowsItsMessageInADialog)
{
    fs::path directory = scratchDirectory("error-dialog");
    struct Case {
        std::string what, title;
        fs::path launcher;
        std::string line;  // the text of the dialog, from its start
    } cases[] = {
        {"a launch target Windows cannot start (standard error)", "Dialog Launch",
         linkLauncher(directory, makePayload(entryBytes("app.exe", programHeaders("but no program")) + endMarker()),
                      {"--product", "Dialog Launch", "--unpack-spec", "{PROGRAM_DIR}\\launch"}, "launch.exe"),
         "text Error, couldn't launch child ([Error 193] "},
        {"a payload without its end marker (standard output)", "Dialog Decode",
         linkUnreviewed(directory, makePayload(entryBytes("app.exe", programHeaders())), "{PROGRAM_DIR}\\decode", "decode.exe",
                        "Dialog Decode"),
         "text Error, couldn't decode attached data.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string &title = c.title;
        DialogRun run = runWithoutHandles(c.launcher, title);
        // The newline ends the match, so a longer title that merely begins with this one fails.
        EXPECT_NE(run.seen.find("title " + title + "\n"), std::string::npos) << run.seen;
        EXPECT_NE(run.seen.find(c.line), std::string::npos) << run.seen;
        EXPECT_NE(run.seen.find("closed\n"), std::string::npos) << run.seen;
        EXPECT_FALSE(run.launcher.timedOut);
        EXPECT_EQ(run.launcher.exitCode, 2u) << "the exit status stays the launcher's";
    }
}

}  // namespace
