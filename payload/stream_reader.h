// The payload stream reader: the entry stream as plain sequential bytes.
//
// One process-wide PayloadStream decompresses the frame through a 131,072-byte
// output window. Reads return only on success; every failure ends the process
// through fatalError.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

enum { outputWindowSize = 131072 };

struct PayloadStream {
    // Between decoder calls: dst = window, size = available, pos = cursor.
    ZSTD_outBuffer output;
    // src = inputStart, size = inputLength, pos = inputConsumed.
    ZSTD_inBuffer input;
    ZSTD_DCtx *decoder;
    // Whether the last decoder call reached the end of the frame (it
    // returned 0: every block decoded, a content checksum verified).
    bool frameEnded;
};

extern PayloadStream payloadStream;

// What openPayloadStream allocates with: malloc and ZSTD_createDCtx, which
// tests replace to make an allocation fail.
struct StreamReaderAllocation {
    void *(*allocateWindow)(size_t size);
    ZSTD_DCtx *(*createDecoder)(void);
};
extern StreamReaderAllocation streamReaderAllocation;

// Allocates the output window, then the decoder (default parameters), and
// points the input at `frame` (`length` bytes: the payload after its header,
// trailer included). Nothing is decoded yet. Fails: fatalError "Error,
// couldn't allocate memory." for either allocation.
void openPayloadStream(const unsigned char *frame, size_t length);

// Copies exactly the next `count` (>= 1) bytes of the entry stream into
// `destination`. Fails: fatalError "Error, couldn't decode attached data."
// when the decoder reports an error or no more bytes can come.
void readPayloadBytes(void *destination, uint64_t count);

// Makes sure the entry stream really ended where the end marker was read:
// no decoded byte is left after it, and the decoder reaches the end of the
// frame, where it verifies the frame's content checksum if the frame carries
// one (a frame without one is accepted). Call once after the end marker was
// read, before anything unpacked is trusted. Fails: fatalError "Error,
// couldn't decode attached data." for bytes after the end marker, a wrong
// checksum, or a frame that is cut short.
void finishPayloadStream(void);

// Frees the decoder, then the output window.
void closePayloadStream(void);
