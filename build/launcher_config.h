// The configuration that `onefile` links into a launcher, as UTF-8 text.
#pragma once

#include <string>
#include <vector>

#include "build/default_config.h"

struct LauncherConfig {
    std::string unpackSpec = ONEFILE_DEFAULT_UNPACK_SPEC;
    std::string companyName = ONEFILE_DEFAULT_COMPANY;
    std::string productName = ONEFILE_DEFAULT_PRODUCT;
    std::string versionText = ONEFILE_DEFAULT_VERSION;
    // Put before the user's arguments, in order; "{UNPACK_DIR}" in each is
    // replaced by the unpack directory at every start.
    std::vector<std::string> fixedArguments;
    bool removeAfterExit = false;  // remove the unpack directory when the child has ended
    bool progressWindow = false;   // a progress window during a slow first start
};
