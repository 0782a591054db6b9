#include "packer/link/link_step.h"

#include <fstream>

#include "base/config_block.h"
#include "packer/payload/payload_digest.h"
#include "packer/image/icon_resource.h"
#include "packer/image/launcher_images.h"
#include "packer/host/onefile_error.h"
#include "packer/host/output_file.h"
#include "packer/image/pe_image_writer.h"
#include "packer/host/utf16.h"
#include "packer/host/host_file.h"

namespace fs = std::filesystem;

// Converts a text for storage with a zero terminator. A zero inside it would look like its end and
// shift every text after it in the config block, so it is refused; `what` names the text in the
// message.
static std::u16string wideConfigText(const std::string &text, const char *what)
{
    std::optional<std::u16string> wide = utf8ToUtf16(text);
    if (!wide)
        throw OnefileError(std::string(what) + " is not valid UTF-8");
    if (wide->find(u'\0') != std::u16string::npos)
        throw OnefileError(std::string(what) + " holds a zero character");
    return *wide;
}

// `value` as `bytes` little-endian bytes at `offset` of `block`.
static void putField(std::string &block, size_t offset, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        block[offset + i] = (char)((value >> (8 * i)) & 0xFF);
}

std::string linkedConfigBlock(const LauncherConfig &config, uint64_t payloadBytes, const std::string &digest,
                              const PayloadTotals &totals)
{
    std::u16string texts;
    for (auto [text, what] : {std::pair{&config.unpackSpec, "the unpack spec"},
                              std::pair{&config.companyName, "the company name"},
                              std::pair{&config.productName, "the product name"},
                              std::pair{&config.versionText, "the version text"}})
        texts += wideConfigText(*text, what) + u'\0';
    if (config.fixedArguments.size() > maxFixedArguments)
        throw OnefileError(std::to_string(config.fixedArguments.size()) + " fixed arguments; a launcher holds at most " +
                           std::to_string((int)maxFixedArguments));
    for (const std::string &argument : config.fixedArguments)
        texts += wideConfigText(argument, "a fixed argument (--arg)") + u'\0';
    if (texts.size() > configTextUnits)
        throw OnefileError("the unpack spec, company, product, version and fixed arguments take " +
                           std::to_string(texts.size()) + " UTF-16 units with their terminators; a launcher holds at most " +
                           std::to_string((int)configTextUnits));
    uint32_t flags = (config.removeAfterExit ? configRemoveAfterExit : 0) |
                     (config.progressWindow ? configProgressWindow : 0) | (config.quickCheck ? configQuickCheck : 0) |
                     (config.removeOlderVersions ? configRemoveOlderVersions : 0);
    if (totals.entries > UINT32_MAX)
        throw OnefileError("the payload holds " + std::to_string(totals.entries) +
                           " entries; a launcher holds at most " + std::to_string(UINT32_MAX));
    std::string block(configTextsOffset + 2 * texts.size(), '\0');
    block.replace(configBlockTagOffset, configBlockTagBytes, configBlockTag());
    putField(block, configPayloadLengthOffset, payloadBytes, configPayloadLengthBytes);
    putField(block, configFlagsOffset, flags, configFlagsBytes);
    putField(block, configFixedArgumentCountOffset, config.fixedArguments.size(), configFixedArgumentCountBytes);
    // Every launcher records what it wrote; the digest says of which payload.
    digest.copy(&block[configPayloadDigestOffset], configPayloadDigestBytes);
    putField(block, configContentBytesOffset, totals.contentBytes, configContentBytesBytes);
    putField(block, configEntryCountOffset, totals.entries, configEntryCountBytes);
    putField(block, configInterruptGraceOffset, config.interruptGraceMs, configInterruptGraceBytes);
    bool defaultSpec = config.removeOlderVersions || config.keepsOlderVersions;
    if (defaultSpec || config.removeAfterExit) {
        std::string identity = config.applicationIdentity;
        identity.resize(configApplicationIdentityBytes, '\0');
        block.replace(configApplicationIdentityOffset, configApplicationIdentityBytes, identity);
    }
    if (defaultSpec)
        putField(block, configVersionOrderOffset, config.versionOrder, configVersionOrderBytes);
    for (size_t i = 0; i < texts.size(); i++)
        putField(block, configTextsOffset + 2 * i, texts[i], 2);
    return block;
}

// Checks the inputs early so that the message names the actual problem. Directories are tested
// first, since the regular-file test would report them as not found. The error-code overloads turn
// a failed query into false instead of a filesystem exception.
static void checkInputs(const LinkRequest &request)
{
    std::error_code error;
    if (fs::is_directory(request.payloadFile, error))
        throw OnefileError("the payload file " + pathText(request.payloadFile) + " is a directory");
    if (!fs::is_regular_file(request.payloadFile, error))
        throw OnefileError("payload file not found: " + pathText(request.payloadFile));
    // Opening the file is the test for read permission; the temporary stream closes at once.
    if (!std::ifstream(request.payloadFile, std::ios::binary))
        throw OnefileError("cannot read payload file: " + pathText(request.payloadFile));
    if (request.icon && fs::is_directory(*request.icon, error))
        throw OnefileError("the icon file " + pathText(*request.icon) + " is a directory");
    if (request.icon && !fs::is_regular_file(*request.icon, error))
        throw OnefileError("icon file not found: " + pathText(*request.icon));
}

ResourceContents linkedResources(const LauncherConfig &config, const LinkedTexts &texts,
                                 const std::optional<IconSet> &icon)
{
    ResourceContents resources;
    resources.manifest = std::string(launcherManifest());
    VersionTexts &version = resources.version;
    version.companyName = wideConfigText(config.companyName, "the company name");
    version.productName = wideConfigText(config.productName, "the product name");
    version.versionText = wideConfigText(config.versionText, "the version text");
    version.fileDescription = wideConfigText(texts.fileDescription, "the description");
    version.legalCopyright = wideConfigText(texts.legalCopyright, "the copyright text");
    // Both names come from the output path: "dist/app.exe" gives the original file name "app.exe"
    // and the internal name "app".
    version.originalFilename = wideConfigText(pathText(texts.fileName.filename()), "the output's name");
    version.internalName = wideConfigText(pathText(texts.fileName.stem()), "the output's name");
    resources.icon = icon;
    return resources;
}

void linkLauncher(const LinkRequest &request)
{
    checkInputs(request);
    ImageContents contents;
    LinkedTexts texts{request.fileDescription, request.legalCopyright, request.output};
    contents.resources = linkedResources(request.config, texts,
                                         request.icon ? std::optional<IconSet>(readIconFile(*request.icon))
                                                      : request.iconImages);
    contents.configBlock =
        linkedConfigBlock(request.config, fs::file_size(request.payloadFile),
                          payloadDigest(request.payloadFile), request.payloadTotals);
    contents.payloadFile = request.payloadFile;
    contents.shownAs = request.output;
    // Everything that can be refused in the configuration has been handled by now. An exception
    // while writing skips commit, so the two calls must stay in this order.
    PendingOutput output(request.output);
    writeLauncherImage(launcherImage(request.console), contents, output.temporaryPath());
    output.commit();
}
