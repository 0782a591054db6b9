#include "packer/readback/extract_command.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/payload_format.h"
#include "packer/host/host_file.h"
#include "packer/host/onefile_error.h"
#include "packer/host/output_file.h"
#include "packer/host/tool_messages.h"
#include "packer/host/utf16.h"
#include "packer/image/resource_reader.h"
#include "packer/readback/launcher_reader.h"
#include "packer/readback/verify_command.h"

namespace fs = std::filesystem;

namespace {

// What one extraction made, so that a failure takes it back: the
// directories it created, deepest last, and the temporary file of the entry
// being written (removed by its own object).
class MadeDirectories {
public:
    // Makes every missing level of `directory` up from the first one that
    // exists. Throws OnefileError with the system's reason.
    void make(const fs::path &directory)
    {
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path at = directory; !at.empty() && !fs::exists(fs::symlink_status(at, error));
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
            if (!fs::create_directory(*level, error) && error)
                throw OnefileError("cannot make the directory " + pathText(*level) + ": " + error.message());
            made_.push_back(*level);
        }
        // What mkdir would say of the file that stands there.
        if (!fs::is_directory(directory, error))
            throw OnefileError("cannot make the directory " + pathText(directory) + ": " +
                               (error ? error : std::make_error_code(std::errc::file_exists)).message());
    }
    // Removes each directory made that is empty again, deepest first.
    void takeBack()
    {
        std::error_code ignored;
        for (auto level = made_.rbegin(); level != made_.rend(); ++level)
            fs::remove(*level, ignored);
    }

private:
    std::vector<fs::path> made_;
};

// The launcher's rules for one target: no directory inside `root` that is a
// link is passed through, and nothing stands at a level but a directory.
// A file that is a link is replaced, never written through.
void checkTarget(const fs::path &root, const fs::path &relative)
{
    fs::path at = root;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        at /= *part;
        bool last = std::next(part) == relative.end();
        std::error_code error;
        fs::file_status status = fs::symlink_status(at, error);
        if (error || !fs::exists(status))
            continue;
        if (!last && (isLink(at) || !fs::is_directory(status)))
            throw OnefileError("refusing to unpack through " + pathText(at) +
                               (isLink(at) ? ", a link" : ", which is not a directory"));
        if (last && !isLink(at) && fs::is_directory(status))
            throw OnefileError("cannot write " + pathText(at) + ": a directory stands there");
    }
}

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
        crc = crc32(crc, (const Bytef *)buffer.data(), (uInt)in.gcount());
    }
    return !in.bad() && storedChecksumFits(stored, (uint32_t)crc);
}

fs::path relativeTarget(const std::u16string &name)
{
    fs::path relative;
    size_t start = 0;
    for (size_t end; (end = name.find(u'\\', start)) != std::u16string::npos; start = end + 1)
        relative /= pathFromUtf8(utf16ToUtf8(name.substr(start, end - start)));
    return relative / pathFromUtf8(utf16ToUtf8(name.substr(start)));
}

[[noreturn]] void failWrite(const fs::path &target, int error)
{
    throw OnefileError("cannot write " + pathText(target) + ": " + std::strerror(error));
}

// As a first start replaces a file: the contents go to a new file beside
// the target, which then takes the target's name. A file linked under other
// names keeps its contents, and a write that fails leaves the old file as
// it was.
void writeEntry(EntryStreamReader &stream, const fs::path &target, uint64_t size)
{
    PendingOutput output(target);
    std::FILE *out = openFile(output.temporaryPath(), "wb");
    if (!out)
        failWrite(target, errno);
    std::vector<char> piece(1 << 20);
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, piece.size());
        stream.read(piece.data(), n);
        if (std::fwrite(piece.data(), 1, n, out) != n) {
            int error = errno;
            std::fclose(out);
            failWrite(target, error);
        }
        left -= n;
    }
    if (std::fflush(out) != 0 || std::fclose(out) != 0)
        failWrite(target, errno);
    output.commit(false);
}

void skipContents(EntryStreamReader &stream, uint64_t size)
{
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, 1 << 20);
        stream.read(nullptr, n);
        left -= n;
    }
}

ExtractSummary extractEntries(const LauncherFile &file, const fs::path &directory, MadeDirectories &made)
{
    made.make(directory);
    EntryStreamReader stream =
        payloadEntryStream(std::string_view(file.image).substr(file.payloadOffset, (size_t)file.payloadBytes));
    ExtractSummary summary;
    for (std::u16string name; readEntryName(stream, name) && !name.empty();) {
        uint64_t size = stream.readNumber(8);
        uint32_t stored = (uint32_t)stream.readNumber(4);
        fs::path relative = relativeTarget(name), target = directory / relative;
        // Checked again as it is reached: the directory may change meanwhile.
        checkTarget(directory, relative);
        made.make(target.parent_path());
        if (fileInPlace(target, size, stored)) {
            skipContents(stream, size);
            summary.inPlace++;
            continue;
        }
        writeEntry(stream, target, size);
        summary.written++;
        summary.bytesWritten += size;
    }
    return summary;
}

}  // namespace

ExtractSummary extractLauncher(const fs::path &exe, const fs::path &directory)
{
    std::vector<std::u16string> names;
    std::vector<std::string> problems = verifyLauncherImage(readWholeFile(exe, "launcher"), exe, &names).problems;
    if (!problems.empty()) {
        for (const std::string &problem : problems)
            printError(problem);
        throw OnefileError("nothing was extracted: " + std::to_string(problems.size()) +
                           (problems.size() == 1 ? " problem" : " problems") + " in " + pathText(exe));
    }
    // Every target is checked before the first is written: a refusal
    // midway would leave the files written before it.
    for (const std::u16string &name : names)
        checkTarget(directory, relativeTarget(name));
    LauncherFile file = openLauncherFile(exe);
    MadeDirectories made;
    try {
        return extractEntries(file, directory, made);
    } catch (const OnefileError &) {
        made.takeBack();
        throw;
    }
}
