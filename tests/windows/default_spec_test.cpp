// The launcher's own judgement of whether its spec is the default one for
// the application and version its block names, the one condition besides
// the flag under which a start removes older versions.
#include "paths/default_spec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Identity bytes whose first four give the KEY 2b337e99.
const unsigned char identity[configApplicationIdentityBytes] = {0x2b, 0x33, 0x7e, 0x99, 1, 2, 3, 4,
                                                                5,    6,    7,    8,    9, 10, 11, 12};
const uint64_t order15 = 0x0001000500000000ull;  // 1.5

// A block as the packer lays it out, with these texts and fields.
const LauncherConfigBlock &blockOf(const std::wstring &spec, const std::wstring &version, uint64_t order,
                                   const unsigned char *identityBytes = identity)
{
    static LauncherConfigBlock block;
    memset(&block, 0, sizeof block);
    memcpy(block.tag, ONEFILE_CONFIG_BLOCK_TAG, sizeof ONEFILE_CONFIG_BLOCK_TAG - 1);
    block.flags = configRemoveOlderVersions;
    memcpy(block.applicationIdentity, identityBytes, configApplicationIdentityBytes);
    block.versionOrder = order;
    std::wstring texts = spec + L'\0' + L"Co" + L'\0' + L"Prod" + L'\0' + version + L'\0';
    memcpy(block.texts, texts.data(), texts.size() * sizeof(wchar_t));
    return block;
}

}  // namespace

TEST(DefaultSpec, OnlyTheDefaultFormForTheBlocksIdentityAndVersionIsTaken)
{
    const unsigned char zeros[configApplicationIdentityBytes] = {0};
    struct Case {
        const wchar_t *what, *spec, *version;
        uint64_t order;
        const unsigned char *identity;
        bool taken;
    } cases[] = {
        {L"the default spec", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, true},
        {L"without a company", L"{CACHE_DIR}\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, true},
        {L"the key alone, where no name is left", L"{CACHE_DIR}\\Co\\Prod\\2b337e99\\1.5", L"1.5", order15, identity,
         true},
        {L"names as the packer makes them safe", L"{CACHE_DIR}\\Co_ Inc\\CON_\\n\u00e4me.x-2b337e99\\01.5",
         L"01.5", order15, identity, true},
        {L"version 2, four numbers missing three", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\2", L"2",
         0x0002000000000000ull, identity, true},
        {L"version 0, order 0", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\0", L"0", 0, identity, true},
        {L"the highest order", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\65535.65535.65535.65535",
         L"65535.65535.65535.65535", ~0ull, identity, true},
        // What a start would remove beside if it took the spec.
        {L"an order the text does not give", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", ~0ull, identity,
         false},
        {L"the numbers' significance reversed", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5",
         0x0000000000050001ull, identity, false},
        {L"a version text that is no version", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5b", L"1.5b", 0, identity,
         false},
        {L"the KEY of another identity", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e98\\1.5", L"1.5", order15, identity,
         false},
        {L"the KEY in upper case", L"{CACHE_DIR}\\Co\\Prod\\App-2B337E99\\1.5", L"1.5", order15, identity, false},
        {L"the KEY without its dash", L"{CACHE_DIR}\\Co\\Prod\\App2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"a dash and no name", L"{CACHE_DIR}\\Co\\Prod\\-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"an identity of zeros", L"{CACHE_DIR}\\Co\\Prod\\App-00000000\\1.5", L"1.5", order15, zeros, false},
        {L"another version's directory", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\2.0", L"1.5", order15, identity,
         false},
        {L"cut to the application's folder", L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99", L"1.5", order15, identity,
         false},
        {L"cut to the product's folder", L"{CACHE_DIR}\\Co\\Prod", L"1.5", order15, identity, false},
        {L"cut to the cache folder", L"{CACHE_DIR}", L"1.5", order15, identity, false},
        {L"the cache folder and a backslash", L"{CACHE_DIR}\\", L"1.5", order15, identity, false},
        {L"a level more", L"{CACHE_DIR}\\x\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"a level that climbs", L"{CACHE_DIR}\\..\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"an empty level", L"{CACHE_DIR}\\Co\\\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"a level ending in a dot", L"{CACHE_DIR}\\Co.\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"a placeholder in a level", L"{CACHE_DIR}\\{PID}\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity,
         false},
        {L"a drive in a level", L"{CACHE_DIR}\\C:\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"another folder", L"{TEMP}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
        {L"the cache folder in lower case", L"{cache_dir}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity,
         false},
        {L"a full path", L"C:\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15, identity, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::wstring(c.what) + L": " + c.spec);
        const LauncherConfigBlock &block = blockOf(c.spec, c.version, c.order, c.identity);
        EXPECT_EQ(specIsDefaultFor(block, configTextAt(block, configUnpackSpec)), c.taken);
    }
}

// A block from a damaged image: the version text does not end inside it.
TEST(DefaultSpec, ABlockWhoseTextsDoNotEndIsNeverTaken)
{
    static LauncherConfigBlock block;
    memcpy(&block, &blockOf(L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5", L"1.5", order15), sizeof block);
    EXPECT_TRUE(specIsDefaultFor(block, block.texts));
    for (size_t at = 0; at < configTextUnits; at++)
        if (block.texts[at] == 0)
            block.texts[at] = L'1';
    EXPECT_FALSE(specIsDefaultFor(block, L"{CACHE_DIR}\\Co\\Prod\\App-2b337e99\\1.5"));
    EXPECT_FALSE(specIsDefaultFor(block, nullptr));
}
