// The random text of {RANDOM}: eight bytes from a 32-bit xorshift generator,
// written as 11 base64url characters without padding.
#pragma once

#include <stdint.h>

enum { randomByteCount = 8, randomTextLength = 11 };

// Fills `bytes` with the low 8 bits of eight successive xorshift states
// started from `seed`. Needs: seed != 0 (zero is a fixed point of the
// generator and would give eight zero bytes).
void generateRandomBytes(uint32_t seed, unsigned char (&bytes)[randomByteCount]);

// Writes the base64url form of `bytes` (no padding) and a terminator into
// `text`. Guarantees: exactly randomTextLength characters.
void encodeRandomBytes(const unsigned char (&bytes)[randomByteCount], wchar_t (&text)[randomTextLength + 1]);

// The whole generator: seed -> bytes -> terminated text. A seed of 0 is taken
// as 1.
void makeRandomText(uint32_t seed, wchar_t (&text)[randomTextLength + 1]);
