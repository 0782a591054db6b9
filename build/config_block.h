// The layout of a launcher's configuration block, shared by the launcher,
// which reads it, and the packer, which writes it into a prebuilt image.
//
// The block is the whole `.config` section of the image:
//   0   24 bytes  the ASCII tag below, then 0 bytes
//   24  u64       the attached payload's length, header and trailer included
//   32  UTF-16    the unpack spec, company, product and version text, each
//                 0-terminated, in this order; zeros fill the rest of the
//                 configTextUnits units, so the last unit is always 0
// The payload is the start of the `.payload` section, which the packer puts
// on a page of the file. Only integers and texts: no address, so the image
// has no relocations inside the block or the payload.
#pragma once

#define ONEFILE_CONFIG_BLOCK_TAG "onefile-config:3"

enum {
    configBlockTagBytes = 24,
    configPayloadLengthOffset = 24,
    configTextsOffset = 32,
    configTextUnits = 8192,  // all four texts with their terminators
    configBlockBytes = configTextsOffset + 2 * configTextUnits,
};
