// The payload index and the frames after it, from the outside: a built
// launcher's frames are what any zstd decoder reads as the entry stream, one
// by one as well as together; an index that does not hold together, or that
// says other than its frames hold, is a problem at every door (link,
// verify, list, extract); a payload without one is taken as before.
#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "packer/payload/payload_writer.h"
#include "packer/readback/launcher_reader.h"
#include "payload/payload_index.h"
#include "tests/host/harness.h"
#include "tests/noise_bytes.h"
#include "tests/payload_bytes.h"

using namespace harness;
using payload_bytes::EntryAndRecord;
using payload_bytes::IndexedLayout;

namespace {

std::string decodedByZstd(const fs::path &dir, const std::string &frames)
{
    writeFile(dir / "frames.zst", frames);
    HostResult decoded = runHost({"sh", "-c", "zstd -q -d -c '" + (dir / "frames.zst").string() + "' > '" +
                                                  (dir / "frames").string() + "'"});
    EXPECT_EQ(decoded.status, 0) << decoded.output;
    return readFile(dir / "frames");
}

std::string hex32(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

EntryAndRecord item(const std::u16string &name, const std::string &contents)
{
    return payload_bytes::entryAndRecord(name, contents, payload_bytes::contentsCrc(contents));
}

}  // namespace

// Three files, each past the frame target, give three frames: the region
// between the payload's header and trailer, as `verify` finds it in the
// launcher, decodes with the zstd command line to exactly the entry stream,
// and so does each frame alone to its part, where `list --json` says it lies.
TEST(PayloadIndex, TheZstdCommandLineDecodesALaunchersFramesToItsEntryStreamTogetherAndOneByOne)
{
    fs::path dir = scratchDirectory("payload-index-zstd");
    const std::pair<std::string, std::string> files[] = {
        {"app.exe", programHeaders(noiseBytes(100000, 1))},
        {"a.bin", noiseBytes(defaultFrameTarget + (1 << 20), 2)},
        {"b.bin", noiseBytes(defaultFrameTarget + (1 << 20), 3)},
        {"c.txt", std::string(3u << 20, 'c')},
    };
    std::string expected;
    for (const auto &[name, contents] : files) {
        writeFile(dir / "app" / name, contents);
        expected += entryBytes(name, contents);
    }
    expected += endMarker();
    fs::path exe = dir / "app-onefile.exe", again = dir / "again" / "app-onefile.exe";
    fs::create_directories(again.parent_path());
    for (const fs::path &output : {exe, again}) {
        HostResult built =
            onefile({"build", (dir / "app").string(), "--launch", "app.exe", "--level", "1", "-o", output.string()});
        ASSERT_EQ(built.status, 0) << built.output;
    }
    // The frames are compressed on several threads, finishing in any order.
    EXPECT_TRUE(readFile(exe) == readFile(again)) << "two builds of one application differ";

    LauncherFile launcher = openLauncherFile(exe);
    std::string payload = launcher.image.substr(launcher.payloadOffset, launcher.payloadBytes);
    EXPECT_TRUE(decodedByZstd(dir, payload.substr(3, payload.size() - 15)) == expected)
        << "the frames do not decode to the entry stream";

    HostResult listed = onefile({"list", exe.string(), "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    nlohmann::json listing = nlohmann::json::parse(listed.output);
    EXPECT_EQ(listing["index"], true);
    const nlohmann::json &frames = listing["frames"];
    ASSERT_EQ(frames.size(), 3u) << listed.output;
    const uint32_t entries[] = {2, 1, 1};
    uint64_t decodedAt = 0;
    for (size_t k = 0; k < frames.size(); k++) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        uint64_t offset = frames[k][0], bytes = frames[k][1], decoded = frames[k][2];
        EXPECT_EQ(frames[k][3], entries[k]);
        uint64_t end = k + 1 < frames.size() ? frames[k + 1][0].get<uint64_t>() : payload.size() - 12;
        EXPECT_EQ(offset + bytes, end) << "the frames do not follow one another to the trailer";
        EXPECT_TRUE(decodedByZstd(dir, payload.substr(offset, bytes)) == expected.substr(decodedAt, decoded))
            << "the frame does not decode on its own to its part of the entry stream";
        ZSTD_frameHeader header = {};
        ASSERT_EQ(ZSTD_getFrameHeader(&header, payload.data() + offset, bytes), 0u);
        EXPECT_TRUE(header.checksumFlag);
        EXPECT_EQ(header.frameContentSize, decoded);
        EXPECT_LE(header.windowSize, (uint64_t)1 << payloadWindowLog(decoded)) << "a window larger than the frame needs";
        decodedAt += decoded;
    }
    EXPECT_EQ(decodedAt, expected.size());
}

// Payloads that the launcher may start: with an index, cut anywhere between
// entries, and without one, as earlier versions and other writers make
// them. Each links, verifies sound and extracts.
TEST(PayloadIndex, APayloadWithOrWithoutAnIndexLinksVerifiesAndExtracts)
{
    const std::vector<EntryAndRecord> entries = {item(u"app.exe", programHeaders()), item(u"data\\a.txt", "alpha"),
                                                 item(u"data\\b.txt", "beta"), item(u"c.bin", std::string(5000, 'c'))};
    std::string stream;
    for (const EntryAndRecord &entry : entries)
        stream += entry.stream;
    IndexedLayout three;
    three.frameEntries = {2, 1, 1};
    IndexedLayout each;
    each.frameEntries = {1, 1, 1, 1};
    const struct {
        const char *what;
        std::string payload;
        std::string frames;  // verify's line
        size_t frameCount;
    } cases[] = {
        {"one frame after an index", payload_bytes::indexedPayload(entries), "1 frame with an index", 1},
        {"three frames after an index", payload_bytes::indexedPayload(entries, three), "3 frames with an index", 3},
        {"a frame for each entry", payload_bytes::indexedPayload(entries, each), "4 frames with an index", 4},
        {"one frame without an index", makePayload(stream + endMarker()), "1 frame, no index", 1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = scratchDirectory("payload-index-sound-" + std::to_string(n++));
        fs::path exe = linkLauncher(dir, c.payload, {"--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
        HostResult verified = onefile({"verify", exe.string()});
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(verified.output, exe.string() + ": " + c.frames + "\n" + exe.string() + ": sound\n");
        HostResult listed = onefile({"list", exe.string()});
        EXPECT_NE(listed.output.find("\nframes:       " + c.frames + "\n"), std::string::npos) << listed.output;
        nlohmann::json listing = nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output);
        EXPECT_EQ(listing["frames"].size(), c.frameCount);
        HostResult extracted = onefile({"extract", exe.string(), (dir / "out").string()});
        EXPECT_EQ(extracted.status, 0) << extracted.output;
        EXPECT_EQ(readFile(dir / "out" / "data" / "b.txt"), "beta");
        EXPECT_EQ(readFile(dir / "out" / "c.bin"), std::string(5000, 'c'));
    }
}

// A hand-made indexed payload given to `link` starts as the packer's own:
// the first start writes every frame's files, a warm one finds them all,
// and one after a file changed writes that file again.
TEST(PayloadIndex, AHandMadeIndexedPayloadLinkedAndStartedUnpacksAsItsIndexSays)
{
    const std::string probe = readFile(probeExe());
    const std::vector<EntryAndRecord> entries = {item(u"app.exe", probe), item(u"data\\a.txt", "alpha"),
                                                 item(u"data\\b.txt", "beta"), item(u"c.bin", std::string(70000, 'c'))};
    IndexedLayout each;
    each.frameEntries = {1, 1, 1, 1};
    fs::path dir = scratchDirectory("payload-index-started");
    fs::path exe = linkLauncher(dir, payload_bytes::indexedPayload(entries, each),
                                {"--unpack-spec", "{PROGRAM_DIR}\\unpacked"});
    fs::path unpacked = dir / "unpacked";
    for (const char *start : {"first", "warm", "after a change"}) {
        SCOPED_TRACE(start);
        if (std::string(start) == "after a change")
            writeFile(unpacked / "data" / "b.txt", "changed");
        fs::remove(dir / "report");
        RunResult result = runLauncher(exe, "", {{"PROBE_REPORT", windowsPath(dir / "report")}});
        EXPECT_EQ(result.exitCode, 0u) << result.out << result.err;
        EXPECT_TRUE(fs::exists(dir / "report")) << "the launch target ran";
        EXPECT_TRUE(readFile(unpacked / "app.exe") == probe);
        EXPECT_EQ(readFile(unpacked / "data" / "a.txt"), "alpha");
        EXPECT_EQ(readFile(unpacked / "data" / "b.txt"), "beta");
        EXPECT_EQ(readFile(unpacked / "c.bin"), std::string(70000, 'c'));
    }
}

// Indexes made by hand that do not hold together, or that give other
// entries or frames than the payload holds: `link` refuses each, `verify`
// reports it, `extract` refuses it before it writes, and `list` fails with
// it (an index that does not hold together) or shows it.
TEST(PayloadIndex, EachDamagedOrDisagreeingIndexIsAProblemAtEveryDoor)
{
    const std::string alpha = "alpha";
    const std::vector<EntryAndRecord> entries = {item(u"app.exe", programHeaders()), item(u"data\\a.txt", alpha),
                                                 item(u"data\\b.txt", "beta"), item(u"c.bin", std::string(5000, 'c'))};
    auto with = [&](size_t index, const EntryAndRecord &record) {
        std::vector<EntryAndRecord> changed = entries;
        changed[index].record = record.record;
        return changed;
    };
    auto layout = [](const std::function<void(IndexedLayout &)> &change) {
        IndexedLayout made;
        made.frameEntries = {2, 1, 1};
        change(made);
        return made;
    };
    // The body's fields: the counts, then 12 bytes a frame.
    auto addTo = [](size_t at, int bytes, int64_t delta) {
        return [=](std::string &body) {
            uint64_t value = 0;
            for (int i = bytes - 1; i >= 0; i--)
                value = (value << 8) | (unsigned char)body[at + i];
            value += (uint64_t)delta;
            for (int i = 0; i < bytes; i++)
                body[at + i] = (char)(value >> (8 * i));
        };
    };
    const std::string damaged = "the payload's index is damaged: the launcher refuses to start";
    const std::string otherName = "entry 'data\\a.txt': the payload's index gives entry 2 as 'data\\x.txt' of 5 "
                                  "bytes, CRC-32 " + hex32(payload_bytes::contentsCrc(alpha));
    const std::string firstFrame =
        "frame 1 of the payload does not decode to exactly its entries as the payload's index gives them";
    const struct {
        const char *what;
        std::string payload;
        std::string problem;
        bool listed;  // `list` shows the launcher with the problem (else fails with it)
    } cases[] = {
        {"a wrong CRC-32 of the body", payload_bytes::indexedPayload(entries, layout([](IndexedLayout &l) {
             l.crcFlip = 0x00010000;
         })),
         damaged, false},
        {"a body one byte longer than it is", payload_bytes::indexedPayload(entries, layout([](IndexedLayout &l) {
             l.bodySizeShift = 1;
         })),
         damaged, false},
        {"a body one byte shorter than it is", payload_bytes::indexedPayload(entries, layout([](IndexedLayout &l) {
             l.bodySizeShift = -1;
         })),
         damaged, false},
        {"a frame more in the count", payload_bytes::indexedPayload(entries, layout([&](IndexedLayout &l) {
             l.editBody = addTo(0, 4, 1);
         })),
         damaged, false},
        {"an entry fewer in the count", payload_bytes::indexedPayload(entries, layout([&](IndexedLayout &l) {
             l.editBody = addTo(4, 4, -1);
         })),
         damaged, false},
        {"frames that reach past the region", payload_bytes::indexedPayload(entries, layout([&](IndexedLayout &l) {
             l.editBody = addTo(8, 8, 1);
         })),
         damaged, false},
        {"frames that end before the region does",
         payload_bytes::indexedPayload(entries, layout([&](IndexedLayout &l) { l.editBody = addTo(8 + 24, 8, -1); })),
         damaged, false},
        {"a frame holding one entry more than the index gives it", payload_bytes::indexedPayload(entries, layout([](IndexedLayout &l) {
             l.indexedFrameEntries = {1, 2, 1};
         })),
         firstFrame, true},
        {"a name the launcher refuses", payload_bytes::indexedPayload(with(1, item(u"data\\..\\a.txt", alpha)), layout([](IndexedLayout &) {})),
         damaged, false},
        {"an entry's name other than the stream's",
         payload_bytes::indexedPayload(with(1, item(u"data\\x.txt", alpha)), layout([](IndexedLayout &) {})),
         otherName, true},
        {"an entry's size other than the stream's",
         payload_bytes::indexedPayload(with(1, payload_bytes::entryAndRecord(std::u16string(u"data\\a.txt"), "alpha!", payload_bytes::contentsCrc(alpha))),
                                       layout([](IndexedLayout &) {})),
         "entry 'data\\a.txt': the payload's index gives entry 2 as 'data\\a.txt' of 6 bytes, CRC-32 " +
             hex32(payload_bytes::contentsCrc(alpha)),
         true},
        {"an entry's checksum other than the stream's",
         payload_bytes::indexedPayload(with(1, payload_bytes::entryAndRecord(std::u16string(u"data\\a.txt"), alpha, 0x12345678)),
                                       layout([](IndexedLayout &) {})),
         "entry 'data\\a.txt': the payload's index gives entry 2 as 'data\\a.txt' of 5 bytes, CRC-32 12345678", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = scratchDirectory("payload-index-damaged-" + std::to_string(n++));
        writeFile(dir / "payload.bin", c.payload);

        HostResult linked = onefile({"link", (dir / "payload.bin").string(), "-o", (dir / "linked.exe").string()});
        EXPECT_EQ(linked.status, 1);
        EXPECT_NE(linked.output.find("onefile: error: " + c.problem + "\n"), std::string::npos) << linked.output;
        EXPECT_FALSE(fs::exists(dir / "linked.exe"));

        fs::path exe = linkUnreviewed(dir, c.payload, "{PROGRAM_DIR}\\unpacked");
        HostResult verified = onefile({"verify", exe.string()});
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.output.find(exe.string() + ": " + c.problem + "\n"), std::string::npos) << verified.output;

        HostResult extracted = onefile({"extract", exe.string(), (dir / "extracted").string()});
        EXPECT_EQ(extracted.status, 1);
        EXPECT_NE(extracted.output.find("onefile: error: " + c.problem + "\n"), std::string::npos)
            << extracted.output;
        EXPECT_NE(extracted.output.find("onefile: error: nothing was extracted: "), std::string::npos)
            << extracted.output;
        EXPECT_FALSE(fs::exists(dir / "extracted"));

        HostResult listed = onefile({"list", exe.string()});
        if (c.listed) {
            EXPECT_EQ(listed.status, 0) << listed.output;
            EXPECT_NE(listed.output.find("\nproblem:      " + c.problem + "\n"), std::string::npos) << listed.output;
        } else {
            EXPECT_EQ(listed.status, 1);
            EXPECT_EQ(listed.output, "onefile: error: " + c.problem + "\n");
        }
    }
}

// Entries as large as an entry may be, so many that their sizes add up
// past what a 64-bit sum holds: the frame would seem to decode to a few
// bytes. The reader finds such an index damaged; fewer of them are sound.
TEST(PayloadIndex, EntrySizesThatAddUpPastWhatAStreamCanBeAreDamaged)
{
    const uint64_t largest = (uint64_t)1 << 48;
    const struct {
        uint32_t entries;
        PayloadIndexVerdict verdict;
    } cases[] = {{3, payloadIndexSound}, {65537, payloadIndexDamaged}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        std::string body;
        payload_bytes::putLittleEndian(body, 1, 4);
        payload_bytes::putLittleEndian(body, c.entries, 4);
        payload_bytes::putLittleEndian(body, 1, 8);  // one byte of frame after the index
        payload_bytes::putLittleEndian(body, c.entries, 4);
        for (uint32_t i = 0; i < c.entries; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05x", i);
            payload_bytes::putLittleEndian(body, 6, 2);
            for (const char *unit = name; *unit; unit++)
                payload_bytes::putLittleEndian(body, (uint16_t)*unit, 2);
            payload_bytes::putLittleEndian(body, largest, 8);
            payload_bytes::putLittleEndian(body, 1, 4);
        }
        std::string region = payload_bytes::indexFrame(body, IndexedLayout()) + "x";
        PayloadIndex index;
        EXPECT_EQ(readPayloadIndex((const unsigned char *)region.data(), region.size(), &index), c.verdict);
        if (c.verdict == payloadIndexSound) {
            EXPECT_EQ(index.frames[0].decodedSize, 3 * entryStreamBytes(6, largest) + endMarkerBytes);
        }
        releasePayloadIndex(&index);
    }
}
