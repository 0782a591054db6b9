// The payload's identity for the quick check: the launcher copies it into
// its record of the unpack directory and trusts a record only when the
// identity there is its own. Not a security boundary: anyone who can write
// the unpack directory can write a record too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The 16 bytes of the 128-bit XXH3 of the file's bytes, low half first,
// little-endian. Throws OnefileError naming the file when it cannot be read
// to its end.
std::string payloadDigest(const std::filesystem::path &payloadFile);

// The same digest of payload bytes already in memory.
std::string payloadDigestOf(std::string_view payload);
