// A sample of random argument vectors through real launchers: each vector
// is quoted onto the launcher's command line, and the child's own split
// must give back every argument in order, empty ones included, after
// argument 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

// Separators, quotes, runs of backslashes, non-ASCII, a character outside
// the BMP (a surrogate pair on Windows) and nothing at all.
const char *const pieces[] = {
    "a", "Z", "0", " ", "  ", "\t", "\"", "\"\"", "\\", "\\\\", "\\\\\\", "\\\"", "\\\\\"", "C:\\Program Files\\",
    "-x=1", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "",
};

std::string randomArgument(std::mt19937 &random)
{
    std::string argument;
    int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; i++)
        argument += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    return argument;
}

// The quoting every Windows runtime splits back the same way: the argument
// in quotes, each run of backslashes doubled before a quote (a quoted one
// or the closing one), each quote escaped.
std::string quoted(const std::string &argument)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

}  // namespace

TEST(CommandLineEndToEnd, RandomVectorsReachTheChildAsEveryArgumentInOrder)
{
    fs::path dir = scratchDirectory("command-line-e2e");
    std::string payload = makePayload(entryBytes("probe.exe", readFile(probeExe())) + endMarker());
    fs::path launcher = linkLauncher(dir, payload, {"--unpack-spec", "{PROGRAM_DIR}\\x"});
    ASSERT_EQ(runLauncher(launcher).exitCode, 0u);  // unpacked once before the sample

    unsigned vectors = sweepSize("ONEFILE_COMMAND_LINE_E2E_SIZE", 48);
    std::mt19937 random(8);
    std::vector<std::vector<std::string>> samples(vectors);
    for (std::vector<std::string> &sample : samples) {
        int count = std::uniform_int_distribution<int>(0, 8)(random);
        for (int i = 0; i < count; i++)
            sample.push_back(randomArgument(random));
    }
    std::vector<bool> good(vectors, false);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; w++)
        workers.emplace_back([&] {
            for (size_t v; (v = next++) < vectors;) {
                RunSpec spec;
                spec.program = windowsPath(launcher);
                spec.commandLine = "\"" + spec.program + "\"";
                for (const std::string &argument : samples[v])
                    spec.commandLine += " " + quoted(argument);
                fs::path report = dir / ("report-" + std::to_string(v));
                spec.env = {{"PROBE_REPORT", windowsPath(report)}};
                RunResult run = runWindows(spec);
                std::vector<std::string> expected = {windowsPath(launcher)};
                expected.insert(expected.end(), samples[v].begin(), samples[v].end());
                std::vector<std::string> got;
                if (fs::exists(report))
                    got = probeValues(readProbeReport(report), "arg");
                good[v] = run.exitCode == 0 && got == expected;
                EXPECT_TRUE(good[v]) << "vector " << v << ": command line " << spec.commandLine;
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    unsigned arguments = 0, passed = 0;
    for (unsigned v = 0; v < vectors; v++) {
        arguments += (unsigned)samples[v].size();
        passed += good[v] ? 1 : 0;
    }
    printf("[command line e2e] %u vectors, %u arguments through real launchers: %u came back whole, %u lost\n",
           vectors, arguments, passed, vectors - passed);
    RecordProperty("vectors", (int)vectors);
    EXPECT_EQ(passed, vectors);
}
