// The configured unpack-directory spec as a launcher meets it: a spec that
// does not expand, and the length limit of the directory's full path.
#include <gtest/gtest.h>

#include "tests/host/harness.h"

using namespace harness;

// A payload whose header is wrong: a launcher that gets past the unpack
// directory says so on standard output and stops there.
static std::string payloadWithWrongHeader()
{
    return "ZQX" + makePayload(endMarker()).substr(3);
}

static const char headerMessage[] = "Error, couldn't find attached data header.\r\n";

TEST(PathSpecLaunch, ASpecThatDoesNotExpandIsReportedUnexpandedUnlessNothingWasExpanded)
{
    fs::path dir = scratchDirectory("path-spec-failures");
    struct {
        const char *spec;
        const char *err;  // empty: abort without a message
    } cases[] = {
        {"{PROGRAM_DIR}\\{NOPE}", "Error, couldn't runtime expand spec '{PROGRAM_DIR}\\{NOPE}'.\r\n"},
        {"{PROGRAM_DIR}\\{ TEMP}\\x", "Error, couldn't runtime expand spec '{PROGRAM_DIR}\\{ TEMP}\\x'.\r\n"},
        {"{PROGRAM_DIR}\\run}", "Error, couldn't runtime expand spec '{PROGRAM_DIR}\\run}'.\r\n"},
        // The partial text is empty: making it a full path fails first.
        {"{NOPE}\\x", ""},
        {"{}", ""},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        std::string name = "app" + std::to_string(index++) + ".exe";
        fs::path exe = linkUnreviewed(dir, payloadWithWrongHeader(), c.spec, name);
        RunResult r = runLauncher(exe);
        EXPECT_EQ(r.exitCode, abortStatus);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(PathSpecLaunch, ASpecThatExpandsGoesOnToThePayload)
{
    fs::path dir = scratchDirectory("path-spec-accepted");
    const char *specs[] = {
        "{PROGRAM_DIR}\\.vexa\\runtime-1.0.12",
        "{TEMP}\\{COMPANY}\\{PRODUCT}-{VERSION}\\{PID}-{RANDOM}-{TIME}-{TIME_US}",
        "{cache_dir}\\{Product_Version}\\{home",
        "{PROGRAM_BASE}.d\\{FILE_VERSION}",
    };
    int index = 0;
    for (const char *spec : specs) {
        SCOPED_TRACE(spec);
        std::string name = "ok" + std::to_string(index++) + ".exe";
        fs::path exe = linkUnreviewed(dir, payloadWithWrongHeader(), spec, name);
        RunResult r = runLauncher(exe);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.out, headerMessage);
        EXPECT_EQ(r.err, "");
    }
}

// A relative spec becomes the current directory, a backslash and the spec,
// which lets the full path pass the limit while the expanded text fits.
static std::string relativeSpecOfLength(size_t length)
{
    std::string spec;
    while (spec.size() < length)
        spec += (spec.size() % 201 == 200) ? '\\' : 'd';
    if (spec.back() == '\\')
        spec.back() = 'd';
    return spec;
}

TEST(PathSpecLaunch, TheUnpackDirectoryFullPathHasAtMost4095Characters)
{
    fs::path dir = scratchDirectory("path-spec-bound");
    std::string cwd = windowsPath(dir);
    struct {
        size_t fullLength;
        bool accepted;
    } cases[] = {{4095, true}, {4096, false}, {4200, false}};
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fullLength);
        std::string spec = relativeSpecOfLength(c.fullLength - cwd.size() - 1);
        ASSERT_EQ(cwd.size() + 1 + spec.size(), c.fullLength);
        std::string name = "bound" + std::to_string(index++) + ".exe";
        fs::path exe = linkUnreviewed(dir, payloadWithWrongHeader(), spec, name);
        RunSpec run;
        run.program = windowsPath(exe);
        run.commandLine = "\"" + run.program + "\"";
        run.cwd = cwd;
        RunResult r = runWindows(run);
        EXPECT_EQ(r.exitCode, c.accepted ? 2u : abortStatus);
        EXPECT_EQ(r.out, c.accepted ? headerMessage : "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(dir / std::string(200, 'd')));
}
