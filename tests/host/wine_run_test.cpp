// The Wine runner: once the prefix's server runs, programs start without
// waiting for one another, so that tests meant to start launchers together
// really do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "tests/host/harness.h"

using namespace harness;

namespace {

// Runs the probe straight under out/wine-run, with a bound on the whole run
// so that a runner that waits forever fails the test instead of hanging it.
HostResult runProbe(const fs::path &report, const fs::path &waitFor)
{
    std::string wineRun = (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string();
    std::vector<std::string> argv = {"env", "PROBE_REPORT=" + windowsPath(report)};
    if (!waitFor.empty())
        argv.push_back("PROBE_WAIT_FOR=" + windowsPath(waitFor));
    for (const char *word : {"timeout", "60", wineRun.c_str()})
        argv.push_back(word);
    argv.push_back(probeExe().string());
    return runHost(argv);
}

}  // namespace

TEST(WineRun, TwoProgramsStartedTogetherRunAtTheSameTime)
{
    fs::path dir = scratchDirectory("wine-run-overlap");
    ASSERT_EQ(runHost({(fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), "--start"}).status, 0);
    // Each waits for the other's report: both finish only if both ran at once.
    HostResult first, second;
    std::thread a([&] { first = runProbe(dir / "a", dir / "b"); });
    std::thread b([&] { second = runProbe(dir / "b", dir / "a"); });
    a.join();
    b.join();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(second.status, 0) << second.output;
}

TEST(WineRun, AProgramStartsWhileAnotherCallHoldsTheStartLock)
{
    fs::path dir = scratchDirectory("wine-run-lock");
    std::string wineRun = (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string();
    ASSERT_EQ(runHost({wineRun, "--start"}).status, 0);
    // The runner's lock guards only the start of a server; with one running,
    // a call that waited for the lock would never finish here.
    fs::path lockFile = fs::path(ONEFILE_BINARY_DIR) / "wine.lock";
    int lock = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    HostResult run = runProbe(dir / "report", {});
    flock(lock, LOCK_UN);
    close(lock);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir / "report"));
}
