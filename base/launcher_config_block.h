// The configuration block as the launcher sees it: its fields by name.
//
// The packer writes the block (see base/config_block.h) and the payload
// into the prebuilt launcher image; the tests define their own. The payload
// is referenced by address and its length is a value in the image: nothing
// searches the executable file for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/config_block.h"

struct LauncherConfigBlock {
    char tag[configBlockTagBytes];
    uint64_t payloadLength;  // header and trailer included
    uint32_t flags;          // ConfigFlag bits
    uint32_t fixedArgumentCount;
    unsigned char payloadDigest[configPayloadDigestBytes];
    uint64_t contentBytes;      // the entries' sizes added up
    uint32_t entryCount;
    uint32_t interruptGraceMs;  // configGraceUnlimited: no limit
    unsigned char applicationIdentity[configApplicationIdentityBytes];
    uint64_t versionOrder;
    wchar_t texts[configTextUnits];  // spec, company, product, version, fixed arguments
};

extern "C" {
extern const LauncherConfigBlock launcherConfigBlock;
extern const unsigned char attachedPayload[];
}

enum ConfigText { configUnpackSpec, configCompanyName, configProductName, configVersionText };

static_assert(sizeof(LauncherConfigBlock) == configBlockBytes, "the block is laid out as the packer writes it");
// Each field where the packer writes it, as wide as it writes it.
#define ONEFILE_CONFIG_FIELD(member, offset, bytes)                                           \
    static_assert(offsetof(LauncherConfigBlock, member) == (offset) &&                        \
                      sizeof(LauncherConfigBlock::member) == (bytes),                         \
                  #member " where the packer writes it")
ONEFILE_CONFIG_FIELD(tag, configBlockTagOffset, configBlockTagBytes);
ONEFILE_CONFIG_FIELD(payloadLength, configPayloadLengthOffset, configPayloadLengthBytes);
ONEFILE_CONFIG_FIELD(flags, configFlagsOffset, configFlagsBytes);
ONEFILE_CONFIG_FIELD(fixedArgumentCount, configFixedArgumentCountOffset, configFixedArgumentCountBytes);
ONEFILE_CONFIG_FIELD(payloadDigest, configPayloadDigestOffset, configPayloadDigestBytes);
ONEFILE_CONFIG_FIELD(contentBytes, configContentBytesOffset, configContentBytesBytes);
ONEFILE_CONFIG_FIELD(entryCount, configEntryCountOffset, configEntryCountBytes);
ONEFILE_CONFIG_FIELD(interruptGraceMs, configInterruptGraceOffset, configInterruptGraceBytes);
ONEFILE_CONFIG_FIELD(applicationIdentity, configApplicationIdentityOffset, configApplicationIdentityBytes);
ONEFILE_CONFIG_FIELD(versionOrder, configVersionOrderOffset, configVersionOrderBytes);
ONEFILE_CONFIG_FIELD(texts, configTextsOffset, 2 * configTextUnits);
#undef ONEFILE_CONFIG_FIELD

// Text number `index` of `block` (the four ConfigText ones, then the fixed
// arguments), or null when it does not end inside the block: a block from
// a damaged image is never read past its end.
inline const wchar_t *configTextAt(const LauncherConfigBlock &block, unsigned index)
{
    const wchar_t *texts = block.texts;
    unsigned at = 0;
    for (unsigned skipped = 0; skipped < index; skipped++) {
        while (at < configTextUnits && texts[at] != 0)
            at++;
        at++;
    }
    for (unsigned end = at; end < configTextUnits; end++)
        if (texts[end] == 0)
            return texts + at;
    return nullptr;
}

// The configured text `which`; a damaged block gives an empty text.
inline const wchar_t *configText(ConfigText which)
{
    const wchar_t *text = configTextAt(launcherConfigBlock, (unsigned)which);
    return text != nullptr ? text : L"";
}

// Whether `block` can be trusted as a whole: only known flags, a bounded
// number of fixed arguments, and every text ending inside the block.
inline bool configBlockIsSound(const LauncherConfigBlock &block)
{
    if ((block.flags & ~(uint32_t)configKnownFlags) != 0 || block.fixedArgumentCount > maxFixedArguments)
        return false;
    return configTextAt(block, configFixedTexts + block.fixedArgumentCount - 1) != nullptr;
}
