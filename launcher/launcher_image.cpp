// The two sections that `onefile` fills in a prebuilt launcher image: the
// configuration block and the attached payload. The linker script
// launcher/launcher_image.ld puts them last, the payload after the block, so
// that the packer can write a block and a payload of any size without
// moving anything the code refers to.
#include "base/launcher_config_block.h"

extern "C" {
// A stand-in block: the packer replaces all of it.
__attribute__((section(".config"), used)) const LauncherConfigBlock launcherConfigBlock = {
    ONEFILE_CONFIG_BLOCK_TAG, 3, 0, 0, {0}, 0, 0, configDefaultGraceMs, {0}, 0, {0}};
// A stand-in payload, the header alone.
__attribute__((section(".payload"), used, aligned(16))) const unsigned char attachedPayload[16] = {'Z', 'Q', 'Y'};
}
