#include "payload/stream_reader.h"

#include <stdlib.h>
#include <string.h>

#include "base/error_report.h"

PayloadStream payloadStream;
StreamReaderAllocation streamReaderAllocation = {malloc, ZSTD_createDCtx};

void openPayloadStream(const unsigned char *frame, size_t length)
{
    void *window = streamReaderAllocation.allocateWindow(outputWindowSize);
    if (window == nullptr)
        fatalError("Error, couldn't allocate memory.");
    ZSTD_DCtx *decoder = streamReaderAllocation.createDecoder();
    if (decoder == nullptr)
        fatalError("Error, couldn't allocate memory.");
    payloadStream.output = {window, 0, 0};
    payloadStream.input = {frame, length, 0};
    payloadStream.decoder = decoder;
    payloadStream.frameEnded = false;
}

// Decodes into the whole window and returns whether the call filled it. A
// full window means the decoder may still hold bytes, even with no input left.
static bool refillWindow(void)
{
    ZSTD_outBuffer &output = payloadStream.output;
    output.size = outputWindowSize;
    output.pos = 0;
    size_t result = ZSTD_decompressStream(payloadStream.decoder, &output, &payloadStream.input);
    if (ZSTD_isError(result))
        fatalError("Error, couldn't decode attached data.");
    payloadStream.frameEnded = result == 0;
    output.size = output.pos;  // available
    output.pos = 0;            // cursor
    return output.size == outputWindowSize;
}

void readPayloadBytes(void *destination, uint64_t count)
{
    ZSTD_outBuffer &output = payloadStream.output;
    const ZSTD_inBuffer &input = payloadStream.input;
    unsigned char *target = (unsigned char *)destination;
    bool filledWindow = false;
    for (;;) {
        if (output.pos < output.size) {
            size_t n = output.size - output.pos;
            if (n > count)
                n = (size_t)count;
            memcpy(target, (const unsigned char *)output.dst + output.pos, n);
            output.pos += n;
            count -= n;
            if (count == 0)
                return;
            target += n;
        } else if (input.pos < input.size || filledWindow) {
            filledWindow = refillWindow();
        } else {
            fatalError("Error, couldn't decode attached data.");
        }
    }
}

// Damage can leave a stream that still decodes: the frame's checksum, which
// the decoder checks only when it reaches the frame's end, is what catches
// it. The entry stream ends the frame, so any decoded byte after the end
// marker is damage too, and so is a call that moves neither input nor output.
void finishPayloadStream(void)
{
    ZSTD_outBuffer &output = payloadStream.output;
    const ZSTD_inBuffer &input = payloadStream.input;
    while (output.pos == output.size && !payloadStream.frameEnded) {
        size_t consumed = input.pos;
        refillWindow();
        if (output.size == 0 && input.pos == consumed && !payloadStream.frameEnded)
            fatalError("Error, couldn't decode attached data.");
    }
    if (output.pos < output.size)
        fatalError("Error, couldn't decode attached data.");
}

void closePayloadStream(void)
{
    ZSTD_freeDCtx(payloadStream.decoder);
    free(payloadStream.output.dst);
    payloadStream.decoder = nullptr;
    payloadStream.output = {nullptr, 0, 0};
}
