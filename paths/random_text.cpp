#include "paths/random_text.h"

static const char base64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static uint32_t xorshiftStep(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void generateRandomBytes(uint32_t seed, unsigned char (&bytes)[randomByteCount])
{
    uint32_t state = seed;
    for (int i = 0; i < randomByteCount; i++) {
        state = xorshiftStep(state);
        bytes[i] = (unsigned char)(state & 0xFF);
    }
}

// Reads the 6-bit group that starts `bit` bits into the byte string; bits
// past the last byte read as zero, which is how the final group is padded.
static unsigned sixBitsAt(const unsigned char (&bytes)[randomByteCount], unsigned bit)
{
    unsigned value = 0;
    for (unsigned i = 0; i < 6; i++) {
        unsigned position = bit + i;
        unsigned set = 0;
        if (position / 8 < randomByteCount)
            set = (bytes[position / 8] >> (7 - position % 8)) & 1u;
        value = (value << 1) | set;
    }
    return value;
}

void encodeRandomBytes(const unsigned char (&bytes)[randomByteCount], wchar_t (&text)[randomTextLength + 1])
{
    for (unsigned i = 0; i < randomTextLength; i++)
        text[i] = (wchar_t)base64UrlAlphabet[sixBitsAt(bytes, i * 6)];
    text[randomTextLength] = 0;
}

void makeRandomText(uint32_t seed, wchar_t (&text)[randomTextLength + 1])
{
    unsigned char bytes[randomByteCount];
    generateRandomBytes(seed != 0 ? seed : 1, bytes);
    encodeRandomBytes(bytes, text);
}
