// A payload file given to `link`. Promises checked: the launch target's name
// is the first judged entry's; a payload the judgement finds sound names
// only entries the rule accepts; and a launcher linked from it lists the
// entries judged, and is found sound by verify only when the judgement
// finds the payload sound.
#include <optional>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_payload.h"
#include "packer/app/launch_target.h"
#include "packer/app/name_check.h"
#include "packer/command/link_review.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/readback/list_command.h"
#include "packer/readback/payload_facts.h"
#include "packer/readback/verify_command.h"
#include "packer/readback/payload_judgement.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &payload = inputAsFile(data, size);
    PayloadJudgement judgement = judgePayload(std::string_view((const char *)data, size), LaunchTargetRule());
    std::string target = payloadLaunchTargetName(payload);
    if (!judgement.entries.empty())
        require(target == utf16ToUtf8(judgement.entries.front().name), "the launch target is the first name");
    if (judgement.sound())
        for (const JudgedEntry &entry : judgement.entries)
            require(entryNameProblem(entry.name).empty(), "a sound payload has acceptable names");

    LinkRequest request;
    request.payloadFile = payload;
    request.output = emptyScratchDirectory() / "linked.exe";
    request.config.unpackSpec = "{CACHE_DIR}\\fuzz";
    request.config.productName = "fuzz";
    request.config.versionText = "1.0.0.0";
    try {
        reviewLinkRequest(request, LaunchTargetRule());
    } catch (const OnefileError &) {
    }
    linkPlainLauncher(payload, request.output);

    std::optional<LauncherListing> listing;
    try {
        listing = readLauncher(request.output);
    } catch (const OnefileError &) {
    }
    if (listing && judgement.readToEnd) {
        require(listing->entries.size() == judgement.entries.size(), "list reads the entries link judged");
        for (size_t i = 0; i < judgement.entries.size(); i++)
            require(listing->entries[i].name == utf16ToUtf8(judgement.entries[i].name),
                    "list reads the names link judged");
    }
    if (verifyLauncher(request.output).problems.empty())
        require(judgement.sound() && listing && !judgement.entries.empty(),
                "verify finds sound only a payload the judgement finds sound");
    return 0;
}
