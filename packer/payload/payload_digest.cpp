/*
 * Computes the 128-bit XXH3 of a payload, from a file in 1 MiB chunks or from memory in one call;
 * both results go through digestBytes, so equal payloads give equal 16-byte strings.
 */
#include "packer/payload/payload_digest.h"

#include <fstream>
#include <vector>

// Header-only use: the same code in the Linux and the Windows packer, and
// no library that the Windows cross build would lack.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "packer/host/host_file.h"
#include "packer/host/onefile_error.h"

static void putLittleEndian(std::string &out, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

static std::string digestBytes(XXH128_hash_t digest)
{
    std::string bytes;
    putLittleEndian(bytes, digest.low64);
    putLittleEndian(bytes, digest.high64);
    return bytes;
}

std::string payloadDigestOf(std::string_view payload)
{
    return digestBytes(XXH3_128bits(payload.data(), payload.size()));
}

std::string payloadDigest(const std::filesystem::path &payloadFile)
{
    std::ifstream in(payloadFile, std::ios::binary);
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), (std::streamsize)chunk.size());
        // The last read usually comes up short and ends the loop; gcount still tells how many
        // bytes it delivered, and they must be hashed too.
        XXH3_128bits_update(&state, chunk.data(), (size_t)in.gcount());
    }
    // A file that did not open skips the loop without reaching eof, so it is reported here as
    // well.
    if (!in.eof())
        throw OnefileError("cannot read payload file: " + pathText(payloadFile));
    return digestBytes(XXH3_128bits_digest(&state));
}
