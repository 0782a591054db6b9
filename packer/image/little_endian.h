// The one bounded little-endian reader of the packer's binary formats: PE
// headers, resources, the configuration block.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The `count` (at most 8) bytes at `at` of `bytes` as a little-endian
// number, or nothing when they do not all lie inside `bytes`: each caller
// says what a field past the end means for it.
inline std::optional<uint64_t> readLittleEndian(std::string_view bytes, uint64_t at, int count)
{
    if (at > bytes.size() || (uint64_t)count > bytes.size() - at)
        return std::nullopt;
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes[at + i];
    return value;
}
