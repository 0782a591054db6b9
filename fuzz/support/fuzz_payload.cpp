#include "fuzz/support/fuzz_payload.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>

#include "packer/link/link_step.h"
#include "packer/payload/entry_stream.h"
#include "packer/readback/payload_facts.h"
#include "tests/payload_bytes.h"

std::string payloadBytes(const std::string &entryStream)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(entryStream.size()), '\0');
    size_t length = ZSTD_compress2(context, frame.data(), frame.size(), entryStream.data(), entryStream.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(length))
        std::abort();
    frame.resize(length);
    return payload_bytes::attached(frame);
}

std::string entryBytes(const std::string &name, const std::string &contents)
{
    std::u16string units;
    for (char c : name)
        units += (char16_t)(unsigned char)c;
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size());
    return payload_bytes::entry(units, contents, storedChecksum(crc));
}

std::string endMarker()
{
    return payload_bytes::endMarker();
}

void linkPlainLauncher(const std::filesystem::path &payloadFile, const std::filesystem::path &output,
                       const std::filesystem::path &icon)
{
    LinkRequest request;
    request.payloadFile = payloadFile;
    request.output = output;
    request.config.unpackSpec = "{CACHE_DIR}\\fuzz";
    request.config.productName = "fuzz";
    request.config.versionText = "1.0.0.0";
    request.console = true;
    if (!icon.empty())
        request.icon = icon;
    // Read from the file itself, so payloadFile must be completely written before this call.
    request.payloadTotals = readablePayloadTotals(payloadFile);
    linkLauncher(request);
}
