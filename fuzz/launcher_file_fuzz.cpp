// A whole file given to `list`, `verify` and `extract` as a launcher.
// Promises checked: what the reader accepts has its payload inside the file
// and texts that are UTF-8; the listing for people holds no control
// character but its line ends; the listing's JSON is JSON and names every
// entry; a launcher verify finds sound is one list reads, with a launch
// target and only names the launcher unpacks, and extract writes exactly
// its entries with their sizes and checksums; the launcher's own reading of
// its configuration block (fuzz/launcher_host) takes exactly the blocks the
// reader takes without a problem, with the same texts.
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/config_block.h"
#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/image/pe_sections.h"
#include "packer/link/link_step.h"
#include "packer/host/onefile_error.h"
#include "packer/host/utf16.h"
#include "packer/readback/launcher_reader.h"
#include "packer/readback/list_command.h"
#include "packer/readback/extract_command.h"
#include "packer/readback/verify_command.h"

namespace fs = std::filesystem;

namespace {

bool isUtf8(const std::string &text)
{
    return utf8ToUtf16(text).has_value();
}

void checkOpened(const LauncherFile &file, size_t size)
{
    require(file.image.size() == size, "the image is the whole file");
    require(file.payloadOffset <= size && file.payloadBytes <= size - file.payloadOffset,
            "the payload lies inside the file");
    require(file.subsystem == "gui" || file.subsystem == "console" || file.subsystem == "other",
            "a known subsystem");
    require(file.config.fixedArguments.size() <= maxFixedArguments, "fixed arguments within the limit");
    const LauncherConfig &config = file.config;
    for (const std::string *text : {&config.unpackSpec, &config.companyName, &config.productName, &config.versionText})
        require(isUtf8(*text), "configuration texts are UTF-8");
    for (const std::string &argument : config.fixedArguments)
        require(isUtf8(argument), "fixed arguments are UTF-8");
}

void checkListing(const LauncherListing &listing)
{
    std::string text = formatListing(listing);
    for (char c : text)
        require((unsigned char)c >= 0x20 || c == '\n', "the listing for people holds no control character");
    require(text.find('\x7F') == std::string::npos, "the listing for people holds no DEL");
    nlohmann::json json = nlohmann::json::parse(listingJson(listing).dump(), nullptr, false);
    require(!json.is_discarded(), "the JSON listing parses");
    require(json["entries"].size() == listing.entries.size(), "the JSON listing names every entry");
    for (const ListedEntry &entry : listing.entries) {
        require(isUtf8(entry.name), "listed names are UTF-8");
        require(storedChecksumFits(entry.checksum, entry.actualChecksum) || !entry.problems.empty(),
                "listed contents that do not match their checksum are marked");
    }
}

// The launcher reads the block the reader found; it refuses it exactly when
// the reader finds a fault in it, and otherwise reads the same texts.
void checkBlockAlike(const std::string &image, const std::optional<LauncherFile> &opened, bool problems)
{
    std::optional<PeSection> config;
    try {
        config = findPeSection(image, configSectionName);
    } catch (const OnefileError &) {
        return;
    }
    if (!config || config->fileOffset >= image.size() ||
        image.compare(config->fileOffset, configBlockTagBytes, configBlockTag()) != 0)
        return;
    size_t available = std::min<uint64_t>(image.size() - config->fileOffset, configBlockBytes);
    std::vector<std::u16string> texts;
    bool sound = launcherConfigTexts((const unsigned char *)image.data() + config->fileOffset, available, texts);
    if (!opened)
        return;  // the payload's place, which the launcher checks elsewhere
    require(sound == !problems, "the launcher refuses its block exactly when the reader finds a fault in it");
    if (!sound)
        return;
    const LauncherConfig &read = opened->config;
    std::vector<std::string> expected = {read.unpackSpec, read.companyName, read.productName, read.versionText};
    expected.insert(expected.end(), read.fixedArguments.begin(), read.fixedArguments.end());
    require(texts.size() == expected.size(), "the launcher reads as many texts as the reader");
    for (size_t i = 0; i < texts.size(); i++)
        require(utf16ToUtf8(texts[i]) == expected[i], "the launcher reads the texts the reader reads");
}

std::string fileBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void checkExtraction(const fs::path &launcher, const LauncherListing &listing)
{
    fs::path directory = emptyScratchDirectory() / "x";
    ExtractSummary summary;
    try {
        summary = extractLauncher(launcher, directory);
    } catch (const OnefileError &error) {
        // A name Windows holds may still be too long for this file system.
        require(std::string(error.what()).rfind("cannot ", 0) == 0, std::string("extract failed: ") + error.what());
        return;
    }
    require(summary.written == listing.entries.size() && summary.inPlace == 0, "extract writes every entry once");
    for (const ListedEntry &entry : listing.entries) {
        std::string relative = entry.name;
        for (char &c : relative)
            if (c == '\\')
                c = '/';
        std::string bytes = fileBytes(directory / relative);
        require(bytes.size() == entry.size, "an extracted file has its entry's size");
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
        require(storedChecksumFits(entry.checksum, crc), "an extracted file has its entry's checksum");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &launcher = inputAsFile(data, size);
    std::optional<LauncherFile> opened;
    std::vector<std::string> blockProblems;
    try {
        opened = openLauncherFile(launcher, &blockProblems);
        checkOpened(*opened, size);
    } catch (const OnefileError &) {
    }
    checkBlockAlike(std::string((const char *)data, size), opened, !blockProblems.empty());
    std::optional<LauncherListing> listing;
    try {
        listing = readLauncher(launcher);
    } catch (const OnefileError &) {
    }
    if (listing) {
        require(opened.has_value() && blockProblems.empty(), "a launcher list reads is one the reader opens");
        checkListing(*listing);
    }
    std::vector<std::string> problems = verifyLauncher(launcher).problems;
    if (!problems.empty())
        return 0;
    require(listing.has_value(), "a launcher verify finds sound is one list reads");
    require(!listing->entries.empty(), "a sound launcher has a launch target");
    for (const ListedEntry &entry : listing->entries)
        require(entry.problems.empty(), "a sound launcher holds only entries the launcher unpacks");
    checkExtraction(launcher, *listing);
    return 0;
}
