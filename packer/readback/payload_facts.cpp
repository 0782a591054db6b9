#include "packer/readback/payload_facts.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "base/payload_format.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/readback/launcher_reader.h"

namespace fs = std::filesystem;

namespace {

void skipContents(EntryStreamReader &stream, uint64_t size)
{
    for (uint64_t left = size; left > 0;) {
        size_t piece = (size_t)std::min<uint64_t>(left, 1 << 20);
        stream.read(nullptr, piece);
        left -= piece;
    }
}

// Hands the entry stream of the payload file to `walk`. A file that cannot
// be read or is no payload is not walked; a damaged stream ends the walk
// quietly, keeping what `walk` had found by then.
template <class Walk>
void walkPayloadFile(const fs::path &payloadFile, Walk walk)
{
    std::error_code error;
    if (!fs::is_regular_file(payloadFile, error))
        return;
    std::ifstream in(payloadFile, std::ios::binary);
    std::string payload(std::istreambuf_iterator<char>(in), {});
    if (!in || payload.compare(0, payloadHeaderSize, (const char *)payloadHeader, payloadHeaderSize) != 0)
        return;
    try {
        EntryStreamReader stream = payloadEntryStream(payload);
        walk(stream);
    } catch (const OnefileError &) {
    }
}

}  // namespace

std::string payloadLaunchTargetName(const fs::path &payloadFile)
{
    std::string target;
    walkPayloadFile(payloadFile, [&](EntryStreamReader &stream) {
        std::u16string name;
        if (readEntryName(stream, name))
            target = utf16ToUtf8(name);
    });
    return target;
}

std::string launchTargetBaseName(const std::string &entryName)
{
    size_t slash = entryName.find_last_of("\\/");
    std::string base = slash == std::string::npos ? entryName : entryName.substr(slash + 1);
    if (base.size() > 4) {
        std::string extension = base.substr(base.size() - 4);
        for (char &c : extension)
            c = (char)std::tolower((unsigned char)c);
        if (extension == ".exe")
            base.resize(base.size() - 4);
    }
    return base;
}

PayloadTotals readablePayloadTotals(const fs::path &payloadFile)
{
    PayloadTotals totals;
    walkPayloadFile(payloadFile, [&](EntryStreamReader &stream) {
        for (std::u16string name; readEntryName(stream, name) && !name.empty();) {
            uint64_t size = stream.readNumber(8);
            stream.readNumber(4);
            skipContents(stream, size);
            totals.entries++;
            totals.contentBytes += size;
        }
    });
    return totals;
}
