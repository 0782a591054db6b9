// The launcher's configuration block, which a launcher image holds read-only
// and the launcher's code reads as `launcherConfigBlock`; here it is
// writable storage of the same size, so that a fuzz target can put in texts
// of its own. Kept apart from base/launcher_config_block.h, which declares it const.
#include "base/config_block.h"

extern "C" {
alignas(8) unsigned char launcherConfigBlock[configBlockBytes];
}
