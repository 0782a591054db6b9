// Whether a launcher's unpack spec is the default one for the application
// and version its configuration block names: the only spec whose unpack
// directory sits in a folder of that application's versions alone, and so
// the only one beside which a start may remove older versions.
#pragma once

#include "base/launcher_config_block.h"

// True when `spec` is "{CACHE_DIR}\" and then three or four components,
// [COMPANY\]PRODUCT\NAME-KEY\VERSION, where each is a name Windows writes
// as it is (entryComponentVerdict) and holds no brace; the application's
// component ends in KEY, the first 8 hex digits (lower case) of the block's
// application identity, after a "-" or alone; VERSION is the block's
// version text; the text's order (versionTextOrder) is the block's version
// order; and the identity is not all zeros. The packer writes every
// default spec in this form (packer/config/default_config.h); its verify
// derives the whole spec again. Reads the block's texts only where they
// end inside it; a null spec is false.
bool specIsDefaultFor(const LauncherConfigBlock &block, const wchar_t *spec);
