// The configuration that `onefile` links into a launcher, as UTF-8 text.
#pragma once

#include <string>

#include "build/default_config.h"

struct LauncherConfig {
    std::string unpackSpec = ONEFILE_DEFAULT_UNPACK_SPEC;
    std::string companyName = ONEFILE_DEFAULT_COMPANY;
    std::string productName = ONEFILE_DEFAULT_PRODUCT;
    std::string versionText = ONEFILE_DEFAULT_VERSION;
};
