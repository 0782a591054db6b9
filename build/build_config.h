// The build-time configuration as the launcher sees it.
//
// The packer writes the block (see build/config_block.h) and the payload
// into the prebuilt launcher image; the tests define their own. The payload
// is referenced by address and its length is a value in the image: nothing
// searches the executable file for it.
#pragma once

#include <stdint.h>

#include "build/config_block.h"

struct LauncherConfigBlock {
    char tag[configBlockTagBytes];
    uint64_t payloadLength;           // header and trailer included
    wchar_t texts[configTextUnits];   // spec, company, product, version
};

extern "C" {
extern const LauncherConfigBlock launcherConfigBlock;
extern const unsigned char attachedPayload[];
}

enum ConfigText { configUnpackSpec, configCompanyName, configProductName, configVersionText };

// The configured text `which`, 0-terminated inside the block. A block whose
// texts do not end inside it (a damaged image) gives an empty text.
inline const wchar_t *configText(ConfigText which)
{
    const wchar_t *texts = launcherConfigBlock.texts;
    unsigned at = 0;
    for (int skipped = 0; skipped < (int)which; skipped++) {
        while (at < configTextUnits && texts[at] != 0)
            at++;
        at++;
    }
    for (unsigned end = at; end < configTextUnits; end++)
        if (texts[end] == 0)
            return texts + at;
    return L"";
}
