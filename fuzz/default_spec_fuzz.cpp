// The default spec's texts (company, product, version, the launcher's file
// name and its launch target's name), then changes to the block, judged by
// the packer's derivation and by the launcher's own check
// (paths/default_spec.h, built through fuzz/launcher_host). Input: the five
// texts separated by 0 bytes (UTF-8), then pairs of a 16-bit offset into
// the block from the application's identity on and a byte to flip there.
// Promises checked: every configuration `build` chooses, verify derives
// again to the same fields, and where its starts remove older versions the
// launcher takes its spec; and once the block is changed, a block whose
// fields verify still derives again (with a version text the review takes)
// is one the launcher takes.
#include <string>
#include <vector>

#include "base/config_block.h"
#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/config/default_config.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/link/link_step.h"
#include "packer/readback/payload_facts.h"

namespace {

struct Input {
    std::vector<std::string> texts;  // company, product, version, file name, launch target
    std::string changes;
};

Input fields(const uint8_t *data, size_t size)
{
    Input input;
    input.texts.emplace_back();
    size_t at = 0;
    for (; at < size && input.texts.size() <= 5; at++) {
        if (data[at] == 0)
            input.texts.emplace_back();
        else
            input.texts.back() += (char)data[at];
    }
    input.texts.resize(5);
    input.changes.assign((const char *)data + at, size - at);
    return input;
}

uint64_t littleEndian(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes[at + i];
    return value;
}

// The configuration as verify reads it back from `block`: the launcher's
// own reading of the texts, the identity and order as they stand.
bool readBack(const std::string &block, LauncherConfig &config)
{
    std::vector<std::u16string> texts;
    if (!launcherConfigTexts((const unsigned char *)block.data(), block.size(), texts))
        return false;
    config.unpackSpec = utf16ToUtf8(texts[0]);
    config.companyName = utf16ToUtf8(texts[1]);
    config.productName = utf16ToUtf8(texts[2]);
    config.versionText = utf16ToUtf8(texts[3]);
    config.fixedArguments.clear();
    for (size_t i = configFixedTexts; i < texts.size(); i++)
        config.fixedArguments.push_back(utf16ToUtf8(texts[i]));
    config.removeOlderVersions = (littleEndian(block, configFlagsOffset, 4) & configRemoveOlderVersions) != 0;
    config.applicationIdentity = block.substr(configApplicationIdentityOffset, configApplicationIdentityBytes);
    config.versionOrder = littleEndian(block, configVersionOrderOffset, 8);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input = fields(data, size);
    const std::string &fileName = input.texts[3], &entry = input.texts[4];
    if (fileName.empty() || fileName.find_first_of("/\\") != std::string::npos || !utf8ToUtf16(fileName) ||
        !utf8ToUtf16(entry))
        return 0;
    ExecutableVersion target;
    target.companyName = input.texts[0];
    target.productName = input.texts[1];
    target.versionText = input.texts[2];
    ApplicationParts application{fileName, entry, {}};
    std::string block;
    ChosenConfig chosen;
    try {
        chosen = chooseConfig(ConfigOptions{}, target, launchTargetBaseName(entry), application);
        std::vector<std::u16string> names = {*utf8ToUtf16(entry)};
        if (!reviewLauncherConfig(chosen.config, std::nullopt, fileName, &names).problems.empty())
            return 0;
        block = linkedConfigBlock(chosen.config, 3, std::string(configPayloadDigestBytes, '\0'), PayloadTotals{});
    } catch (const OnefileError &) {
        return 0;  // build refuses these texts
    }
    const LauncherConfig &config = chosen.config;
    require(derivedConfigProblems(config, application).empty(), "verify derives again what build chose");
    if (!config.removeOlderVersions)
        return 0;
    require(launcherTakesDefaultSpec((const unsigned char *)block.data(), block.size()),
            "the launcher takes the default spec build writes: " + config.unpackSpec);
    if (input.changes.size() < 3)
        return 0;
    for (size_t at = 0; at + 3 <= input.changes.size(); at += 3) {
        size_t offset = configApplicationIdentityOffset + littleEndian(input.changes, at, 2) % 4096;
        if (offset < block.size())
            block[offset] ^= input.changes[at + 2];
    }
    LauncherConfig changed;
    bool taken = launcherTakesDefaultSpec((const unsigned char *)block.data(), block.size());
    if (!readBack(block, changed) || !versionTextProblem(changed.versionText).empty())
        return 0;
    if (derivedConfigProblems(changed, {fileName, entry, changed.fixedArguments}).empty())
        require(taken, "the launcher takes a spec verify derives again: " + changed.unpackSpec);
    return 0;
}
