// The packer's review of the unpack spec: what would stop every start of the
// launcher is refused by `build` before anything is written; what expands
// but likely not as meant is a warning.
#include <gtest/gtest.h>

#include <algorithm>

#include "build/unpack_spec_check.h"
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
        {"", "", "does not start with a drive"},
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
    writeFile(dir / "app" / "main.exe", "MZ" + std::string(100, 'x'));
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

    writeFile(dir / "payload.bin", makePayload(endMarker()));
    HostResult link = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linked.exe").string(),
                               "--unpack-spec", "{}"});
    EXPECT_EQ(link.status, 0) << link.output;
    EXPECT_NE(link.output.find("onefile: warning: the unpack spec has an empty placeholder {}: every start"),
              std::string::npos)
        << link.output;
    EXPECT_TRUE(fs::exists(dir / "linked.exe"));
}
