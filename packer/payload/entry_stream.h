// The entry stream: every file's name, size, checksum and contents, then the
// end marker, produced piece by piece so that no file is held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "packer/app/app_walk.h"

// Receives the entry stream in order, in pieces of at most a few MiB.
using ByteSink = std::function<void(const unsigned char *data, size_t size)>;

// The checksum stored for contents with this CRC-32. The launcher counts a
// file as present when its checksum matches, and its checksum of a file is 0
// only for a missing or empty file and 1 for contents whose CRC is 0; storing
// 1 for a CRC of 0 makes every such file, an empty one too, exist after a
// start (an empty file is then written again at each start).
uint32_t storedChecksum(uint32_t crc);

// The number of bytes writeEntryStream produces for `files`.
uint64_t entryStreamSize(const std::vector<AppFile> &files);

// Writes the entry of each file in order, then the end marker, to `sink`.
// Needs: crc and size set (checksumAppFiles). Throws OnefileError when a file
// cannot be read, or its size or contents changed since they were summed.
void writeEntryStream(const std::vector<AppFile> &files, const ByteSink &sink);

// The same for the `count` files from `first` on, followed by the end marker
// only when `endMarker`: one frame's part of the entry stream.
void writeEntryStream(const std::vector<AppFile> &files, size_t first, size_t count, bool endMarker,
                      const ByteSink &sink);
