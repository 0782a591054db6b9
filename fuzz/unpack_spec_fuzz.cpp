// An unpack spec with its company, product and version texts, judged by the
// packer's review and expanded by the launcher's own code
// (fuzz/launcher_host) on a machine with fixed folders. Input: the spec,
// then up to three texts, separated by 0 bytes (UTF-8). Promises checked:
// a spec the review finds no error in expands in the launcher, without an
// abort or the spec error; and where it holds only build-time placeholders,
// the launcher's directory is the one the packer shows.
#include <string>
#include <vector>

#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/utf16.h"

namespace {

std::vector<std::string> fields(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && parts.size() == 4)
            return {};  // a text with a zero, which the configuration cannot hold
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    parts.resize(4);
    return parts;
}

bool onlyBuildTimePlaceholders(const std::string &spec)
{
    std::string upper;
    for (char c : spec)
        upper += (char)std::toupper((unsigned char)c);
    for (size_t open = upper.find('{'); open != std::string::npos; open = upper.find('{', open + 1)) {
        size_t close = upper.find('}', open);
        std::string name = upper.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        if (name != "COMPANY" && name != "PRODUCT" && name != "VERSION")
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = fields(data, size);
    if (parts.empty())
        return 0;
    std::u16string spec;
    std::u16string texts[3];
    std::optional<std::u16string> wide = utf8ToUtf16(parts[0]);
    if (!wide)
        return 0;
    spec = *wide;
    for (int i = 0; i < 3; i++) {
        std::optional<std::u16string> text = utf8ToUtf16(parts[i + 1]);
        if (!text || text->size() > 64)
            return 0;
        texts[i] = *text;
    }
    if (spec.size() > 2048)
        return 0;
    UnpackSpecReview review = reviewUnpackSpec(parts[0]);
    resetLauncherHost(u"");
    std::u16string expanded;
    bool whole = false;
    LauncherEnd end = launcherExpandSpec(spec, texts, expanded, whole);
    if (!review.errors.empty())
        return 0;
    require(end == LauncherEnd::returned && whole, "a spec the review finds no error in expands in the launcher");
    if (onlyBuildTimePlaceholders(parts[0])) {
        LauncherConfig config;
        config.unpackSpec = parts[0];
        config.companyName = parts[1];
        config.productName = parts[2];
        config.versionText = parts[3];
        std::string shown = expandBuildTimePlaceholders(parts[0], config);
        require(utf16ToUtf8(expanded) == shown,
                "the launcher unpacks where the packer shows: " + utf16ToUtf8(expanded) + " against " + shown);
    }
    return 0;
}
