#include "packer/payload/payload_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression: how far the workers are
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/payload_format.h"
#include "packer/payload/entry_stream.h"
#include "packer/host/onefile_error.h"
#include "packer/host/host_file.h"

namespace fs = std::filesystem;

int payloadWindowLog(uint64_t entryStreamSize, int maxWindowLog)
{
    int log = 10;
    while (log < maxWindowLog && ((uint64_t)1 << log) < entryStreamSize)
        log++;
    return log;
}

class PayloadFile {
public:
    explicit PayloadFile(const fs::path &path) : path_(path), file_(openFile(path, "wb")) {}
    ~PayloadFile()
    {
        if (file_)
            std::fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }
    void write(const void *data, size_t size)
    {
        if (std::fwrite(data, 1, size, file_) != size)
            fail();
        written_ += size;
    }
    void writeLittleEndian(uint64_t value, int bytes)
    {
        unsigned char out[8];
        for (int i = 0; i < bytes; i++)
            out[i] = (unsigned char)(value >> (8 * i));
        write(out, (size_t)bytes);
    }
    uint64_t written() const { return written_; }
    void close()
    {
        FILE *file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0)
            fail();
    }

private:
    [[noreturn]] void fail() const
    {
        throw OnefileError("cannot write payload file " + pathText(path_) + ": " + std::strerror(errno));
    }
    fs::path path_;
    FILE *file_;
    uint64_t written_ = 0;
};

// zstd's own job size follows the window: 512 MiB once the window is 2^27,
// and each worker's job is buffered whole, so the packer's memory would grow
// with the application up to gigabytes. Jobs of 8 MiB bound it (by the number
// of cores times a few jobs) at a small cost in size.
constexpr int compressionJobSize = 8 << 20;

struct CompressorDeleter {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorDeleter>;

static void check(size_t result, const char *what)
{
    if (ZSTD_isError(result))
        throw OnefileError(std::string("compression failed (") + what + "): " + ZSTD_getErrorName(result));
}

static Compressor makeCompressor(int level, uint64_t streamSize, int maxWindowLog)
{
    Compressor compressor(ZSTD_createCCtx());
    if (!compressor)
        throw OnefileError("cannot make a zstd compressor: out of memory");
    check(ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_compressionLevel, level), "level");
    check(ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_windowLog, payloadWindowLog(streamSize, maxWindowLog)), "window");
    // The launcher checks the frame's content checksum once the end marker
    // is read: damage that still decodes is caught there.
    check(ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_checksumFlag, 1), "checksum");
    // A library built without threads refuses workers; it still compresses.
    // The output depends on the job size but not on the number of workers,
    // so the same application gives the same bytes on any machine.
    unsigned cores = std::thread::hardware_concurrency();
    if (!ZSTD_isError(ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_nbWorkers, (int)(cores > 0 ? cores : 1))))
        check(ZSTD_CCtx_setParameter(compressor.get(), ZSTD_c_jobSize, compressionJobSize), "job size");
    check(ZSTD_CCtx_setPledgedSrcSize(compressor.get(), streamSize), "size");
    return compressor;
}

// Feeds `input` to the compressor and writes what comes out; with
// ZSTD_e_end, runs until the frame is complete. `heard` is called after
// every call of the compressor: the workers take the input long before they
// have compressed it, so the end alone can take most of the time.
static void compressInto(ZSTD_CCtx *compressor, ZSTD_inBuffer &input, ZSTD_EndDirective mode,
                         std::vector<unsigned char> &buffer, PayloadFile &out, const std::function<void()> &heard)
{
    for (;;) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        size_t left = ZSTD_compressStream2(compressor, &output, &input, mode);
        check(left, "stream");
        out.write(buffer.data(), output.pos);
        heard();
        bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
        if (done)
            return;
    }
}

void writePayloadFile(const std::vector<AppFile> &files, const fs::path &payloadFile, int level,
                      const PackProgress &progress, int maxWindowLog)
{
    uint64_t streamSize = entryStreamSize(files);
    Compressor compressor = makeCompressor(level, streamSize, maxWindowLog);
    PayloadFile out(payloadFile);
    if (!out.opened())
        throw OnefileError("cannot write payload file " + pathText(payloadFile) + ": " + std::strerror(errno));
    std::vector<unsigned char> buffer(ZSTD_CStreamOutSize());
    out.write((const char *)payloadHeader, payloadHeaderSize);
    uint64_t bytesIn = 0;
    auto heard = [&] {
        if (progress)
            progress(bytesIn, ZSTD_getFrameProgression(compressor.get()).consumed, out.written());
    };
    writeEntryStream(files, [&](const unsigned char *data, size_t size) {
        ZSTD_inBuffer input = {data, size, 0};
        bytesIn += size;
        compressInto(compressor.get(), input, ZSTD_e_continue, buffer, out, heard);
    });
    ZSTD_inBuffer none = {nullptr, 0, 0};
    compressInto(compressor.get(), none, ZSTD_e_end, buffer, out, heard);
    out.writeLittleEndian(0, 4);
    out.writeLittleEndian(out.written(), 8);
    out.close();
}

PayloadTotals payloadTotalsOf(const std::vector<AppFile> &files)
{
    PayloadTotals totals;
    totals.entries = files.size();
    for (const AppFile &file : files)
        totals.contentBytes += file.size;
    return totals;
}
