// `onefile verify` and `onefile extract` from the outside: launchers made by
// `build`, hand-made and damaged ones through `link` and the link step, and
// files and links planted in the directory extract writes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "packer/image/pe_sections.h"
#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The application every test here packs: a program, nested files, an
// empty file and a non-ASCII name.
fs::path makeApplication(const fs::path &directory)
{
    fs::path app = directory / "app";
    fs::create_directories(app / "data" / "deeper");
    fs::copy_file(probeExe(), app / "probe.exe", fs::copy_options::overwrite_existing);
    writeFile(app / "data" / "deeper" / "noise.bin", noiseBytes(200000, 7));
    writeFile(app / "data" / "empty", "");
    writeFile(app / "f\xC3\xBCr.txt", "non-ASCII name");
    return app;
}

fs::path buildLauncher(const fs::path &directory, const std::vector<std::string> &extra = {})
{
    fs::path exe = directory / "app.exe";
    std::vector<std::string> args = {"build", makeApplication(directory).string(), "--launch", "probe.exe", "-o",
                                     exe.string(), "--level", "3", "--unpack-spec", "{PROGRAM_DIR}\\started"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostResult built = onefile(args);
    EXPECT_EQ(built.status, 0) << built.output;
    return exe;
}

// Every regular file below `root`, by its path relative to it.
std::map<std::string, std::string> filesBelow(const fs::path &root)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return files;
}

void patch(std::string &image, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        image[at + i] = (char)((value >> (8 * i)) & 0xFF);
}

struct Sections {
    size_t config = 0, payload = 0;
    uint64_t payloadBytes = 0;
};

Sections sectionsOf(const std::string &image)
{
    Sections s;
    s.config = findPeSection(image, ".config").value().fileOffset;
    s.payload = findPeSection(image, ".payload").value().fileOffset;
    for (int i = 7; i >= 0; i--)
        s.payloadBytes = (s.payloadBytes << 8) | (unsigned char)image[s.config + 24 + i];
    return s;
}

TEST(Verify, ASoundLauncherPassesAndEachKindOfDamageIsOneLine)
{
    fs::path dir = scratchDirectory("verify");
    fs::path good = buildLauncher(dir);
    HostResult sound = onefile({"verify", good.string()});
    EXPECT_EQ(sound.status, 0) << sound.output;
    EXPECT_EQ(sound.output, good.string() + ": sound\n");

    std::string image = readFile(good);
    Sections at = sectionsOf(image);
    auto variant = [&](const std::string &name, const std::string &bytes) {
        fs::path file = dir / name;
        writeFile(file, bytes);
        return file;
    };
    std::string badChecksum = image;
    badChecksum[at.payload + at.payloadBytes - 13] ^= 0x40;  // the frame's last byte: its content checksum
    std::string badTrailer = image;
    patch(badTrailer, at.payload + at.payloadBytes - 8, 12345, 8);
    std::string sharedRemoval = readFile(linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                                                      {"--unpack-spec", "{TEMP}\\shared"}, "shared.exe"));
    patch(sharedRemoval, sectionsOf(sharedRemoval).config + 32, 1, 4);  // remove after exit
    std::string climbedRemoval =
        readFile(linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                              {"--unpack-spec", "{TEMP}\\x-{PID}\\..\\shared"}, "climbed.exe"));
    patch(climbedRemoval, sectionsOf(climbedRemoval).config + 32, 1, 4);
    fs::path quick = buildLauncher(dir / "quick", {"--check", "quick"});
    HostResult quickSound = onefile({"verify", quick.string()});
    EXPECT_EQ(quickSound.status, 0) << quickSound.output;
    std::string otherDigest = readFile(quick);
    otherDigest[sectionsOf(otherDigest).config + 40] ^= 0x01;  // the quick check's payload digest
    const std::string program = readFile(probeExe());

    struct Case {
        std::string what;
        fs::path launcher;
        std::vector<std::string> pieces;  // one line each, in order
    } cases[] = {
        {"a damaged content checksum", variant("checksum.exe", badChecksum), {"the payload cannot be decoded"}},
        {"a damaged trailer", variant("trailer.exe", badTrailer), {"trailer"}},
        {"contents that do not match their CRC-32 and a refused name",
         linkWithoutNameCheck(dir,
                              makePayload(entryBytes("app.exe", programHeaders(), 0x12345678) +
                                          entryBytes("..\\outside.txt", "x") + endMarker()),
                              "{PROGRAM_DIR}\\x", "two.exe"),
         {"entry 'app.exe': the contents' CRC-32 is", "entry '..\\outside.txt': the launcher refuses this name"}},
        {"two names that land on one file",
         linkWithoutNameCheck(dir, makePayload(entryBytes("app.exe", programHeaders()) + entryBytes("a.txt", "1") +
                                               entryBytes("A.TXT", "2") + endMarker()),
                              "{PROGRAM_DIR}\\x", "fold.exe"),
         {"entry 'A.TXT' lands on the same file as 'a.txt'"}},
        {"bytes after the end marker",
         linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker() + "junk"), {}, "junk.exe"),
         {"4 bytes follow the entry stream's end marker"}},
        {"no entry at all", linkLauncher(dir, makePayload(endMarker()), {}, "empty.exe"), {"no entry"}},
        {"a launch target that is no program",
         linkWithoutNameCheck(dir, makePayload(entryBytes("app.exe", "text") + endMarker()), "{PROGRAM_DIR}\\text", "text.exe"),
         {"entry 'app.exe', the launch target, is not a Windows program"}},
        {"removal after exit with a shared directory", variant("removal.exe", sharedRemoval),
         {"is not unique to one start"}},
        {"removal after exit with a directory that \"..\" makes shared", variant("climbed.exe", climbedRemoval),
         {"is not unique to one start"}},
        {"a quick check whose digest is another payload's", variant("digest.exe", otherDigest),
         {"the payload's digest is not the one its configuration holds for the quick check"}},
        {"a program not made by onefile", probeExe(), {"is not a launcher made by onefile"}},
        {"a stream cut inside an entry",
         linkLauncher(dir, makePayload((entryBytes("app.exe", program)).substr(0, 5000)), {}, "cut.exe"),
         {"the payload ends before its end marker"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostResult r = onefile({"verify", c.launcher.string()});
        EXPECT_EQ(r.status, 1) << r.output;
        std::vector<std::string> got = lines(r.output);
        ASSERT_EQ(got.size(), c.pieces.size()) << r.output;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].rfind(c.launcher.string() + ": ", 0), 0u) << got[i];
            EXPECT_NE(got[i].find(c.pieces[i]), std::string::npos) << got[i];
        }
    }
}

TEST(Extract, UnpacksWhatAFirstStartUnpacksAndAgainWritesNothing)
{
    fs::path dir = scratchDirectory("extract");
    fs::path exe = buildLauncher(dir);
    fs::path out = dir / "extracted";
    HostResult first = onefile({"extract", exe.string(), out.string()});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(": 4 files written ("), std::string::npos) << first.output;
    EXPECT_EQ(filesBelow(out), filesBelow(dir / "app"));

    RunResult started = runLauncher(exe);
    ASSERT_EQ(started.exitCode, 0u) << started.out << started.err;
    EXPECT_EQ(filesBelow(dir / "started"), filesBelow(out)) << "the launcher's own first start";

    HostResult again = onefile({"extract", exe.string(), out.string()});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(": 0 files written (0 bytes), 4 already in place"), std::string::npos)
        << again.output;
    writeFile(out / "data" / "empty", "changed");
    HostResult mended = onefile({"extract", exe.string(), out.string()});
    EXPECT_NE(mended.output.find(": 1 file written (0 bytes), 3 already in place"), std::string::npos)
        << mended.output;
    EXPECT_EQ(readFile(out / "data" / "empty"), "");
}

TEST(Extract, NeverWritesThroughALinkInItsDirectoryAndRefusesADamagedLauncher)
{
    fs::path dir = scratchDirectory("extract-links");
    fs::path exe = buildLauncher(dir);
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    writeFile(outside / "kept.txt", "outside, kept");

    fs::path withFileLink = dir / "file-link";
    fs::create_directories(withFileLink);
    fs::create_symlink(outside / "kept.txt", withFileLink / "f\xC3\xBCr.txt");
    HostResult replaced = onefile({"extract", exe.string(), withFileLink.string()});
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_FALSE(fs::is_symlink(withFileLink / "f\xC3\xBCr.txt"));
    EXPECT_EQ(readFile(withFileLink / "f\xC3\xBCr.txt"), "non-ASCII name");
    EXPECT_EQ(readFile(outside / "kept.txt"), "outside, kept");

    fs::path withDirectoryLink = dir / "directory-link";
    fs::create_directories(withDirectoryLink);
    fs::create_directory_symlink(outside, withDirectoryLink / "data");
    HostResult refused = onefile({"extract", exe.string(), withDirectoryLink.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("onefile: error: refusing to unpack through"), std::string::npos)
        << refused.output;
    EXPECT_EQ(filesBelow(outside), (std::map<std::string, std::string>{{"kept.txt", "outside, kept"}}));

    fs::path damaged = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders(), 0x12345678) + endMarker()), {},
                                    "damaged.exe");
    HostResult notExtracted = onefile({"extract", damaged.string(), (dir / "nothing").string()});
    EXPECT_EQ(notExtracted.status, 1);
    EXPECT_NE(notExtracted.output.find("nothing was extracted: 1 problem in"), std::string::npos)
        << notExtracted.output;
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

}  // namespace
