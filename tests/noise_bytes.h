// Bytes that no compressor can shrink, the same for the same seed on every
// machine: the host and the Windows tests make their fixtures from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string noiseBytes(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (size_t i = 0; i < size; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = (char)(state >> 56);
    }
    return bytes;
}
