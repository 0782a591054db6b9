#include "packer/payload/payload_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression: how far a frame's compression is
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/payload_format.h"
#include "packer/payload/entry_stream.h"
#include "packer/payload/payload_index_writer.h"
#include "packer/host/onefile_error.h"
#include "packer/host/host_file.h"
#include "payload/payload_index.h"

namespace fs = std::filesystem;

int payloadWindowLog(uint64_t entryStreamSize, int maxWindowLog)
{
    int log = 10;
    while (log < maxWindowLog && ((uint64_t)1 << log) < entryStreamSize)
        log++;
    return log;
}

namespace {

// The payload file, written front to back and then, once the index is
// known, moved up to make room for it.
class PayloadFile {
public:
    explicit PayloadFile(const fs::path &path) : path_(path), file_(openFile(path, "w+b")) {}
    ~PayloadFile()
    {
        if (file_)
            std::fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }
    void write(const void *data, size_t size)
    {
        if (size > 0 && std::fwrite(data, 1, size, file_) != size)
            fail();
    }
    void writeAt(uint64_t offset, const void *data, size_t size)
    {
        seek(offset);
        write(data, size);
    }
    void readAt(uint64_t offset, void *data, size_t size)
    {
        seek(offset);
        if (std::fread(data, 1, size, file_) != size) {
            if (!std::ferror(file_))
                errno = EIO;
            fail();
        }
    }
    void close()
    {
        FILE *file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0)
            fail();
    }

private:
    void seek(uint64_t offset)
    {
#ifdef _WIN32
        int result = _fseeki64(file_, (long long)offset, SEEK_SET);
#else
        int result = fseeko(file_, (off_t)offset, SEEK_SET);
#endif
        if (result != 0)
            fail();
    }
    [[noreturn]] void fail() const
    {
        throw OnefileError("cannot write payload file " + pathText(path_) + ": " + std::strerror(errno));
    }
    fs::path path_;
    FILE *file_;
};

void putLittleEndian(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)(unsigned char)(value >> (8 * i));
}

// One frame's part of the entry stream: `fileCount` entries from
// `firstFile` on, the end marker after them in the last frame.
struct FramePlan {
    size_t firstFile = 0, fileCount = 0;
    uint64_t decodedBytes = 0;
};

std::vector<FramePlan> planFrames(const std::vector<AppFile> &files, uint64_t frameTarget)
{
    std::vector<FramePlan> plan;
    FramePlan frame;
    for (size_t index = 0; index < files.size(); index++) {
        frame.fileCount++;
        frame.decodedBytes += entryStreamBytes((uint32_t)files[index].name.size(), files[index].size);
        if (frame.decodedBytes >= frameTarget && index + 1 < files.size()) {
            plan.push_back(frame);
            frame = FramePlan();
            frame.firstFile = index + 1;
        }
    }
    frame.decodedBytes += endMarkerBytes;
    plan.push_back(frame);
    return plan;
}

struct CompressorDeleter {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorDeleter>;

void check(size_t result, const char *what)
{
    if (ZSTD_isError(result))
        throw OnefileError(std::string("compression failed (") + what + "): " + ZSTD_getErrorName(result));
}

// Sets `compressor` up afresh for one frame of `decodedBytes` bytes.
void startFrame(ZSTD_CCtx *compressor, int level, uint64_t decodedBytes, int maxWindowLog)
{
    check(ZSTD_CCtx_reset(compressor, ZSTD_reset_session_and_parameters), "reset");
    check(ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, level), "level");
    check(ZSTD_CCtx_setParameter(compressor, ZSTD_c_windowLog, payloadWindowLog(decodedBytes, maxWindowLog)), "window");
    // The launcher checks each frame's content checksum once the frame is
    // decoded: damage that still decodes is caught there.
    check(ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, 1), "checksum");
    check(ZSTD_CCtx_setPledgedSrcSize(compressor, decodedBytes), "size");
}

// A frame behind the one being written holds back no more than this much
// of its output before it waits: the memory stays bounded by the number of
// threads, not by the size of a file.
constexpr size_t heldOutputLimit = 16 << 20;

// Thrown inside a thread whose work is no longer wanted.
struct Stopped {};

// The frames compressed on several threads, each by one thread alone, and
// handed to the writing thread in payload order.
class FrameCompression {
public:
    FrameCompression(const std::vector<AppFile> &files, const std::vector<FramePlan> &plan, int level, int maxWindowLog)
        : files_(files), plan_(plan), level_(level), maxWindowLog_(maxWindowLog), frames_(plan.size())
    {
        unsigned cores = std::thread::hardware_concurrency();
        size_t threads = std::min<size_t>(plan.size(), cores > 0 ? cores : 1);
        ahead_ = 2 * threads;
        for (size_t i = 0; i < threads; i++)
            threads_.emplace_back([this] { work(); });
    }
    ~FrameCompression()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }

    struct Taken {
        std::vector<unsigned char> output;
        bool frameDone = false;
    };
    // Waits a little for output of frame `frame` (the next to be written)
    // and takes what there is. Rethrows what a thread failed with.
    Taken take(size_t frame)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] {
            return failure_ || !frames_[frame].output.empty() || frames_[frame].done;
        });
        if (failure_)
            std::rethrow_exception(failure_);
        Taken taken;
        taken.output.swap(frames_[frame].output);
        taken.frameDone = frames_[frame].done;
        if (taken.frameDone) {
            writing_ = frame + 1;
            changed_.notify_all();
        }
        return taken;
    }
    uint64_t bytesRead()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }
    uint64_t bytesCompressed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return compressed_;
    }

private:
    struct Frame {
        std::vector<unsigned char> output;  // what came out and is not yet taken
        uint64_t consumed = 0;
        bool done = false;
    };

    void work()
    {
        try {
            Compressor compressor(ZSTD_createCCtx());
            if (!compressor)
                throw OnefileError("cannot make a zstd compressor: out of memory");
            for (;;) {
                size_t frame;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stopping_ || failure_ || next_ == plan_.size() ||
                                                     next_ < writing_ + ahead_; });
                    if (stopping_ || failure_ || next_ == plan_.size())
                        return;
                    frame = next_++;
                }
                compress(compressor.get(), frame);
            }
        } catch (const Stopped &) {
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    void compress(ZSTD_CCtx *compressor, size_t frame)
    {
        const FramePlan &plan = plan_[frame];
        startFrame(compressor, level_, plan.decodedBytes, maxWindowLog_);
        std::vector<unsigned char> buffer(ZSTD_CStreamOutSize());
        auto feed = [&](const unsigned char *data, size_t size, ZSTD_EndDirective mode) {
            ZSTD_inBuffer input = {data, size, 0};
            for (;;) {
                ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
                size_t left = ZSTD_compressStream2(compressor, &output, &input, mode);
                check(left, "stream");
                hand(frame, buffer.data(), output.pos, ZSTD_getFrameProgression(compressor).consumed);
                if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size)
                    return;
            }
        };
        writeEntryStream(files_, plan.firstFile, plan.fileCount, frame + 1 == plan_.size(),
                         [&](const unsigned char *data, size_t size) {
                             {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 read_ += size;
                             }
                             feed(data, size, ZSTD_e_continue);
                         });
        feed(nullptr, 0, ZSTD_e_end);
        std::lock_guard<std::mutex> lock(mutex_);
        frames_[frame].done = true;
        changed_.notify_all();
    }

    // Passes on what the compressor gave for `frame`; a frame that is not
    // the one being written waits once it holds back too much.
    void hand(size_t frame, const unsigned char *data, size_t size, uint64_t consumed)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Frame &held = frames_[frame];
        held.output.insert(held.output.end(), data, data + size);
        compressed_ += consumed - held.consumed;
        held.consumed = consumed;
        changed_.notify_all();
        changed_.wait(lock, [&] {
            return stopping_ || failure_ || frame == writing_ || held.output.size() < heldOutputLimit;
        });
        if (stopping_ || failure_)
            throw Stopped();
    }

    const std::vector<AppFile> &files_;
    const std::vector<FramePlan> &plan_;
    int level_, maxWindowLog_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    size_t next_ = 0;     // the next frame a thread takes
    size_t writing_ = 0;  // the frame being written
    size_t ahead_ = 1;    // how far past it a thread may take one
    uint64_t read_ = 0, compressed_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

// Moves the first `length` bytes of the file up by `by`, from the end down,
// so that no byte is overwritten before it is moved.
void moveUp(PayloadFile &out, uint64_t length, uint64_t by)
{
    std::vector<unsigned char> piece(4 << 20);
    for (uint64_t end = length; end > 0;) {
        size_t size = (size_t)std::min<uint64_t>(end, piece.size());
        end -= size;
        out.readAt(end, piece.data(), size);
        out.writeAt(end + by, piece.data(), size);
    }
}

}  // namespace

void writePayloadFile(const std::vector<AppFile> &files, const fs::path &payloadFile, int level,
                      const PackProgress &progress, int maxWindowLog, uint64_t frameTarget)
{
    if (files.empty())
        throw OnefileError("a payload needs at least one entry");
    std::vector<FramePlan> plan = planFrames(files, frameTarget);
    PayloadFile out(payloadFile);
    if (!out.opened())
        throw OnefileError("cannot write payload file " + pathText(payloadFile) + ": " + std::strerror(errno));
    uint64_t streamBytes = 0;
    for (const FramePlan &frame : plan)
        streamBytes += frame.decodedBytes;
    uint64_t framesBytes = 0, frameStart = 0;
    auto heard = [&](uint64_t read, uint64_t compressed, uint64_t bytesOut) {
        if (progress)
            progress(read, compressed, bytesOut);
    };
    heard(0, 0, 0);
    std::vector<WrittenFrame> written;
    {
        FrameCompression compression(files, plan, level, maxWindowLog);
        for (size_t frame = 0; frame < plan.size();) {
            FrameCompression::Taken taken = compression.take(frame);
            out.write(taken.output.data(), taken.output.size());
            framesBytes += taken.output.size();
            if (taken.frameDone) {
                written.push_back({framesBytes - frameStart, (uint32_t)plan[frame].fileCount});
                frameStart = framesBytes;
                frame++;
            }
            heard(compression.bytesRead(), compression.bytesCompressed(), framesBytes);
        }
    }
    std::string front((const char *)payloadHeader, payloadHeaderSize);
    front += payloadIndexFrame(files, written, level);
    moveUp(out, framesBytes, front.size());
    out.writeAt(0, front.data(), front.size());
    std::string trailer;
    putLittleEndian(trailer, 0, 4);
    putLittleEndian(trailer, front.size() + framesBytes + 4, 8);
    out.writeAt(front.size() + framesBytes, trailer.data(), trailer.size());
    out.close();
    heard(streamBytes, streamBytes, front.size() + framesBytes + trailer.size());
}

PayloadTotals payloadTotalsOf(const std::vector<AppFile> &files)
{
    PayloadTotals totals;
    totals.entries = files.size();
    for (const AppFile &file : files)
        totals.contentBytes += file.size;
    return totals;
}
