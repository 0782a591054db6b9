// The packer's review of the unpack spec: what would stop every start of the
// launcher is refused by `build` before anything is written; what expands
// but likely not as meant is a warning.
#include <gtest/gtest.h>

#include <algorithm>

#include "packer/config/default_config.h"
#include "packer/config/unpack_spec_check.h"
#include "tests/host/harness.h"

using namespace harness;

namespace {

bool anyHas(const std::vector<std::string> &lines, const std::string &part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != l.npos; });
}

}  // namespace

// The specs the launcher fails on at every start are errors here; the ones
// it expands are not.
TEST(UnpackSpecReview, ErrorsAreExactlyTheSpecsNoStartCanExpand)
{
    struct {
        const char *spec;
        const char *error;    // part of the one error, or empty for none
        const char *warning;  // part of a warning, or empty for none
    } cases[] = {
        {"{PROGRAM_DIR}\\.vexa\\runtime-1.0.12", "", ""},
        {"{TEMP}\\{COMPANY}\\{PRODUCT}-{VERSION}\\{PID}-{RANDOM}-{TIME}-{TIME_US}", "", ""},
        {"{cache_dir}\\{Product_Version}\\{FILE_VERSION}", "", ""},
        {"{PROGRAM_BASE}.d", "", ""},
        {"{HOME}\\x", "", ""},
        {"C:\\Apps\\x", "", ""},
        {"\\\\server\\share\\x", "", ""},
        {"{A{TEMP}\\x", "", ""},  // a second brace starts the name again
        {"{PROGRAM_DIR}\\{NOPE}", "{NOPE} is no placeholder", ""},
        {"{PROGRAM_DIR}\\{ TEMP}\\x", "{ TEMP} is no placeholder", ""},
        {"{TEMPP}\\x", "{TEMPP} is no placeholder", ""},
        {"{PROGRAM_DIR}\\run}", "'}' with no '{'", ""},
        {"{}", "empty placeholder", ""},
        {"{cache_dir}\\x\\{home", "", "{home is not closed"},
        {"relative\\dir", "", "does not start with a drive"},
        {"{COMPANY}\\x", "", "does not start with a drive"},
        {"", "expands to nothing", ""},
        {"{TEMP", "expands to nothing", "{TEMP is not closed"},
        // A full path inside another path names no directory.
        {"{PROGRAM_DIR}\\{PROGRAM_BASE}-files", "{PROGRAM_BASE} gives a full path", ""},
        {"C:\\x\\{HOME}", "{HOME} gives a full path", ""},
        {"{COMPANY}{temp}\\x", "{temp} gives a full path", ""},
        {"x{A{CACHE_DIR}", "{CACHE_DIR} gives a full path", ""},
        {"{A{CACHE_DIR}\\x", "", ""},  // the restart leaves nothing before it
        {"bad\xFF", "not valid UTF-8", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        UnpackSpecReview review = reviewUnpackSpec(c.spec);
        if (*c.error) {
            ASSERT_EQ(review.errors.size(), 1u);
            EXPECT_NE(review.errors[0].find(c.error), std::string::npos) << review.errors[0];
        } else {
            EXPECT_TRUE(review.errors.empty()) << review.errors[0];
        }
        if (*c.warning)
            EXPECT_TRUE(anyHas(review.warnings, c.warning));
        else
            EXPECT_TRUE(review.warnings.empty()) << review.warnings[0];
    }
}

TEST(UnpackSpecReview, BuildRefusesASpecThatCannotExpandAndLinkOnlyWarns)
{
    fs::path dir = scratchDirectory("unpack-spec-review");
    writeFile(dir / "app" / "main.exe", programHeaders(std::string(100, 'x')));
    fs::path refused = dir / "refused.exe";
    HostResult build = onefile({"build", (dir / "app").string(), "--launch", "main.exe", "-o", refused.string(),
                                "--unpack-spec", "{PROGRAM_DIR}\\{PRODUKT}"});
    EXPECT_NE(build.status, 0);
    EXPECT_NE(build.output.find("onefile: error: the unpack spec's {PRODUKT} is no placeholder"), std::string::npos)
        << build.output;
    EXPECT_FALSE(fs::exists(refused));

    HostResult relative = onefile({"build", (dir / "app").string(), "--launch", "main.exe", "-o",
                                   (dir / "relative.exe").string(), "--unpack-spec", "unpacked"});
    EXPECT_EQ(relative.status, 0) << relative.output;
    EXPECT_EQ(relative.output.rfind("onefile: warning: the unpack spec does not start with a drive", 0), 0u)
        << relative.output;

    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    HostResult link = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linked.exe").string(),
                               "--unpack-spec", "{}"});
    EXPECT_EQ(link.status, 0) << link.output;
    EXPECT_NE(link.output.find("onefile: warning: the unpack spec has an empty placeholder {}: every start"),
              std::string::npos)
        << link.output;
    EXPECT_TRUE(fs::exists(dir / "linked.exe"));
}

namespace {

LauncherConfig configWith(const std::string &spec, const std::string &company = "Example Corp",
                          const std::string &product = "MyApp", const std::string &version = "2.1.0.0")
{
    LauncherConfig config;
    config.unpackSpec = spec;
    config.companyName = company;
    config.productName = product;
    config.versionText = version;
    return config;
}

// A name of `units` units in components the name rule allows.
std::u16string nameOfUnits(size_t units)
{
    std::u16string name;
    while (name.size() < units)
        name += (name.size() % 200 == 199) ? u'\\' : u'n';
    return name;
}

}  // namespace

// What the launcher does with the configured texts, the entries and its own
// name: at most one error or warning per case, and the boundaries exactly at
// the launcher's limits (a directory of 4095 units, a file path of 4095).
TEST(UnpackSpecReview, ThePlaceIsRefusedExactlyWhereEveryStartFails)
{
    const std::string literal4095 = "C:\\" + std::string(4092, 'd');
    const std::string literal4096 = "C:\\" + std::string(4093, 'd');
    const std::vector<std::u16string> small = {u"app.exe", u"data\\a.txt"};
    struct {
        const char *what;
        LauncherConfig config;
        std::vector<std::u16string> names;  // empty: not known
        const char *error;
        const char *warning;
    } cases[] = {
        {"the defaults", chooseConfig({}, std::nullopt, "app", {}).config, small, "", ""},
        {"configured texts", configWith("{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{VERSION}"), small, "", ""},
        {"an empty company", configWith("{CACHE_DIR}\\{COMPANY}\\x", ""), small,
         "uses {COMPANY}, and the company name is empty: that part of the path would be missing", ""},
        {"an empty product not in the spec", configWith("{CACHE_DIR}\\{COMPANY}\\x", "c", ""), small, "", ""},
        {"a colon in the product", configWith("{CACHE_DIR}\\{product}", "c", "My:App"), small,
         "uses {product}, and the product name 'My:App' holds ':', which a path cannot", ""},
        {"a control character", configWith("{CACHE_DIR}\\{COMPANY}", "a\tb"), small, "holds a control character",
         ""},
        {"a control character in the spec's own text", configWith("{PROGRAM_DIR}\\.vexa\runtime"), small,
         "the unpack spec holds a control character, which a path cannot", ""},
        // Every directory call fails on a name holding < > : " | ? *; only a
        // drive's colon and a long-path prefix at the spec's start are no names.
        {"a question mark in the spec's own text", configWith("C:\\a?b"), small,
         "the unpack spec holds '?', which a path cannot", ""},
        {"a drive letter that became a question mark", configWith("C?\\x"), small, "holds '?'",
         "does not start with a drive"},
        {"a colon past the drive", configWith("{CACHE_DIR}\\a:b"), small, "holds ':'", ""},
        {"a second drive", configWith("C:\\x\\D:\\y"), small, "holds ':'", ""},
        {"a star after a placeholder", configWith("{TEMP}\\*"), small, "holds '*'", ""},
        {"a long-path prefix and a drive", configWith("\\\\?\\C:\\x"), small, "", ""},
        {"a network share", configWith("\\\\server\\share\\x"), small, "", ""},
        {"an empty version", configWith("{TEMP}\\{FILE_VERSION}", "c", "p", ""), small,
         "uses {FILE_VERSION}, and the version text is empty", ""},
        {"a directory of 4095 units", configWith(literal4095), {}, "", ""},
        {"a directory of 4096 units", configWith(literal4096), {}, "expands to at least 4096 UTF-16 units", ""},
        {"4096 units with a configured text", configWith(literal4095.substr(0, 4090) + "{COMPANY}", "abcdef"), {},
         "expands to at least 4096", ""},
        {"4096 units with the generated values",
         configWith(literal4095.substr(0, 4095 - 17) + "{RANDOM}{TIME_US}{PID}"), {}, "expands to at least 4096",
         ""},
        {"a file path of 4095 units", configWith("C:\\" + std::string(3091, 'd')), {nameOfUnits(1000), u"a"}, "",
         ""},
        {"a file path of 4096 units", configWith("C:\\" + std::string(3092, 'd')), {u"a", nameOfUnits(1000)},
         "with '", ""},
        // "." components and doubled separators may make the full path shorter.
        {"a long path that may shorten", configWith("C:\\" + std::string(3092, 'd') + "\\x\\.."),
         {nameOfUnits(1000)}, "", "unless \".\", \"..\" or doubled separators in the unpack spec shorten it"},
        {"a folder with little room", configWith("{PROGRAM_DIR}\\" + std::string(2890, 'd')), {nameOfUnits(1000)},
         "", "leaves 203 UTF-16 units for the machine's folder"},
        {"a folder with room enough", configWith("{PROGRAM_DIR}\\" + std::string(2830, 'd')), {nameOfUnits(1000)},
         "", ""},
        {"beside the launcher with its name", configWith("{PROGRAM_DIR}"), {u"data.txt", u"APP.exe"},
         "unpacks beside the launcher, and the entry 'APP.exe' has the launcher's own name", ""},
        {"beside the launcher, a trailing backslash", configWith("{program_dir}\\"), {u"app.exe"},
         "has the launcher's own name", ""},
        {"beside the launcher, another name", configWith("{PROGRAM_DIR}"), {u"main.exe"}, "", ""},
        {"below the launcher with its name", configWith("{PROGRAM_DIR}\\x"), {u"app.exe"}, "", ""},
        // A directory inside the launcher's own file can never be made.
        {"the launcher's file", configWith("{PROGRAM}"), small, "{PROGRAM} is the launcher's own file", ""},
        {"below the launcher's file", configWith("{program}\\x"), small, "{program} is the launcher's own file",
         ""},
        {"beside the launcher's file", configWith("{PROGRAM}.d\\x"), small, "", ""},
        {"back out of the launcher's file", configWith("{PROGRAM}\\..\\x"), small, "", ""},
        {"the launcher's name without .exe", configWith("{PROGRAM_BASE}\\x"), small, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UnpackSpecReview review = reviewUnpackPlace(c.config, "app.exe", c.names.empty() ? nullptr : &c.names);
        // Both refuse the build; only an error means that no start works.
        std::vector<std::string> refused = review.errors;
        refused.insert(refused.end(), review.wrongPlaces.begin(), review.wrongPlaces.end());
        if (*c.error) {
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_NE(refused[0].find(c.error), std::string::npos) << refused[0];
            EXPECT_EQ(review.errors.empty(), std::string(c.error).find("is empty") != std::string::npos);
        } else {
            EXPECT_TRUE(refused.empty()) << refused[0];
        }
        if (*c.warning) {
            ASSERT_EQ(review.warnings.size(), 1u);
            EXPECT_NE(review.warnings[0].find(c.warning), std::string::npos) << review.warnings[0];
        } else {
            EXPECT_TRUE(review.warnings.empty()) << review.warnings[0];
        }
    }
}

TEST(UnpackSpecReview, AVersionTextIsOneToFourNumbersOfAtMost65535)
{
    for (const char *good : {"", "1", "2.1", "1.0.12.0", "65535.65535.65535.65535", "007.0"})
        EXPECT_EQ(versionTextProblem(good), "") << good;
    for (const char *bad : {"v2.0", "70000.1.1.1", "2.1.0.0.5", "1..2", "1.", ".1", "1.2-beta", " 1", "65536",
                            "000001", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(versionTextProblem(bad), "the version text '" + std::string(bad) +
                                               "' is not one to four numbers of at most 65535 separated by dots "
                                               "(such as 2.1.0.0), the form the version information holds");
    }
}

// A spec is unique to one start only where a value of that start is still
// in the path once "." and ".." are resolved: a ".." after it shares the
// directory above (or the temporary folder itself) between all starts.
TEST(UnpackSpecReview, RemovalAfterExitNeedsAStartValueThatDotsDoNotTakeAway)
{
    struct {
        const char *spec;
        const char *product;
        bool unique;
    } cases[] = {
        {"{TEMP}\\MyApp-{PID}", "P", true},
        {"{TEMP}\\{PID}\\.\\x", "P", true},
        {"C:\\x\\{random}\\sub\\..\\y", "P", true},
        {"{TEMP}\\..\\run-{TIME_US}", "P", true},
        {"{TEMP}\\x{PID}.", "P", true},
        {"C:\\x\\{PID}\\..\\shared", "P", false},
        {"{TEMP}\\x{PID}\\..", "P", false},
        {"{TEMP}\\x{PID}/../y", "P", false},
        {"C:\\x\\{PID}\\a\\..\\..\\shared", "P", false},
        {"C:\\x\\{PID}\\ . .\\shared", "P", false},    // names of dots and spaces count as ".."
        {"C:\\x\\{PID}\\{PRODUCT}\\y", "..", false},   // so does a build-time text
        {"C:\\x\\{PID}\\{PRODUCT}", "a\\..\\..", false},
        {"C:\\x\\{PRODUCT}", "{PID}", false},             // a text is no placeholder
        {"C:\\x\\{TIME}", "P", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        LauncherConfig config;
        config.unpackSpec = c.spec;
        config.productName = c.product;
        config.removeAfterExit = true;
        EXPECT_EQ(unpackSpecIsUniqueToOneStart(config), c.unique);
        std::vector<std::string> problems = launcherOptionProblems(config);
        ASSERT_EQ(problems.size(), c.unique ? 0u : 1u);
        if (!c.unique) {
            EXPECT_TRUE(anyHas(problems, "--remove-after-exit needs an unpack spec unique to one start"));
        }
        config.removeAfterExit = false;
        EXPECT_TRUE(launcherOptionProblems(config).empty());
    }
    LauncherConfig climbed;
    climbed.unpackSpec = "C:\\x\\{PID}\\..\\shared";
    climbed.removeAfterExit = true;
    EXPECT_TRUE(anyHas(launcherOptionProblems(climbed), "a \"..\" after it goes back out of the directory"));
}
