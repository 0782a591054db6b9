// A payload as a start of the launcher decodes it: the launcher's own
// stream reader and extraction (fuzz/launcher_host), beside the packer's
// reading of the same payload. Promises checked: the launcher unpacks only
// what the packer reads whole and finds no fault in: the same names in the
// same order, each written once below the unpack directory with the bytes
// of its entry, the first as the launch target; it refuses every name the
// packer refuses, and ends on a damaged payload by its failure route, a
// name longer than its name buffer included.
#include <optional>

#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/readback/launcher_reader.h"
#include "packer/readback/payload_judgement.h"
#include "tests/payload_bytes.h"

namespace {

const std::u16string directory = u"C:\\Users\\fuzz\\AppData\\Local\\Fuzz\\1.0";

struct PackerEntry {
    std::u16string name;
    std::string contents;
};

// The packer's reading of the frame region (after a sound index, where it
// starts with one): the entries up to the end marker, or nothing when it
// cannot read them whole (a name longer than the launcher's name buffer
// included).
std::optional<std::vector<PackerEntry>> packerEntries(const uint8_t *frame, size_t length)
{
    std::vector<PackerEntry> entries;
    std::string payload = payload_bytes::attached(std::string((const char *)frame, length));
    try {
        EntryStreamReader stream = payloadEntryStream(payload);
        for (std::u16string name;;) {
            if (!readEntryName(stream, name))
                return std::nullopt;
            if (name.empty())
                break;
            uint64_t size = stream.readNumber(8);
            stream.readNumber(4);
            if (size > length * 2048 + 65536)  // no more than zstd can make of it
                return std::nullopt;
            std::string contents((size_t)size, '\0');
            stream.read(contents.data(), contents.size());
            entries.push_back({name, contents});
        }
        uint64_t frameBytes = 0;
        if (stream.finish(frameBytes) != 0)
            return std::nullopt;
    } catch (const OnefileError &) {
        return std::nullopt;
    }
    return entries;
}

// The packer's judgement of the payload this frame makes, with its header
// and trailer as the link step writes them.
bool judgedSound(const uint8_t *frame, size_t length)
{
    std::string payload = payload_bytes::attached(std::string((const char *)frame, length));
    return judgePayload(payload, LaunchTargetRule()).sound();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    resetLauncherHost(directory);
    LauncherEnd end = launcherUnpack(data, size);
    std::optional<std::vector<PackerEntry>> entries = packerEntries(data, size);
    // Its failure routes: fatalError, or a message and exit(2); the paths
    // below the fuzz directory stay far inside every limit, so no abort.
    require(end == LauncherEnd::returned || end == LauncherEnd::fatalError || end == LauncherEnd::exited,
            "the launcher ends on a damaged payload through fatalError, not by way " + std::to_string((int)end));
    if (end != LauncherEnd::returned) {
        require(!judgedSound(data, size), "the launcher refuses only what the packer's judgement finds a fault in");
        return 0;
    }
    require(entries.has_value(), "the launcher unpacks only a payload the packer reads whole");
    for (const PackerEntry &entry : *entries)
        require(entryNameProblem(entry.name).empty(), "the launcher unpacks only names the packer accepts");
    size_t written = 0;
    for (const PackerEntry &entry : *entries) {
        auto file = fakeFiles.find(directory + u"\\" + entry.name);
        require(file != fakeFiles.end() && file->second.bytes == entry.contents,
                "every entry is written with its bytes below the unpack directory");
        written++;
    }
    require(fakeFiles.size() == written, "nothing but the entries is written");
    require(entries->empty() ? launcherLaunchTarget().empty()
                             : launcherLaunchTarget() == directory + u"\\" + entries->front().name,
            "the launch target is the first entry");
    return 0;
}
