// decode_only PAYLOAD-FILE: a first start's decoding and nothing else. It
// decodes the payload with the launcher's decoder library and calls (a
// 131,072-byte output window, every entry parsed, every content byte copied
// through a 32 KiB buffer) and writes nothing. Prints "entries=N bytes=B".
// Exit status 0, or 3 with a line on standard error.
#include "unpack_stream.h"

int wmain(int argc, wchar_t **argv)
{
    unpack::programName = "decode_only";
    if (argc != 2)
        unpack::fail("usage: decode_only PAYLOAD-FILE");
    unpack::openPayload(argv[1]);
    unsigned long long bytes = 0;
    unsigned long long entries = unpack::decodeAll(bytes);
    printf("entries=%llu bytes=%llu\n", entries, bytes);
    return 0;
}
