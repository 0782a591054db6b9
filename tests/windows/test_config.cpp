// The build-time configuration of the test program, in place of the block
// that `onefile` writes into a launcher image.
#include "base/launcher_config_block.h"

extern "C" {
const LauncherConfigBlock launcherConfigBlock = {
    ONEFILE_CONFIG_BLOCK_TAG, 3, 0, 0, {0}, 0, 0, configDefaultGraceMs, {0}, 0,
    L"{PROGRAM_DIR}\\.vexa\\runtime-1.0.12\0Tamrix\0Vexa\0" L"1.0.12.0"};
const unsigned char attachedPayload[] = {'Z', 'Q', 'Y'};
}
