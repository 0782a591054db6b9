/*
 * Verifies a launcher by decoding its whole payload, and unpacks one only when that verification
 * found no problem. A payload is laid out as a 3-byte header, a zstd frame and a 12-byte trailer;
 * inside the frame each entry is a name, an 8-byte size, a 4-byte checksum and the contents, and
 * an empty name ends the list. PayloadPass walks that stream once and keeps the names and totals,
 * which the configuration checks then compare with the block. Verification collects problems as
 * texts instead of stopping at the first, while extraction throws when it cannot go on. Both loops
 * must consume each entry exactly, or the next name is read from the wrong place.
 */
#include "packer/readback/payload_check.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "packer/host/host_file.h"
#include "packer/image/resource_reader.h"
#include "packer/readback/launcher_image_check.h"
#include "packer/readback/launcher_reader.h"
#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/payload/payload_digest.h"
#include "packer/payload/payload_writer.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/utf16.h"

namespace fs = std::filesystem;

namespace {

std::string hex32(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The review `build` gives the configuration, entry names and the
// launcher's file name taken into account.
void checkConfiguration(const LauncherFile &file, const fs::path &exe, const std::vector<std::u16string> &names,
                        LauncherVerdict &verdict)
{
    // With no names read, the review gets null instead of an empty list. The pass over the payload
    // must have run before this.
    LauncherConfigReview review = reviewLauncherConfig(file.config, file.subsystem == "console",
                                                       pathText(exe.filename()), names.empty() ? nullptr : &names);
    for (const std::string &problem : review.problems)
        verdict.problems.push_back(problem);
    // Replaces the verdict's warnings, whereas problems are appended to those already found.
    verdict.warnings = review.warnings;
    // Every start records which payload it unpacked by this digest: one
    // changed under it would make later starts trust another payload's record.
    if (file.payloadDigest != payloadDigestOf(std::string_view(file.image).substr(file.payloadOffset, file.payloadBytes)))
        verdict.problems.push_back("the payload's digest is not the one its configuration holds: later starts would "
                                   "trust another payload's record");
    // The link step writes an identity exactly when older versions go; one
    // of zeros would take every other such launcher's versions for its own.
    if (file.config.removeOlderVersions &&
        file.config.applicationIdentity.find_first_not_of('\0') == std::string::npos)
        verdict.problems.push_back("the launcher removes older versions of its application, but its configuration "
                                   "names no application");
}

// What one pass over the entry stream hands each entry to.
struct EntryVisit {
    std::u16string name;
    uint64_t size = 0;
    uint32_t stored = 0;
};

// Reads a little-endian number by starting at its last byte: the bytes 10 01 (hex) give 0x01, then
// 0x0110, which is 272. The caller must make sure that all the bytes lie inside the image.
uint64_t readTrailerNumber(const std::string &image, size_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)image[at + i];
    return value;
}

// The four zero bytes and the count of the bytes before the count, right
// after the frame, ending the payload.
void checkTrailer(const LauncherFile &file, uint64_t frameBytes, std::vector<std::string> &problems)
{
    // Header, frame and trailer. A frame of 100 bytes needs a payload of 115, and the count at its
    // end must say 107: the 3 header bytes, the frame and the four zeros.
    uint64_t expected = 3 + frameBytes + 12;
    if (file.payloadBytes != expected) {
        problems.push_back("the payload is " + std::to_string(file.payloadBytes) + " bytes, its frame and trailer " +
                           std::to_string(expected));
        return;
    }
    // The length matched, so the twelve bytes read from here lie inside the payload.
    size_t at = file.payloadOffset + 3 + (size_t)frameBytes;
    if (readTrailerNumber(file.image, at, 4) != 0 || readTrailerNumber(file.image, at + 4, 8) != 3 + frameBytes + 4)
        problems.push_back("the payload's trailer is not four zero bytes and the length before it");
}

// Reads the whole payload, checking each entry; `write`, when set, gets
// each entry's contents in pieces, between a start and an end call.
class PayloadPass {
public:
    // Keeps a reference, so the LauncherFile must outlive the pass.
    explicit PayloadPass(const LauncherFile &file) : file_(file) {}

    void run(std::vector<std::string> &problems)
    {
        const std::string &image = file_.image;
        // The length is tested first; without that, a payload shorter than the header would make
        // the subtraction below wrap to a huge region.
        if (file_.payloadBytes < 3 || image.compare(file_.payloadOffset, 3, "ZQY") != 0) {
            problems.push_back("the payload does not start with its header");
            return;
        }
        const unsigned char *frame = (const unsigned char *)image.data() + file_.payloadOffset + 3;
        size_t region = (size_t)file_.payloadBytes - 3;
        ZSTD_frameHeader header;
        // The call returns 0 on success, an error code for bad data and a positive count when it
        // needs more input, so anything but 0 means there is no readable frame header.
        if (ZSTD_getFrameHeader(&header, frame, region) != 0) {
            problems.push_back("the payload holds no zstd frame");
            return;
        }
        // Noted as a problem without ending the pass, so the entries are still attempted.
        if (header.windowSize > (1ull << decoderMaxWindowLog))
            problems.push_back("the frame's window of " + std::to_string(header.windowSize) +
                               " bytes is larger than the launcher's decoder takes");
        try {
            EntryStreamReader stream(frame, region);
            readEntries(stream, problems);
            uint64_t frameBytes = 0;
            uint64_t extra = stream.finish(frameBytes);
            if (extra != 0)
                problems.push_back(std::to_string(extra) + " bytes follow the entry stream's end marker");
            // Comes after finish, which is what supplies the frame's length.
            checkTrailer(file_, frameBytes, problems);
        } catch (const OnefileError &error) {
            // A stream that breaks off becomes one more problem. Names and totals gathered up to
            // that point remain, which is why complete() exists to tell whether they cover the
            // whole payload.
            problems.push_back(error.what());
        }
    }

    size_t entries() const { return entries_; }
    const std::vector<std::u16string> &names() const { return names_; }
    uint64_t bytes() const { return bytes_; }
    bool complete() const { return complete_; }  // read to its end marker

private:
    void readEntries(EntryStreamReader &stream, std::vector<std::string> &problems)
    {
        // Maps each folded name to the display name of the first entry that had it, so a clash can
        // name both entries.
        std::map<std::u16string, std::string> folded;
        for (;;) {
            EntryVisit entry;
            if (!readEntryName(stream, entry.name)) {
                problems.push_back("entry '" + displayedName(entry.name) + "...': a name of more than " +
                                   std::to_string((int)maxEntryNameUnits) + " UTF-16 units; nothing after it is read");
                // Without the rest of the name, the position of the size field is unknown, so
                // reading cannot resume; complete_ stays false.
                return;
            }
            if (entry.name.empty()) {
                complete_ = true;
                break;
            }
            // Recorded before the size and contents are read, so when the stream breaks inside an
            // entry, names_ holds one name more than entries_ counts.
            names_.push_back(entry.name);
            std::string shown = displayedName(entry.name);
            std::string problem = entryNameProblem(entry.name);
            if (!problem.empty())
                problems.push_back("entry '" + shown + "': the launcher refuses this name: " + problem);
            // When the key is already there, emplace leaves the map alone and returns the earlier
            // element, so `other` is the entry this one collides with.
            auto [other, added] = folded.emplace(foldedName(entry.name), shown);
            if (!added)
                problems.push_back("entry '" + shown + "' lands on the same file as '" + other->second + "'");
            entry.size = stream.readNumber(8);
            entry.stored = (uint32_t)stream.readNumber(4);
            // entries_ is still 0 for the first entry, which makes that one the launch target; the
            // count must go up only after this call.
            checkContents(stream, entry, entries_ == 0, problems);
            entries_++;
            bytes_ += entry.size;
        }
        if (entries_ == 0)
            problems.push_back("the payload holds no entry, so no program to launch");
    }

    void checkContents(EntryStreamReader &stream, const EntryVisit &entry, bool launched,
                       std::vector<std::string> &problems)
    {
        stream.startChecksum();
        std::string head;
        // Contents pass through in pieces of 1 MiB, so memory use does not grow with the entry:
        // 2.5 MiB takes two full pieces and one of half a MiB.
        std::vector<char> piece(1 << 20);
        for (uint64_t left = entry.size; left > 0;) {
            // The minimum is taken in 64 bits and narrowed afterwards, so a size beyond the range
            // of size_t is not cut off.
            size_t n = (size_t)std::min<uint64_t>(left, piece.size());
            stream.read(piece.data(), n);
            // Keeps the first two bytes for the signature test below. An entry of one byte or none
            // leaves this shorter than two, so it cannot match.
            if (head.size() < 2)
                head.append(piece.data(), std::min<size_t>(n, 2 - head.size()));
            left -= n;
        }
        uint32_t actual = stream.checksum();
        std::string shown = displayedName(entry.name);
        if (!storedChecksumFits(entry.stored, actual))
            problems.push_back("entry '" + shown + "': the contents' CRC-32 is " + hex32(actual) + ", the stored one " +
                               hex32(entry.stored));
        std::string lower = utf16ToUtf8(entry.name);
        for (char &c : lower)
            c = (char)std::tolower((unsigned char)c);
        // The length test keeps the subtraction from wrapping on short names. "run.BAT" is
        // lowercased to seven characters and compared from position 3.
        bool script = lower.size() >= 4 && (lower.compare(lower.size() - 4, 4, ".bat") == 0 ||
                                            lower.compare(lower.size() - 4, 4, ".cmd") == 0);
        // Only the launch target has to be a program, and batch scripts are exempt because they
        // carry no "MZ" signature.
        if (launched && !script && head != "MZ")
            problems.push_back("entry '" + shown + "', the launch target, is not a Windows program");
    }

    const LauncherFile &file_;
    size_t entries_ = 0;
    uint64_t bytes_ = 0;
    bool complete_ = false;
    std::vector<std::u16string> names_;
};

// The block's count of entries and bytes is what the progress window's bar
// measures a first start by; the writer takes it from the payload itself.
void checkPayloadTotals(const LauncherFile &file, const PayloadPass &pass, std::vector<std::string> &problems)
{
    const PayloadTotals &stated = file.payloadTotals;
    // Counts from a pass that stopped early would differ from the block for that reason alone, so
    // they are compared only once the end marker was reached.
    if (!pass.complete() || (stated.entries == pass.entries() && stated.contentBytes == pass.bytes()))
        return;
    problems.push_back("the configuration counts " + std::to_string(stated.entries) + " entries of " +
                       std::to_string(stated.contentBytes) + " bytes, the payload holds " +
                       std::to_string(pass.entries()) + " of " + std::to_string(pass.bytes()));
}

}  // namespace

LauncherVerdict verifyLauncher(const fs::path &exe)
{
    return verifyLauncherImage(readWholeFile(exe, "launcher"), exe);
}

LauncherVerdict verifyLauncherImage(std::string image, const fs::path &exe)
{
    LauncherVerdict verdict;
    LauncherFile file;
    try {
        // Lesser faults go straight into the verdict. An exception ends the verification, since
        // without a readable configuration and payload position the later checks have nothing to
        // work on.
        file = readLauncherImage(std::move(image), exe, &verdict.problems);
    } catch (const OnefileError &error) {
        verdict.problems.push_back(error.what());
        return verdict;
    }
    PayloadPass pass(file);
    // Runs first because the next two checks use the totals and names it gathers.
    pass.run(verdict.problems);
    checkPayloadTotals(file, pass, verdict.problems);
    checkConfiguration(file, exe, pass.names(), verdict);
    checkLauncherImage(file, pathText(exe), verdict.problems);
    return verdict;
}

namespace {

// The launcher's rules for one target: no directory inside `root` that is a
// link is passed through; a file that is a link is removed, never written.
void prepareTarget(const fs::path &root, const fs::path &relative)
{
    // Walks down one component at a time: for bin\app.exe it looks at root\bin as a directory,
    // then at root\bin\app.exe as the file. The root itself is not examined.
    fs::path at = root;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        at /= *part;
        bool last = std::next(part) == relative.end();
        std::error_code error;
        // Looks at the link itself and not at what it points to; following it would hide the very
        // case this function looks for.
        fs::file_status status = fs::symlink_status(at, error);
        // Components that do not exist yet are passed over; the missing directories are made at
        // the end.
        if (error || !fs::exists(status))
            continue;
        if (!last && (isLink(at) || !fs::is_directory(status)))
            throw OnefileError("refusing to unpack through " + pathText(at) +
                               (isLink(at) ? ", a link" : ", which is not a directory"));
        // Removes the link and leaves its target alone. Opening the path for writing would
        // otherwise follow the link and overwrite the file it points to.
        if (last && isLink(at))
            fs::remove(at);
        else if (last && fs::is_directory(status))
            throw OnefileError("cannot write " + pathText(at) + ": a directory stands there");
    }
    fs::create_directories(at.parent_path());
}

// Tells whether the file already holds the entry's contents. The cheap tests on kind and size come
// first, so a file is read through only when its size already agrees.
bool fileInPlace(const fs::path &target, uint64_t size, uint32_t stored)
{
    std::error_code error;
    if (isLink(target) || !fs::is_regular_file(target, error) || fs::file_size(target, error) != size || error)
        return false;
    std::ifstream in(target, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        // The last read usually comes up short and sets the fail state, but gcount still gives the
        // bytes it got, so they are added before the loop tests the stream.
        crc = crc32(crc, (const Bytef *)buffer.data(), (uInt)in.gcount());
    }
    // Reaching the end sets eof and fail in normal use, so only bad() is taken as a read error.
    return !in.bad() && storedChecksumFits(stored, (uint32_t)crc);
}

// Splits the stored name at backslashes and joins the parts as a path: bin\data\a.txt gives "bin"
// and "data" in the loop and "a.txt" from the return. It does not judge the name; extractLauncher
// gets here only after verification reported no problem.
fs::path relativeTarget(const std::u16string &name)
{
    fs::path relative;
    size_t start = 0;
    for (size_t end; (end = name.find(u'\\', start)) != std::u16string::npos; start = end + 1)
        relative /= pathFromUtf8(utf16ToUtf8(name.substr(start, end - start)));
    return relative / pathFromUtf8(utf16ToUtf8(name.substr(start)));
}

// Takes exactly `size` bytes from the stream, which leaves it at the next entry's name. An
// existing file is cut to nothing first.
void writeEntry(EntryStreamReader &stream, const fs::path &target, uint64_t size)
{
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        throw OnefileError("cannot write " + pathText(target));
    std::vector<char> piece(1 << 20);
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, piece.size());
        stream.read(piece.data(), n);
        out.write(piece.data(), (std::streamsize)n);
        left -= n;
    }
    // Closing flushes what is still buffered, so a failure such as a full disk may show only now.
    // The test has to follow the close; it also catches failed writes in the loop, because the
    // error state stays set.
    out.close();
    if (!out)
        throw OnefileError("cannot write " + pathText(target));
}

}  // namespace

ExtractSummary extractLauncher(const fs::path &exe, const fs::path &directory)
{
    // Verifies everything before the first file is touched, so a launcher with any problem leaves
    // the directory as it was. Warnings do not stop the extraction.
    std::vector<std::string> problems = verifyLauncher(exe).problems;
    if (!problems.empty()) {
        for (const std::string &problem : problems)
            printError(problem);
        throw OnefileError("nothing was extracted: " + std::to_string(problems.size()) +
                           (problems.size() == 1 ? " problem" : " problems") + " in " + pathText(exe));
    }
    LauncherFile file = openLauncherFile(exe);
    std::error_code error;
    // An existing directory is no error here; the second test catches a path that exists but is
    // something else.
    fs::create_directories(directory, error);
    if (error || !fs::is_directory(directory))
        throw OnefileError("cannot make the directory " + pathText(directory));
    const unsigned char *frame = (const unsigned char *)file.image.data() + file.payloadOffset + 3;
    EntryStreamReader stream(frame, (size_t)file.payloadBytes - 3);
    ExtractSummary summary;
    // Ends at the empty name that closes the stream, or at a name too long to read. The size and
    // checksum must then be read in this order, as they are stored.
    for (std::u16string name; readEntryName(stream, name) && !name.empty();) {
        uint64_t size = stream.readNumber(8);
        uint32_t stored = (uint32_t)stream.readNumber(4);
        fs::path relative = relativeTarget(name), target = directory / relative;
        // Must come before the test for a file in place: a link standing at the target is removed
        // here, so the entry is then written as a real file.
        prepareTarget(directory, relative);
        if (fileInPlace(target, size, stored)) {
            for (uint64_t left = size; left > 0;) {
                size_t n = (size_t)std::min<uint64_t>(left, 1 << 20);
                // A null destination decodes the bytes and drops them. The contents have to be
                // consumed even when nothing is written, or the next name would be read out of the
                // middle of this entry.
                stream.read(nullptr, n);
                left -= n;
            }
            summary.inPlace++;
            continue;
        }
        writeEntry(stream, target, size);
        summary.written++;
        // Counts only what was written in this run; entries found in place add to inPlace and not
        // to the bytes.
        summary.bytesWritten += size;
    }
    return summary;
}
