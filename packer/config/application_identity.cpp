#include "packer/config/application_identity.h"

#include <cstdint>

#include "packer/config/default_config.h"
#include "packer/host/utf16.h"
#include "packer/payload/payload_digest.h"
#include "paths/entry_name.h"
#include "paths/version_order.h"

namespace {

void putLength(std::string &out, size_t length)
{
    // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; i++)
        out += (char)((length >> (8 * i)) & 0xFF);
}

// Each text with its length first, so that no two lists of texts encode
// alike.
void putText(std::string &out, const std::string &text)
{
    putLength(out, text.size());
    out += text;
}

std::string foldedFileName(const std::string &name)
{
    std::optional<std::u16string> wide = utf8ToUtf16(name);
    if (!wide)
        return name;
    for (char16_t &unit : *wide)
        unit = (char16_t)foldNameUnit((uint16_t)unit);
    return utf16ToUtf8(*wide);
}

std::string withoutExe(const std::string &name)
{
    // A name that is just ".exe" stays whole, so cutting never leaves an empty text.
    if (name.size() > 4) {
        std::string end = name.substr(name.size() - 4);
        for (char &c : end)
            c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (end == ".exe")
            return name.substr(0, name.size() - 4);
    }
    return name;
}

}  // namespace

std::string applicationIdentity(const std::string &companyName, const std::string &productName,
                                const ApplicationParts &parts, ApplicationKind kind)
{
    std::string encoded = "onefile-application:1";
    putText(encoded, companyName);
    putText(encoded, productName);
    putText(encoded, foldedFileName(parts.launcherFileName));
    putText(encoded, foldedFileName(parts.launchEntry));
    putLength(encoded, parts.fixedArguments.size());
    for (const std::string &argument : parts.fixedArguments)
        putText(encoded, argument);
    if (kind == ApplicationKind::keepsOlderVersions)
        encoded += "keeps-older-versions";
    else if (kind == ApplicationKind::removedAfterExit)
        encoded += "removed-after-exit";
    return payloadDigestOf(encoded);
}

uint64_t versionOrder(const std::string &versionText)
{
    // Each byte as a unit: one of a multi-byte character is no digit.
    std::u16string units(versionText.begin(), versionText.end());
    uint64_t order = 0;
    if (!versionTextOrder((const EntryNameUnit *)units.data(), units.size(), &order))
        return 0;
    return order;
}

std::string applicationFolderName(const std::string &launcherFileName, const std::string &identity)
{
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (size_t i = 0; i < 4 && i < identity.size(); i++) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes.
        key += hex[(unsigned char)identity[i] >> 4];
        key += hex[(unsigned char)identity[i] & 15];
    }
    // The extension goes first, so it takes up none of the component's length limit.
    std::string name = defaultPathComponent(withoutExe(launcherFileName));
    return name.empty() ? key : name + "-" + key;
}
