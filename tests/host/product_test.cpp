// What users of a one-file packer expect of its output: the same bytes for the
// same inputs, an icon, a console variant, and an image that signs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "packer/command/pack_report.h"
#include "tests/host/harness.h"
#include "tests/host/reliability_support.h"

using namespace harness;

// A 1x1 32-bit icon: ICONDIR, one ICONDIRENTRY, then the DIB.
static std::string tinyIcon()
{
    // The DIB comes first because the directory entry stores its size: 40 header bytes, 4 for the
    // pixel and 4 for the mask row make 48.
    std::string dib;
    // Appends the low `bytes` bytes of `value`, lowest first, the order ICO and DIB fields are
    // stored in. `bytes` must not exceed 4, since shifting a 32-bit value by 32 or more is
    // undefined.
    auto le = [](std::string &out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += (char)((value >> (8 * i)) & 0xFF);
    };
    le(dib, 40, 4);  // BITMAPINFOHEADER
    le(dib, 1, 4);
    le(dib, 2, 4);  // height counts the AND mask
    le(dib, 1, 2);
    le(dib, 32, 2);
    le(dib, 0, 4);
    // The image size, 8: one 4-byte pixel and one mask row, which a DIB pads to 4 bytes though it
    // holds a single bit.
    le(dib, 8, 4);
    // The last four 4-byte fields of the header, all zero, bring it to the 40 bytes it declares.
    dib += std::string(16, '\0');
    // Stored as CC 66 33 FF, which is blue, green, red, then an opaque alpha.
    le(dib, 0xFF3366CC, 4);  // the pixel
    le(dib, 0, 4);           // AND mask row
    std::string icon;
    le(icon, 0, 2);
    le(icon, 1, 2);
    le(icon, 1, 2);
    // Width 1, height 1, no palette, reserved. The length is passed because a plain C string would
    // end at the first zero byte and shift every later field.
    icon += std::string("\x01\x01\x00\x00", 4);
    le(icon, 1, 2);
    le(icon, 32, 2);
    le(icon, (uint32_t)dib.size(), 4);
    // Where the DIB starts in the file: 6 bytes of ICONDIR plus 16 of the single entry.
    le(icon, 22, 4);
    return icon + dib;
}

// Looks for resource type 14, RT_GROUP_ICON, in wrestool's list; the space after the number keeps
// a type such as 140 from matching. A wrestool that fails also gives false, so a check that an
// icon is absent means something only beside one that finds an icon, as in both tests that use
// this.
static bool hasIconGroup(const fs::path &exe)
{
    HostResult listed = runHost({"wrestool", "-l", exe.string()});
    return listed.status == 0 && listed.output.find("--type=14 ") != std::string::npos;
}

TEST(Product, LinkingTheSameInputsGivesTheSameBytes)
{
    fs::path dir = scratchDirectory("product-reproducible");
    std::string payload = makePayload(entryBytes("app.exe", programHeaders()) + endMarker());
    // The output's name is an input too: it is the version information's
    // OriginalFilename.
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    // Both outputs are called app.exe, so they need a directory each. As the two paths differ,
    // equal bytes also show that the output's directory does not get into the image.
    fs::path first = linkLauncher(dir / "first", payload, {"--company", "Same"}, "app.exe");
    fs::path second = linkLauncher(dir / "second", payload, {"--company", "Same"}, "app.exe");
    EXPECT_EQ(readFile(first), readFile(second));
}

TEST(Product, AnIconGivenOnTheCommandLineLandsInTheResources)
{
    fs::path dir = scratchDirectory("product-icon");
    writeFile(dir / "app.ico", tinyIcon());
    // Same payload and same directory, so the names must differ or the second link would replace
    // the first. Besides the name, `--icon` is the one difference between the two.
    fs::path plain = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {}, "plain.exe");
    fs::path withIcon = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--icon", (dir / "app.ico").string()}, "icon.exe");
    EXPECT_FALSE(hasIconGroup(plain));
    EXPECT_TRUE(hasIconGroup(withIcon));
}

TEST(Product, TheConsoleVariantIsAConsoleSubsystemProgram)
{
    fs::path dir = scratchDirectory("product-console");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--console"});
    // The subsystem is read twice, by objdump from the PE headers and then by `list`, so a `list`
    // that merely repeated the option could not pass alone.
    HostResult headers = runHost({"x86_64-w64-mingw32-objdump", "-p", exe.string()});
    EXPECT_NE(headers.output.find("(Windows CUI)"), std::string::npos);
    HostResult listed = onefile({"list", exe.string()});
    EXPECT_NE(listed.output.find("subsystem:    console"), std::string::npos) << listed.output;
}

TEST(Product, BuildTakesTheLaunchTargetsOwnIconUnlessToldOtherwise)
{
    fs::path dir = scratchDirectory("product-build-icon");
    writeFile(dir / "app.ico", tinyIcon());
    // A program with an icon of its own: a launcher linked with one.
    fs::create_directories(dir / "with-icon");
    linkLauncher(dir / "with-icon", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--icon", (dir / "app.ico").string()}, "main.exe");
    // `linkLauncher` leaves its payload beside the executable. `build` packs the directory, so the
    // file would otherwise go into a.exe as part of the application.
    fs::remove(dir / "with-icon" / "main.exe.payload");
    fs::create_directories(dir / "without-icon");
    fs::copy_file(probeExe(), dir / "without-icon" / "main.exe");

    HostResult withIcon = onefile({"build", (dir / "with-icon").string(), "--launch", "main.exe", "-o",
                                   (dir / "a.exe").string(), "--level", "1"});
    ASSERT_EQ(withIcon.status, 0) << withIcon.output;
    EXPECT_TRUE(hasIconGroup(dir / "a.exe"));
    HostResult withoutIcon = onefile({"build", (dir / "without-icon").string(), "--launch", "main.exe", "-o",
                                      (dir / "b.exe").string(), "--level", "1"});
    ASSERT_EQ(withoutIcon.status, 0) << withoutIcon.output;
    EXPECT_FALSE(hasIconGroup(dir / "b.exe"));
    // The directory is the one that just gave a launcher without an icon, so an icon in c.exe can
    // only come from `--icon`.
    HostResult given = onefile({"build", (dir / "without-icon").string(), "--launch", "main.exe", "-o",
                                (dir / "c.exe").string(), "--level", "1", "--icon", (dir / "app.ico").string()});
    ASSERT_EQ(given.status, 0) << given.output;
    EXPECT_TRUE(hasIconGroup(dir / "c.exe"));
}

// Off a terminal, one line: the files (one "file", not "1 files"), the
// input, the payload against the input, and the launcher's size apart, since
// its fixed code would make a tiny application look a thousand times larger.
TEST(Product, OffATerminalBuildPrintsOnlyItsSummaryLine)
{
    fs::path dir = scratchDirectory("product-summary");
    writeFile(dir / "app" / "main.exe", programHeaders(std::string(5000, 'x')));
    writeFile(dir / "app" / "data" / "a.txt", std::string(3000, 'a'));
    writeFile(dir / "one" / "main.exe", programHeaders(std::string(42, 'y')));
    // The byte counts include the 328 bytes that `programHeaders` puts around its contents: 5000 +
    // 328 + 3000 = 8328, and 42 + 328 = 370. Units are decimal: 8328 bytes read as 8.3 KB, where
    // division by 1024 would give 8.1.
    struct {
        const char *app;
        const char *files;
        const char *input;
        uint64_t inputBytes;
    } cases[] = {{"app", "2 files", "8.3 KB", 8328}, {"one", "1 file", "370 B", 370}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.app);
        fs::path out = dir / (std::string(c.app) + "-onefile.exe");
        fs::path payload = dir / (std::string(c.app) + ".payload");
        HostResult r = onefile({"build", (dir / c.app).string(), "--launch", "main.exe", "-o", out.string(),
                                "--keep-payload", payload.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        char ratio[32];
        // The kept payload file supplies the numerator, so the test does not depend on how well
        // the data compresses. A payload of 185 bytes for an input of 370 would print as 50.0%.
        snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * (double)fs::file_size(payload) / (double)c.inputBytes);
        std::string expected = std::string("packed ") + c.files + ": " + c.input + " in, payload " +
                               humanSize(fs::file_size(payload)) + " (" + ratio + " of the input), launcher " +
                               humanSize(fs::file_size(out)) + ", ";
        // The elapsed time between the launcher's size and " s -> " changes from run to run, so
        // the line is matched by its beginning and its end only.
        EXPECT_EQ(r.output.rfind(expected, 0), 0u) << r.output << "\nexpected: " << expected;
        EXPECT_NE(r.output.find(" s -> " + out.string() + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        // A progress display that redraws its line would leave carriage returns, which the newline
        // count above cannot see.
        EXPECT_EQ(r.output.find('\r'), std::string::npos);
    }
}

// The payload sits inside the image, so signing, which appends to the file
// and rewrites its header, leaves it whole: the signed launcher lists the same
// files and unpacks them byte for byte.
TEST(Product, ASignedLauncherVerifiesListsEveryFileAndUnpacksThemExactly)
{
    fs::path dir = scratchDirectory("product-sign");
    // Keyed by path with forward slashes, as `filesBelow` returns them for the last comparison.
    // The set covers an empty file, nested directories, noise that hardly compresses and a
    // non-ASCII directory and file name.
    std::map<std::string, std::string> files = {
        {"probe.exe", readFile(probeExe())},
        {"data/x.txt", "signed payload data"},
        {"data/empty", ""},
        {"lib/deep/noise.bin", noiseBytes(200000, 11)},
        {"\xC3\xBCnicode/f\xC3\xBCr.txt", "non-ASCII name"},
    };
    for (const auto &[name, contents] : files)
        writeFile(dir / "app" / name, contents);
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "probe.exe", "-o",
                                (dir / "app.exe").string(), "--unpack-spec", "{PROGRAM_DIR}\\unpacked", "--level", "3"});
    ASSERT_EQ(built.status, 0) << built.output;
    // A self-signed certificate, which can therefore serve as its own CA file in the verification
    // below. `-nodes` leaves the key unencrypted, so that no step waits for a passphrase.
    HostResult cert = runHost({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=onefile test signer", "-keyout", (dir / "key.pem").string(), "-out",
                               (dir / "cert.pem").string()});
    ASSERT_EQ(cert.status, 0) << cert.output;
    HostResult signedExe = runHost({"osslsigncode", "sign", "-certs", (dir / "cert.pem").string(), "-key",
                                    (dir / "key.pem").string(), "-n", "onefile test", "-in", (dir / "app.exe").string(),
                                    "-out", (dir / "signed.exe").string()});
    ASSERT_EQ(signedExe.status, 0) << signedExe.output;
    // Guards the rest of the test: if signing had left the file as it was, everything below would
    // pass without testing a signature.
    ASSERT_NE(readFile(dir / "signed.exe"), readFile(dir / "app.exe"));
    HostResult verified = runHost({"osslsigncode", "verify", "-CAfile", (dir / "cert.pem").string(), "-in",
                                   (dir / "signed.exe").string()});
    EXPECT_EQ(verified.status, 0) << verified.output;

    HostResult listed = onefile({"list", (dir / "signed.exe").string(), "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    nlohmann::json listing = nlohmann::json::parse(listed.output);
    std::vector<std::string> names;
    for (const auto &entry : listing["entries"]) {
        std::string name = entry["name"];
        names.push_back(name);
        // The listing uses Windows separators and the map forward slashes. `names` has already
        // taken the name as listed.
        std::replace(name.begin(), name.end(), '\\', '/');
        SCOPED_TRACE(name);
        // Must stay ahead of `files[name]`: for an unknown name the subscript would insert an
        // empty entry, and the count and the final comparison would then use a changed map.
        ASSERT_EQ(files.count(name), 1u);
        const std::string &contents = files[name];
        EXPECT_EQ(entry["size"], contents.size());
        char crc[9];
        snprintf(crc, sizeof crc, "%08x", (unsigned)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size()));
        EXPECT_EQ(entry["crc32"], crc);  // 00000000 for an empty file, whatever is stored
    }
    EXPECT_EQ(names.size(), files.size());
    // The launch target comes first in the payload, although "data/empty" sorts before "probe.exe"
    // in the map the files were written from.
    EXPECT_EQ(names.empty() ? "" : names[0], "probe.exe");
    EXPECT_EQ(listed.output, onefile({"list", (dir / "app.exe").string(), "--json"}).output);

    // An exit code the probe is told to return, distinct from the 2 with which the launcher
    // reports its own refusals, so 7 shows that the child ran.
    RunResult run = runLauncher(dir / "signed.exe", "", {{"PROBE_EXIT", "7"}});
    EXPECT_EQ(run.exitCode, 7u) << run.out << run.err;
    // An exact match, with nothing left over or added. Comparing inside EXPECT_TRUE keeps a
    // failure from printing 200,000 bytes of noise.
    EXPECT_TRUE(reliability::filesBelow(dir / "unpacked") == files) << "the unpacked files differ from the application";
}

// The application the demo packs, packed the same way and started twice: it
// finds its DLL and its data where it ships them, and the second start
// writes nothing.
TEST(Product, TheDemosSampleApplicationRunsFromItsLauncherAndTheSecondStartWritesNothing)
{
    fs::path dir = scratchDirectory("product-sample-app");
    fs::path app = fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app";
    // A launcher name of its own: the demo's test packs the same application
    // as sample-onefile.exe and clears that one's unpack directory meanwhile.
    fs::path exe = dir / "sample-product.exe";
    HostResult built = onefile({"build", app.string(), "--launch", "sample.exe", "-o", exe.string()});
    ASSERT_EQ(built.status, 0) << built.output;
    std::string spec = listedUnpackSpec(exe);
    fs::path unpacked = cacheSpecDirectory(spec);
    fs::remove_all(unpacked);
    // Labels are padded to 26 characters, whatever their bytes in UTF-8, so
    // every value starts in one column.
    auto line = [](const std::string &label, const std::string &value) {
        size_t characters = std::count_if(label.begin(), label.end(), [](char c) { return (c & 0xC0) != 0x80; });
        return label + std::string(characters < 26 ? 26 - characters : 0, ' ') + " " + value + "\n";
    };
    std::string expected = line("running from", windowsCacheSpecDirectory(spec)) + line("launcher directory", windowsPath(dir)) +
                           line("argument", "hello") + line("argument", "two words") +
                           line("plugins\\greeter.dll", "hello from a DLL in a subdirectory") +
                           line("data\\config\\settings.txt", "colour = teal") +
                           line("data\\\xC3\xBCn\xC3\xAF" "code\\na\xC3\xAFve.txt",
                                "a file whose folder and name are not ASCII");
    std::map<std::string, fs::file_time_type> written;
    for (const char *start : {"first", "second"}) {
        SCOPED_TRACE(std::string(start) + " start");
        RunResult run = runLauncher(exe, "hello \"two words\"");
        std::string out = run.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(out, expected);
        EXPECT_EQ(run.err, "");
        // Beside the application's files, the launcher's record of what it
        // wrote and the file it holds while it uses the directory.
        std::map<std::string, std::string> files = reliability::filesBelow(unpacked);
        EXPECT_EQ(files.erase(".onefile-in-use") + files.erase(".onefile-record"), 2u);
        EXPECT_TRUE(files == reliability::filesBelow(app));
        std::map<std::string, fs::file_time_type> times;
        for (const auto &entry : fs::recursive_directory_iterator(unpacked))
            times[entry.path().string()] = entry.last_write_time();
        EXPECT_TRUE(written.empty() || times == written) << "the second start wrote a file";
        written = times;
    }
}
