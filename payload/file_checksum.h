// The comparison of a file on disk with a payload entry: the one place that
// reads files the launcher may skip.
#pragma once

#include <stdint.h>

// The stored checksum in the form fileChecksum gives: a CRC of 0 is stored
// as 1 by our packer and as 0 by other writers, and both mean 0 here.
uint32_t comparableChecksum(uint32_t storedChecksum);

// Returns comparableChecksum of the CRC-32 of the file's contents when the
// file at `path` holds exactly `size` bytes, and 0 when it is missing,
// cannot be opened, sized or read whole, has another size, or shrinks or
// grows while it is read. Reads through 64 KiB of the caller's stack, an
// empty file not at all; holds one handle, released before it returns.
// When `foundNothing` is given, it is set to whether the open failed because
// no such name is there (ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND for a
// missing directory on the way); the result is 0 then as for any failed open,
// and the thread's last error is still the open's. Threads may call it at
// once.
uint32_t fileChecksum(const wchar_t *path, uint64_t size, bool *foundNothing = nullptr);
