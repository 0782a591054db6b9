// Damaged payloads: single flipped bytes and cut lengths at many positions
// across the payload header, the zstd frame and the trailer of a launcher
// made by `onefile build`. Every run must end with status 2 and one of the
// launcher's messages, or with abort on a broken limit, or run the
// application on exactly its files; never crash, hang, write outside the
// unpack directory, or start the application on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;
using namespace reliability;

namespace {

constexpr uint32_t targetExitCode = 0x37;

// A launch target of a few kilobytes, so that the payload stays small and
// the sweep reaches every part of it: it only ends with a known code.
fs::path tinyProgram(const fs::path &dir)
{
    fs::path source = dir / "tiny.c";
    writeFile(source, "#include <windows.h>\nvoid entry(void) { ExitProcess(0x37); }\n");
    fs::path exe = dir / "tiny.exe";
    HostResult built = runHost({"x86_64-w64-mingw32-gcc", "-Os", "-s", "-nostdlib", "-Wl,-e,entry", "-o",
                                exe.string(), source.string(), "-lkernel32"});
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

std::map<std::string, std::string> applicationFiles(const fs::path &tiny)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    // Larger than the reader's window once decoded, so that files are
    // written before the decoder reaches the frame's end and its checksum.
    std::string large;
    for (unsigned i = 0; large.size() < 400000; i++)
        large += "record " + std::to_string(i * 2654435761u % 100000) + ";";
    return {
        {"app.exe", readFile(tiny)},
        {"lib/large.txt", large},
        {"lib/notes.txt", text},
        {"lib/sub/noise.bin", noiseBytes(3000, 7)},
        {"lib/sub/small.txt", "small"},
        {"readme.txt", "read me"},
    };
}

struct Launcher {
    std::string image;     // the launcher's bytes
    size_t payloadAt = 0;  // where the payload starts in them
    size_t payloadLength = 0;
    size_t lengthAt = 0;   // where the linked length constant is
};

// The payload is linked in whole, and its length constant before it, after
// the configuration's tag: both are found in the image by their bytes.
Launcher findPayload(const fs::path &exe, const fs::path &payloadFile)
{
    Launcher launcher;
    launcher.image = readFile(exe);
    std::string payload = readFile(payloadFile);
    launcher.payloadAt = launcher.image.find(payload);
    EXPECT_NE(launcher.payloadAt, std::string::npos);
    EXPECT_EQ(launcher.image.find(payload, launcher.payloadAt + 1), std::string::npos);
    launcher.payloadLength = payload.size();
    std::string length;
    for (int i = 0; i < 8; i++)
        length += (char)((payload.size() >> (8 * i)) & 0xFF);
    size_t tag = launcher.image.find("onefile-config:");
    launcher.lengthAt = launcher.image.find(length, tag);
    EXPECT_TRUE(tag != std::string::npos && launcher.lengthAt < launcher.payloadAt);
    return launcher;
}

struct Damage {
    std::string what;
    size_t position;  // in the payload
    unsigned char flip;  // 0: a cut to `position` bytes
};

std::string damaged(const Launcher &launcher, const Damage &damage)
{
    std::string image = launcher.image;
    if (damage.flip != 0) {
        image[launcher.payloadAt + damage.position] ^= (char)damage.flip;
    } else {
        for (int i = 0; i < 8; i++)
            image[launcher.lengthAt + i] = (char)((damage.position >> (8 * i)) & 0xFF);
    }
    return image;
}

// Every byte of the header, the frame's first and last bytes (frame header,
// last block, checksum) and the trailer, then random positions; cuts at the
// same kinds of places.
std::vector<Damage> damagesFor(size_t payloadLength, unsigned randomCount)
{
    std::vector<Damage> damages;
    std::mt19937 random(20261220);
    auto flipAt = [&](size_t at, const char *where) {
        damages.push_back({std::string("flip in ") + where + " at " + std::to_string(at), at,
                           (unsigned char)(1u << (random() % 8))});
    };
    for (size_t at = 0; at < 3; at++)
        flipAt(at, "the header");
    for (size_t at = 3; at < 3 + 16; at++)
        flipAt(at, "the frame's start");
    for (size_t at = payloadLength - 12 - 16; at < payloadLength - 12; at++)
        flipAt(at, "the frame's end");
    for (size_t at = payloadLength - 12; at < payloadLength; at++)
        flipAt(at, "the trailer");
    for (unsigned i = 0; i < randomCount; i++) {
        size_t at = 3 + random() % (payloadLength - 15);
        damages.push_back({"random flip at " + std::to_string(at), at, (unsigned char)(1 + random() % 255)});
    }
    std::vector<size_t> cuts = {0, 1, 2, 3, 4, 7, 9, 12, payloadLength / 2, payloadLength - 17, payloadLength - 16,
                                payloadLength - 13, payloadLength - 12, payloadLength - 8, payloadLength - 1};
    for (unsigned i = 0; i < randomCount / 4; i++)
        cuts.push_back(3 + random() % (payloadLength - 15));
    for (size_t cut : cuts)
        damages.push_back({"cut to " + std::to_string(cut) + " bytes", cut, 0});
    return damages;
}

enum class Outcome { ranOnExactFiles, decodeMessage, headerMessage, openMessage, writeMessage, abortOnLimit, wrong };

struct RunRecord {
    Outcome outcome = Outcome::wrong;
    bool damagedFilesCaught = false;  // status 2 although files with other contents were written
    std::string detail;
};

const char decodeText[] = "Error, couldn't decode attached data.\r\n";
const char headerText[] = "Error, couldn't find attached data header.\r\n";

Outcome classify(const RunResult &result, bool exactFiles)
{
    if (result.timedOut)
        return Outcome::wrong;
    if (result.exitCode == targetExitCode && result.out.empty() && result.err.empty())
        return exactFiles ? Outcome::ranOnExactFiles : Outcome::wrong;
    if (result.exitCode == abortStatus && result.out.empty() && result.err.empty())
        return Outcome::abortOnLimit;
    if (result.exitCode != 2)
        return Outcome::wrong;
    if (result.out == decodeText && result.err.empty())
        return Outcome::decodeMessage;
    if (result.out == headerText && result.err.empty())
        return Outcome::headerMessage;
    if (result.out.empty() && result.err.rfind("Error, failed to open '", 0) == 0)
        return Outcome::openMessage;
    if (result.out.empty() && result.err.rfind("Error, couldn't unpack file to target path.", 0) == 0)
        return Outcome::writeMessage;
    return Outcome::wrong;
}

// One damaged launcher in a directory of its own; afterwards the directory
// may hold the launcher and the unpack directory, nothing else.
RunRecord runDamaged(const fs::path &runDir, const std::string &image,
                     const std::map<std::string, std::string> &intended)
{
    fs::create_directories(runDir);
    writeFile(runDir / "app.exe", image);
    RunSpec spec;
    spec.program = windowsPath(runDir / "app.exe");
    spec.commandLine = "\"" + spec.program + "\"";
    spec.timeoutMs = 60000;
    RunResult result = runWindows(spec);
    std::map<std::string, std::string> found = filesBelow(runDir / "u");
    RunRecord record;
    record.outcome = classify(result, found == intended);
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(runDir, error))
        if (entry.path().filename() != "app.exe" && entry.path().filename() != "u") {
            record.outcome = Outcome::wrong;
            record.detail = "wrote outside its unpack directory: " + entry.path().string();
        }
    for (const auto &[name, contents] : found) {
        auto it = intended.find(name);
        if (it == intended.end() || it->second != contents)
            record.damagedFilesCaught = record.outcome != Outcome::wrong && record.outcome != Outcome::ranOnExactFiles;
    }
    if (record.detail.empty())
        record.detail = "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") +
                        ", out '" + result.out + "', err '" + result.err + "'";
    fs::remove_all(runDir);
    return record;
}

}  // namespace

TEST(DamagedPayload, EveryFlipOrCutEndsWithAMessageOrRunsTheExactFiles)
{
    fs::path dir = scratchDirectory("damage-sweep");
    fs::path app = dir / "app";
    std::map<std::string, std::string> intended = applicationFiles(tinyProgram(dir));
    for (const auto &[name, contents] : intended)
        writeFile(app / name, contents);
    fs::path exe = dir / "launcher.exe";
    HostResult built = onefile({"build", app.string(), "--launch", "app.exe", "-o", exe.string(), "--unpack-spec",
                                "{PROGRAM_DIR}\\u", "--keep-payload", (dir / "payload.bin").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    Launcher launcher = findPayload(exe, dir / "payload.bin");
    ASSERT_NE(launcher.payloadAt, std::string::npos);

    // The undamaged launcher runs the application: the sweep's baseline.
    RunRecord baseline = runDamaged(dir / "baseline", launcher.image, intended);
    ASSERT_EQ(baseline.outcome, Outcome::ranOnExactFiles) << baseline.detail;

    std::vector<Damage> damages = damagesFor(launcher.payloadLength, sweepSize("ONEFILE_DAMAGE_RUNS", 100));
    std::vector<RunRecord> records(damages.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < damages.size();)
                records[i] = runDamaged(dir / ("run-" + std::to_string(i)), damaged(launcher, damages[i]), intended);
        });
    for (std::thread &worker : workers)
        worker.join();

    std::map<Outcome, unsigned> counts;
    unsigned caught = 0;
    for (size_t i = 0; i < damages.size(); i++) {
        counts[records[i].outcome]++;
        caught += records[i].damagedFilesCaught ? 1 : 0;
        EXPECT_NE(records[i].outcome, Outcome::wrong) << damages[i].what << ": " << records[i].detail;
    }
    printf("[damage] payload of %zu bytes, %zu damaged launchers: %u ran on exact files, %u decode message, "
           "%u header message, %u open message, %u write message, %u abort on a limit, %u wrong; "
           "%u stopped after a file was written partly or with other contents (the child never started on those)\n",
           launcher.payloadLength, damages.size(), counts[Outcome::ranOnExactFiles], counts[Outcome::decodeMessage],
           counts[Outcome::headerMessage], counts[Outcome::openMessage], counts[Outcome::writeMessage],
           counts[Outcome::abortOnLimit], counts[Outcome::wrong], caught);
    RecordProperty("runs", (int)damages.size());
    EXPECT_EQ(counts[Outcome::wrong], 0u);
}
