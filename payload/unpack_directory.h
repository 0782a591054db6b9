// The directory every payload entry is unpacked below. The main sequence
// fills it before the payload is opened; the extraction and the unpack
// record only read it.
#pragma once

#include <wchar.h>

#include "base/payload_format.h"

// The full path of the unpack directory, at most 4095 units and a
// terminator; defined in payload/extraction.cpp.
extern wchar_t unpackDirectory[unpackDirectoryCapacity];
