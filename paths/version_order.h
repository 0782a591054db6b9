// A version text's place among an application's versions, read alike by
// the packer, which writes it into the configuration block, and by the
// launcher, which trusts the block's only where its own text gives it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "paths/entry_name.h"

// Reads `count` units as one to four numbers of at most 65535, in at most
// five digits each (leading zeros included), separated by single dots: the
// form the version information holds. Returns true and sets `order` to the
// numbers, 16 bits each, the first highest and missing ones 0 (so 1.5 is
// below 2.0, and 2 is 2.0.0.0); returns false, leaving `order` alone, for
// any other text, the empty one included.
bool versionTextOrder(const EntryNameUnit *units, size_t count, uint64_t *order);
