// A payload file given to `link`. Promises checked: the launch target's name
// is the first readable name; a payload without a refused entry names only
// entries the rule accepts; and a launcher linked from it lists the same
// names, and is found sound by verify only when no entry is refused.
#include <optional>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_payload.h"
#include "packer/app/launch_target.h"
#include "packer/app/name_check.h"
#include "packer/command/link_review.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/readback/list_command.h"
#include "packer/readback/payload_check.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &payload = inputAsFile(data, size);
    std::vector<std::u16string> names = readableEntryNames(payload);
    std::string target = payloadLaunchTargetName(payload);
    std::string refused = firstRefusedEntry(payload);
    require(names.empty() ? target.empty() : target == utf16ToUtf8(names.front()),
            "the launch target is the first readable name");
    if (refused.empty())
        for (const std::u16string &name : names)
            require(entryNameProblem(name).empty(), "a payload without a refused entry has acceptable names");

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
    if (listing) {
        require(listing->entries.size() == names.size(), "list reads the names link read");
        for (size_t i = 0; i < names.size(); i++)
            require(listing->entries[i].name == utf16ToUtf8(names[i]), "list reads the names link read");
    }
    if (verifyLauncher(request.output).problems.empty())
        require(refused.empty() && listing && !names.empty(), "verify finds sound only a payload link reads whole");
    return 0;
}
