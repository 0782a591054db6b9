/*
 * Builds payloads in memory and links a payload file into a launcher. Results of entryBytes
 * followed by endMarker form a stream, which payloadBytes compresses without checking it.
 */
#include "fuzz/support/fuzz_payload.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>

#include "packer/link/link_step.h"
#include "packer/payload/entry_stream.h"
#include "packer/readback/list_command.h"

namespace {

void putLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string payloadBytes(const std::string &entryStream)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // Sized for the worst case, so compression cannot run out of room; the resize below cuts the
    // unused tail.
    std::string frame(ZSTD_compressBound(entryStream.size()), '\0');
    size_t length = ZSTD_compress2(context, frame.data(), frame.size(), entryStream.data(), entryStream.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(length))
        std::abort();
    frame.resize(length);
    std::string payload = "ZQY" + frame;
    putLittleEndian(payload, 0, 4);
    // The size is taken before these 8 bytes are appended, so it leaves them out: a 20-byte frame
    // stores 27 in a 35-byte payload.
    putLittleEndian(payload, payload.size(), 8);  // 7 + F: header, frame, reserved
    return payload;
}

std::string entryBytes(const std::string &name, const std::string &contents)
{
    std::string entry;
    // Each character takes two bytes, low byte first: "a" becomes 61 00.
    for (char c : name)
        putLittleEndian(entry, (unsigned char)c, 2);
    putLittleEndian(entry, 0, 2);
    putLittleEndian(entry, contents.size(), 8);
    putLittleEndian(entry, storedChecksum((uint32_t)crc32(0, (const Bytef *)contents.data(), (uInt)contents.size())), 4);
    return entry + contents;
}

std::string endMarker()
{
    // The same two zero bytes that end a name, here standing where the next name would start.
    return std::string(2, '\0');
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
