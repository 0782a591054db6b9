// The fields `build` and `link` derive from others (the version's order
// from its text, the application's identity from the names, the target and
// the arguments, the KEY from the identity, the removal of older versions
// from the default spec): every launcher they write is sound to verify,
// and one whose derived field was changed afterwards, its PE checksum set
// again, is found at verify and extract, and removes nothing when started.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/config_block.h"
#include "packer/config/application_identity.h"
#include "packer/image/pe_sections.h"
#include "tests/host/harness.h"

using namespace harness;

namespace {

// Long enough for a removal, which runs while the child does.
const std::pair<std::string, std::string> childStays = {"PROBE_SLEEP_MS", "1500"};

// ASCII text as the block holds it, terminator included.
std::string wideText(const std::string &text)
{
    std::string bytes;
    for (char c : text)
        bytes += std::string{c, '\0'};
    return bytes + std::string(2, '\0');
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// One application of product Prod by Co, built as App.exe in versions.
struct Application {
    fs::path dir;
    std::string product;

    explicit Application(const std::string &name) : dir(scratchDirectory(name)), product("Derived " + name)
    {
        fs::create_directories(dir / "app" / "sub");
        fs::copy_file(probeExe(), dir / "app" / "tool.exe");
        writeFile(dir / "app" / "sub" / "a.txt", "a");
        fs::remove_all(cacheDirectory() / "Co" / product);
    }

    // The launcher goes to dir/<label>/App.exe, the label the version's
    // unless given.
    fs::path build(const std::string &version, const std::vector<std::string> &options = {},
                   const std::string &label = "")
    {
        fs::path exe = dir / (label.empty() ? version : label) / "App.exe";
        fs::create_directories(exe.parent_path());
        std::vector<std::string> args = {"build",     (dir / "app").string(), "--launch", "tool.exe", "-o",
                                         exe.string(), "--company",           "Co",       "--product", product,
                                         "--version",  version,               "--level",  "1"};
        args.insert(args.end(), options.begin(), options.end());
        HostResult r = onefile(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return exe;
    }

    static fs::path unpacked(const fs::path &exe) { return cacheSpecDirectory(listedUnpackSpec(exe)); }
};

void start(const fs::path &exe)
{
    RunResult run = runLauncher(exe, "", {childStays});
    EXPECT_EQ(run.exitCode, 0u) << exe << run.out << run.err;
}

const std::set<std::string> wholeVersion = {".onefile-in-use", ".onefile-record", "sub", "sub/a.txt", "tool.exe"};

size_t configAt(const std::string &image)
{
    return findPeSection(image, ".config").value().fileOffset;
}

}  // namespace

// The order is the numbers' from the first: a table of texts from the
// lowest version up, and texts that are no version.
TEST(DerivedConfig, VersionOrdersSortAsTheVersionsDo)
{
    const char *ascending[] = {"0",   "0.0.0.1", "0.1",   "0.65535", "1",        "1.0.0.1", "1.2",
                               "1.5", "1.10",    "1.100", "2",       "2.0.0.65535", "2.1", "10",
                               "65535.65535.65535.65535"};
    for (size_t i = 1; i < std::size(ascending); i++)
        EXPECT_LT(versionOrder(ascending[i - 1]), versionOrder(ascending[i]))
            << ascending[i - 1] << " sorts below " << ascending[i];
    EXPECT_EQ(versionOrder("1.5"), 0x0001000500000000ull);
    EXPECT_EQ(versionOrder("1.2.3.4"), 0x0001000200030004ull);
    for (auto [a, b] : {std::pair{"2", "2.0.0.0"}, {"01.5", "1.5"}, {"00002", "2"}})
        EXPECT_EQ(versionOrder(a), versionOrder(b)) << a << " and " << b;
    for (const char *none : {"", "v2", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "000002", "1.2-beta", " 1"})
        EXPECT_EQ(versionOrder(none), 0u) << none;
}

// Whatever `build` and `link` write, with each kind of option, verify
// finds sound, also once the launcher is renamed: its identity comes from
// the name it was built as.
TEST(DerivedConfig, EveryLauncherBuildAndLinkWriteIsSoundAlsoRenamed)
{
    fs::path dir = scratchDirectory("derived-sound");
    // A target whose name gives a product only once made safe for a folder.
    const std::string target = "t{o}ol .exe";
    fs::create_directories(dir / "app" / "sub");
    fs::copy_file(probeExe(), dir / "app" / target);
    writeFile(dir / "app" / "sub" / "a.txt", "a");
    fs::path payload = dir / "payload.bin";
    HostResult kept = onefile({"build", (dir / "app").string(), "--launch", target, "-o",
                               (dir / "kept.exe").string(), "--level", "1", "--keep-payload", payload.string()});
    ASSERT_EQ(kept.status, 0) << kept.output;

    struct Case {
        std::string name;
        std::vector<std::string> options;
    } cases[] = {
        {"App.exe", {}},
        {"T\xC3\xB6\xC3\xB6l.EXE", {"--keep-older-versions"}},
        {"own.exe", {"--unpack-spec", "{TEMP}\\own-{PID}", "--remove-after-exit"}},
        {"a.b.exe", {"--unpack-spec", "{CACHE_DIR}\\Co\\Prod\\a.b-00000000\\1.5"}},
        {"App.exe", {"--check", "quick", "--progress-window", "--gui"}},
        {"App.exe", {"--console", "--interrupt-grace", "none", "--check", "full"}},
        {"App.exe", {"--company", "Co Inc", "--product", "Prod", "--version", "01.5"}},
        {"App.exe", {"--company", "", "--version", "2", "--arg", "{UNPACK_DIR}\\app.js", "--arg=--flag"}},
        {"App", {"--keep-older-versions", "--check", "quick", "--arg", "x"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        for (const char *command : {"build", "link"}) {
            std::string label = std::string(command) + " " + c.name;
            for (const std::string &option : c.options)
                label += " " + option;
            SCOPED_TRACE(label);
            fs::path exe = dir / std::to_string(index++) / c.name;
            fs::create_directories(exe.parent_path());
            std::vector<std::string> args = {command};
            if (std::string(command) == "build")
                args.insert(args.end(), {(dir / "app").string(), "--launch", target, "--level", "1"});
            else
                args.push_back(payload.string());
            args.insert(args.end(), {"-o", exe.string()});
            args.insert(args.end(), c.options.begin(), c.options.end());
            HostResult made = onefile(args);
            ASSERT_EQ(made.status, 0) << made.output;
            fs::path renamed = exe.parent_path() / "renamed.exe";
            fs::copy_file(exe, renamed);
            for (const fs::path &launcher : {exe, renamed}) {
                HostResult verified = onefile({"verify", launcher.string()});
                EXPECT_EQ(verified.status, 0) << verified.output;
                EXPECT_NE(verified.output.find(launcher.string() + ": sound\n"), std::string::npos)
                    << verified.output;
            }
        }
    }
}

// Each derived field changed by hand, the PE checksum set again: one line
// for each field that no longer follows from its source, at verify, list
// and extract. The quick check's flag is the user's choice and follows from
// nothing, so a launcher with it set is one `build --check quick` writes.
TEST(DerivedConfig, VerifyFindsEachDerivedFieldThatWasChanged)
{
    Application app("derived-tampered");
    fs::path exe = app.build("1.5");
    fs::path keeps = app.build("1.5", {"--keep-older-versions"}, "keeps");
    fs::path own = app.build("1.5", {"--unpack-spec", "{CACHE_DIR}\\Co\\Prod\\Own"}, "own");
    fs::path after = app.build("1.5", {"--unpack-spec", "{TEMP}\\App-{PID}", "--remove-after-exit"}, "after");
    const std::string spec = listedUnpackSpec(exe);
    const std::string folder = "{CACHE_DIR}\\Co\\" + app.product;
    ASSERT_EQ(spec.rfind(folder + "\\App-", 0), 0u) << spec;
    ASSERT_EQ(spec.size(), folder.size() + 4 + 1 + 8 + 4) << spec;
    const std::string key = spec.substr(folder.size() + 5, 8);
    std::string otherKey = key;
    otherKey[7] = otherKey[7] == '0' ? '1' : '0';

    const std::string image = readFile(exe);
    const size_t config = configAt(image);
    const size_t flags = config + configFlagsOffset, identity = config + configApplicationIdentityOffset,
                 order = config + configVersionOrderOffset, texts = config + configTextsOffset;
    // The block's texts again with another spec, the rest in place.
    auto withSpec = [&](const std::string &other) {
        return [=](std::string &bytes) {
            std::string old = wideText(spec) + wideText("Co") + wideText(app.product) + wideText("1.5");
            std::string fresh = wideText(other) + wideText("Co") + wideText(app.product) + wideText("1.5");
            ASSERT_EQ(bytes.compare(texts, old.size(), old), 0);
            fresh.resize(old.size(), '\0');
            bytes.replace(texts, old.size(), fresh);
        };
    };
    const std::string order_ = "the version's order in the configuration is ";
    const std::string identity_ = "the application's identity in the configuration is not the one its company, "
                                  "product, file name, launch target and fixed arguments give";
    const std::string noApplication = "the launcher removes older versions of its application, but its "
                                      "configuration names no application";
    const std::string leftovers_ = identity_ + ": its starts would take another application's leftover "
                                               "directories for their own";
    const std::string spec_ = "the launcher removes older versions of its application, but its unpack spec is not "
                              "the default one for it ('" + spec + "')";
    struct Case {
        std::string what;
        fs::path from;
        std::function<void(std::string &)> change;
        std::vector<std::string> pieces;  // one line each, in order
    } cases[] = {
        {"the version's order at its highest", exe, [&](std::string &b) { patch(b, order, ~0ull, 8); },
         {order_ + "65535.65535.65535.65535, where its version text gives 1.5.0.0"}},
        {"the version's order with the numbers' significance reversed", exe,
         [&](std::string &b) { patch(b, order, 0x0000000000050001ull, 8); },
         {order_ + "0.0.5.1, where its version text gives 1.5.0.0"}},
        {"an identity byte past the KEY", exe, [&](std::string &b) { b[identity + 15] ^= 0x10; }, {identity_}},
        {"an identity byte of the KEY", exe, [&](std::string &b) { b[identity] ^= 0x01; },
         {identity_, "the launcher removes older versions of its application, but its unpack spec is not the "
                     "default one for it"}},
        {"an identity of zeros", exe, [&](std::string &b) { b.replace(identity, 16, std::string(16, '\0')); },
         {noApplication, "is not the default one for it ('" + folder + "\\App-00000000\\1.5')"}},
        {"the KEY's digits", exe, withSpec(folder + "\\App-" + otherKey + "\\1.5"), {spec_}},
        {"the spec cut to the application's folder", exe, withSpec(folder + "\\App-" + key), {spec_}},
        {"the spec cut to the product's folder", exe, withSpec(folder), {spec_}},
        {"the spec cut to the cache folder", exe, withSpec("{CACHE_DIR}"), {spec_}},
        // A launcher that keeps older versions names its application of
        // that kind, for its starts' claim of their directory.
        {"the removal flag set on a launcher that keeps older versions", keeps,
         [&](std::string &b) { b[flags] |= configRemoveOlderVersions; },
         {identity_ + ": its starts would take another application's versions for its own"}},
        {"an identity byte of a launcher that keeps older versions", keeps,
         [&](std::string &b) { b[identity + 15] ^= 0x10; },
         {identity_ + ": its starts would claim another application's directory for their own"}},
        {"the version's order of a launcher that keeps older versions", keeps,
         [&](std::string &b) { patch(b, order, 0x0002000000000000ull, 8); },
         {order_ + "2.0.0.0, where its version text gives 1.5.0.0"}},
        {"the removal flag set on a spec of the user's", own,
         [&](std::string &b) { b[flags] |= configRemoveOlderVersions; },
         {noApplication, order_ + "0.0.0.0", "unpack spec is not"}},
        // Without the flag the block reads as one that keeps older
        // versions, whose identity is of another kind.
        {"the removal flag cleared", exe, [&](std::string &b) { b[flags] &= ~configRemoveOlderVersions; },
         {identity_ + ": its starts would claim another application's directory for their own"}},
        {"the quick check's flag set", exe, [&](std::string &b) { b[flags] |= configQuickCheck; }, {}},
        {"an identity byte of a launcher removed after exit", after, [&](std::string &b) { b[identity + 3] ^= 0x40; },
         {leftovers_}},
        {"an identity of zeros removed after exit", after,
         [&](std::string &b) { b.replace(identity, 16, std::string(16, '\0')); }, {leftovers_}},
        // The identity of the default spec's kind is another application's.
        {"the default spec's identity removed after exit", after,
         [&](std::string &b) { b.replace(identity, 16, image.substr(identity, 16)); }, {leftovers_}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = readFile(c.from);
        ASSERT_EQ(configAt(bytes), config);
        c.change(bytes);
        setPeChecksum(bytes);
        fs::path tampered = app.dir / ("tampered-" + std::to_string(index++)) / "App.exe";
        fs::create_directories(tampered.parent_path());
        writeFile(tampered, bytes);
        HostResult verified = onefile({"verify", tampered.string()});
        std::vector<std::string> got = lines(verified.output);
        if (c.pieces.empty()) {
            EXPECT_EQ(verified.status, 0) << verified.output;
            EXPECT_EQ(verified.output, tampered.string() + ": 1 frame with an index\n" + tampered.string() + ": sound\n");
            continue;
        }
        EXPECT_EQ(verified.status, 1) << verified.output;
        ASSERT_EQ(got.size(), c.pieces.size()) << verified.output;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].rfind(tampered.string() + ": ", 0), 0u) << got[i];
            EXPECT_NE(got[i].find(c.pieces[i]), std::string::npos) << got[i];
        }
        // list shows the configuration's problems, not the image's.
        HostResult listed = onefile({"list", tampered.string()});
        for (const std::string &piece : c.pieces) {
            if (piece.rfind("the launcher's bytes differ", 0) == 0)
                continue;
            EXPECT_NE(listed.output.find("problem:      "), std::string::npos) << listed.output;
            EXPECT_NE(listed.output.find(piece), std::string::npos) << listed.output;
        }
        HostResult extracted = onefile({"extract", tampered.string(), (tampered.parent_path() / "x").string()});
        EXPECT_NE(extracted.status, 0) << extracted.output;
        EXPECT_NE(extracted.output.find("nothing was extracted"), std::string::npos) << extracted.output;
        EXPECT_FALSE(fs::exists(tampered.parent_path() / "x"));
    }
}

// Started, a launcher whose version order was set to its highest removes
// no newer version beside it, and runs the application all the same.
TEST(DerivedConfig, ALauncherWithAnOrderItsVersionDoesNotGiveRemovesNothing)
{
    Application app("derived-order-start");
    fs::path v15 = app.build("1.5"), v20 = app.build("2.0");
    std::string bytes = readFile(v15);
    patch(bytes, configAt(bytes) + configVersionOrderOffset, ~0ull, 8);
    setPeChecksum(bytes);
    fs::path tampered = app.dir / "tampered" / "App.exe";
    fs::create_directories(tampered.parent_path());
    writeFile(tampered, bytes);
    start(v20);
    start(tampered);
    EXPECT_EQ(pathsBelow(Application::unpacked(v20)), wholeVersion);
    // Its directory is the 1.5 one, unpacked but neither held nor recorded.
    EXPECT_EQ(pathsBelow(Application::unpacked(v15)), (std::set<std::string>{"sub", "sub/a.txt", "tool.exe"}));
}

// A quick launcher of 2.0 whose version order was set to 0 records its
// directory as no application's: the record stays once the real 2.0 has
// started there (the payload is the same), and a start of 1.5 takes the
// directory for no older version of its own.
TEST(DerivedConfig, ALauncherWithAnOrderItsVersionDoesNotGiveRecordsNoVersion)
{
    Application app("derived-order-record");
    fs::path v15 = app.build("1.5", {"--check", "quick"}), v20 = app.build("2.0", {"--check", "quick"});
    std::string bytes = readFile(v20);
    patch(bytes, configAt(bytes) + configVersionOrderOffset, 0, 8);
    setPeChecksum(bytes);
    fs::path tampered = app.dir / "tampered" / "App.exe";
    fs::create_directories(tampered.parent_path());
    writeFile(tampered, bytes);
    start(tampered);
    start(v20);
    start(v15);
    EXPECT_EQ(pathsBelow(Application::unpacked(v20)), wholeVersion);
}

// 1.5 is older than 2.0: a start of 1.5 leaves 2.0 alone, and a start of
// 2.0 removes 1.5.
TEST(DerivedConfig, TheOlderOfTwoVersionsIsTheOneWhoseFirstNumberIsLower)
{
    Application app("derived-order-versions");
    fs::path v15 = app.build("1.5"), v20 = app.build("2.0");
    start(v20);
    start(v15);
    EXPECT_EQ(pathsBelow(Application::unpacked(v20)), wholeVersion);
    EXPECT_EQ(pathsBelow(Application::unpacked(v15)), wholeVersion);
    start(v20);
    EXPECT_FALSE(fs::exists(Application::unpacked(v15)));
    EXPECT_EQ(pathsBelow(Application::unpacked(v20)), wholeVersion);
}
