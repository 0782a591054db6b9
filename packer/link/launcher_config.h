// The configuration that `onefile` links into a launcher, as UTF-8 text.
#pragma once

#include "base/config_block.h"

#include <cstdint>
#include <string>
#include <vector>

struct LauncherConfig {
    std::string unpackSpec;
    std::string companyName;
    std::string productName;
    std::string versionText;
    // Put before the user's arguments, in order; "{UNPACK_DIR}" in each is
    // replaced by the unpack directory at every start.
    std::vector<std::string> fixedArguments;
    bool removeAfterExit = false;  // remove the unpack directory when the child has ended
    bool progressWindow = false;   // a progress window during a slow first start
    // Later starts trust the unpack directory's record of what the file
    // system said of each file after a full check.
    bool quickCheck = false;
    // The default spec's unpack directory is one version's in the
    // application's folder: a start removes what launchers of older versions
    // of the application `applicationIdentity` (16 bytes) wrote beside it.
    bool removeOlderVersions = false;
    // The default spec with older versions kept: the block still names the
    // application and version, whose starts claim their directory for it.
    bool keepsOlderVersions = false;
    std::string applicationIdentity;
    uint64_t versionOrder = 0;  // the version's four numbers, 16 bits each, the first highest
    // How long a console event lets the child run before it is terminated;
    // configGraceUnlimited: until it ends.
    uint32_t interruptGraceMs = configDefaultGraceMs;
};
