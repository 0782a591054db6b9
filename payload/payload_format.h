// The payload format lives beside the configuration block, where the packer
// reaches it too.
#pragma once

#include "base/payload_format.h"
