#include "packer/payload/payload_index_writer.h"

#include <zlib.h>
#include <zstd.h>

#include "packer/host/onefile_error.h"
#include "packer/payload/entry_stream.h"
#include "packer/payload/payload_writer.h"
#include "payload/payload_index.h"

static void putLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)(unsigned char)(value >> (8 * i));
}

static std::string indexBody(const std::vector<AppFile> &files, const std::vector<WrittenFrame> &frames)
{
    std::string body;
    putLittleEndian(body, frames.size(), 4);
    putLittleEndian(body, files.size(), 4);
    for (const WrittenFrame &frame : frames) {
        putLittleEndian(body, frame.compressedSize, 8);
        putLittleEndian(body, frame.entryCount, 4);
    }
    for (const AppFile &file : files) {
        putLittleEndian(body, file.name.size(), 2);
        for (char16_t unit : file.name)
            putLittleEndian(body, unit, 2);
        putLittleEndian(body, file.size, 8);
        putLittleEndian(body, storedChecksum(file.crc), 4);
        if (body.size() > payloadIndexMaxBodyBytes)
            throw OnefileError("the application has too many files, or names too long, for the payload index");
    }
    return body;
}

static void check(size_t result, const char *what)
{
    if (ZSTD_isError(result))
        throw OnefileError(std::string("compression failed (index ") + what + "): " + ZSTD_getErrorName(result));
}

static std::string compressedBody(const std::string &body, int level)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    if (context == nullptr)
        throw OnefileError("cannot make a zstd compressor: out of memory");
    std::string frame(ZSTD_compressBound(body.size()), '\0');
    size_t size = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(size))
        size = ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, payloadWindowLog(body.size()));
    if (!ZSTD_isError(size))
        size = ZSTD_compress2(context, frame.data(), frame.size(), body.data(), body.size());
    ZSTD_freeCCtx(context);
    check(size, "frame");
    frame.resize(size);
    return frame;
}

std::string payloadIndexFrame(const std::vector<AppFile> &files, const std::vector<WrittenFrame> &frames, int level)
{
    std::string body = indexBody(files, frames);
    std::string compressed = compressedBody(body, level);
    std::string out;
    putLittleEndian(out, payloadIndexMagic, 4);
    putLittleEndian(out, payloadIndexHeaderBytes - 8 + compressed.size(), 4);
    out.append(payloadIndexTag, payloadIndexTagBytes);
    putLittleEndian(out, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()), 4);
    putLittleEndian(out, body.size(), 8);
    return out + compressed;
}
