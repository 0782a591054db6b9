// The launcher's start-up up to the payload: the header check and what a
// refused payload leaves behind.
#include <gtest/gtest.h>

#include "tests/host/harness.h"

using namespace harness;

TEST(Spine, APayloadWithoutItsHeaderIsRefusedBeforeAnythingIsWritten)
{
    fs::path dir = scratchDirectory("spine-header");
    // Cuts off the three header bytes, so each case supplies its own beginning while the rest
    // stays well formed and only the header can cause the refusal.
    std::string frameAndTrailer = makePayload(entryBytes("app.exe", programHeaders()) + endMarker()).substr(3);
    struct {
        const char *what;
        std::string payload;
    } cases[] = {
        {"last byte wrong", "ZQX" + frameAndTrailer},
        {"first byte lower case", "zQY" + frameAndTrailer},
        {"second byte lower case", "ZqY" + frameAndTrailer},
        {"third byte lower case", "ZQy" + frameAndTrailer},
        {"no header at all", frameAndTrailer},
        {"shorter than a header", "ZQ"},
        {"empty", ""},
    };
    // A separate file name for each case keeps the launchers apart in the shared directory.
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "app" + std::to_string(index++) + ".exe";
        fs::path exe = linkUnreviewed(dir, c.payload, "{PROGRAM_DIR}\\unpacked", name);
        RunResult r = runLauncher(exe);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.out, "Error, couldn't find attached data header.\r\n");
        EXPECT_EQ(r.err, "");
        // All cases share this unpack path, so a directory made by one would fail the later ones
        // too; the first failing trace is the one to follow.
        EXPECT_FALSE(fs::exists(dir / "unpacked"));
    }
}
