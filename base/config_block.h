// The layout of a launcher's configuration block, shared by the launcher,
// which reads it, and the packer, which writes it into a prebuilt image.
//
// The block is the whole `.config` section of the image:
//   0   24 bytes  the ASCII tag below, then 0 bytes
//   24  u64       the attached payload's length, header and trailer included
//   32  u32       flags (configFlag... below); unknown bits are refused
//   36  u32       the number of fixed arguments, at most maxFixedArguments
//   40  16 bytes  the payload's digest for the unpack directory's record:
//                 the 128-bit XXH3 of the payload's bytes (header and
//                 trailer included), low half first
//   56  u64       the sum of the payload entries' sizes, and
//   64  u32       the number of entries: what a first start writes, for the
//                 progress window's bar (no start relies on them otherwise)
//   68  u32       the interrupt grace: how many milliseconds a console event
//                 gives a running child to end by itself before it is
//                 terminated; configGraceUnlimited waits for it
//   72  16 bytes  the application's identity (what makes launchers one
//                 application); zeros without configRemoveOlderVersions
//                 or configRemoveAfterExit
//   88  u64       the version's order among the application's versions:
//                 its four numbers, 16 bits each, the first highest
//   96  UTF-16    the unpack spec, company, product and version text, then
//                 each fixed argument, every text 0-terminated, in this
//                 order; zeros fill the rest of the configTextUnits units,
//                 so the last unit is always 0
// The payload is the start of the `.payload` section, which the packer puts
// on a page of the file. Only integers and texts: no address, so the image
// has no relocations inside the block or the payload.
#pragma once

#define ONEFILE_CONFIG_BLOCK_TAG "onefile-config:8"

// Each field's offset and width; every field follows the one before it.
enum {
    configBlockTagOffset = 0,
    configBlockTagBytes = 24,
    configPayloadLengthOffset = configBlockTagOffset + configBlockTagBytes,
    configPayloadLengthBytes = 8,
    configFlagsOffset = configPayloadLengthOffset + configPayloadLengthBytes,
    configFlagsBytes = 4,
    configFixedArgumentCountOffset = configFlagsOffset + configFlagsBytes,
    configFixedArgumentCountBytes = 4,
    configPayloadDigestOffset = configFixedArgumentCountOffset + configFixedArgumentCountBytes,
    configPayloadDigestBytes = 16,
    configContentBytesOffset = configPayloadDigestOffset + configPayloadDigestBytes,
    configContentBytesBytes = 8,
    configEntryCountOffset = configContentBytesOffset + configContentBytesBytes,
    configEntryCountBytes = 4,
    configInterruptGraceOffset = configEntryCountOffset + configEntryCountBytes,
    configInterruptGraceBytes = 4,
    configApplicationIdentityOffset = configInterruptGraceOffset + configInterruptGraceBytes,
    configApplicationIdentityBytes = 16,
    configVersionOrderOffset = configApplicationIdentityOffset + configApplicationIdentityBytes,
    configVersionOrderBytes = 8,
    configTextsOffset = configVersionOrderOffset + configVersionOrderBytes,
    // Every text with its terminator. The child's whole command line has
    // at most 32,766 units, so fixed arguments never need more.
    configTextUnits = 32768,
    configBlockBytes = configTextsOffset + 2 * configTextUnits,
    configFixedTexts = 4,  // spec, company, product, version
    maxFixedArguments = 1024,
};

enum : unsigned {
    // The grace of a launcher built without a choice: for close, logoff and
    // shutdown the system itself ends a console's processes about then.
    configDefaultGraceMs = 5000,
    configGraceUnlimited = 0xFFFFFFFFu,  // INFINITE: the child is never terminated
};

enum ConfigFlag {
    // Remove the unpack directory once the child has ended; once the child
    // runs, a start removes what killed starts of the application left.
    configRemoveAfterExit = 1u << 0,
    configProgressWindow = 1u << 1,   // show a progress window during a slow first start
    // Later starts trust the unpack directory's record while every file
    // still shows it (payload/quick_check.h).
    configQuickCheck = 1u << 2,
    // The unpack directory is one version's in its application's folder
    // (the default spec): once the child runs, a start removes what
    // launchers of older versions of the application wrote beside it.
    configRemoveOlderVersions = 1u << 3,
    configKnownFlags = configRemoveAfterExit | configProgressWindow | configQuickCheck | configRemoveOlderVersions,
};
