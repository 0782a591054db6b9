// The shared rule for entry names, as the packer and the launcher both
// compile it, and the case folding it shares with the packer's collision
// check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "packer/host/utf16.h"
#include "paths/entry_name.h"

namespace {

struct NameCase {
    const char *name;  // UTF-8; "\\" is the separator
    EntryNameVerdict verdict;
};

// Every way out of the unpack directory, onto another name, a stream or a
// device, and names that look close to those but are plain files.
const NameCase nameCases[] = {
    {"app.exe", entryNameAcceptable},
    {"lib\\sub\\core.dll", entryNameAcceptable},
    {"a..b", entryNameAcceptable},
    {"...x", entryNameAcceptable},
    {".hidden", entryNameAcceptable},
    {" leading space", entryNameAcceptable},
    {"x .y", entryNameAcceptable},
    {"COM10", entryNameAcceptable},
    {"LPT", entryNameAcceptable},
    {"COM\xE2\x81\xB4", entryNameAcceptable},  // superscript four: no port
    {"CONIN", entryNameAcceptable},
    {"CONOUT", entryNameAcceptable},
    {"NULL.txt", entryNameAcceptable},
    {"CLOCK$", entryNameAcceptable},
    {"xcon", entryNameAcceptable},
    {"\xC3\xA4\\\xCF\x83.txt", entryNameAcceptable},
    {"\xF0\x9F\x98\x80.txt", entryNameAcceptable},  // a surrogate pair
    {"", entryNameEmpty},
    {"\\x", entryNameEmptyComponent},
    {"a\\\\b", entryNameEmptyComponent},
    {"dir\\", entryNameEmptyComponent},
    {"\\\\server\\share\\x", entryNameEmptyComponent},
    {"..\\..\\x", entryNameDotComponent},
    {"a\\..\\..\\x", entryNameDotComponent},
    {".\\x", entryNameDotComponent},
    {"a\\.", entryNameDotComponent},
    {"..", entryNameDotComponent},
    {"C:\\x", entryNameColon},
    {"C:x", entryNameColon},
    {"name:stream", entryNameColon},
    {"a\\b::$DATA", entryNameColon},
    {"a/b", entryNameForbiddenUnit},
    {"../x", entryNameForbiddenUnit},
    {"/etc/x", entryNameForbiddenUnit},
    {"tab\tname", entryNameForbiddenUnit},
    {"\x01", entryNameForbiddenUnit},
    {"x\x1F", entryNameForbiddenUnit},
    {"what?", entryNameForbiddenUnit},
    {"star*", entryNameForbiddenUnit},
    {"a<b", entryNameForbiddenUnit},
    {"a>b", entryNameForbiddenUnit},
    {"a|b", entryNameForbiddenUnit},
    {"q\"", entryNameForbiddenUnit},
    {"trailing.", entryNameTrailingDotOrSpace},
    {"trailing ", entryNameTrailingDotOrSpace},
    {"dir.\\x", entryNameTrailingDotOrSpace},
    {"...", entryNameTrailingDotOrSpace},
    {"CON", entryNameDeviceName},
    {"con", entryNameDeviceName},
    {"Prn.txt", entryNameDeviceName},
    {"aux.tar.gz", entryNameDeviceName},
    {"NUL.txt", entryNameDeviceName},
    {"NUL .txt", entryNameDeviceName},
    {"nul   .log", entryNameDeviceName},
    {"dir\\NUL", entryNameDeviceName},
    {"NUL\\x", entryNameDeviceName},
    {"COM0", entryNameDeviceName},
    {"com1", entryNameDeviceName},
    {"COM9.log", entryNameDeviceName},
    {"LPT0", entryNameDeviceName},
    {"lpt5.txt", entryNameDeviceName},
    {"COM\xC2\xB9", entryNameDeviceName},
    {"COM\xC2\xB2.txt", entryNameDeviceName},
    {"LPT\xC2\xB3", entryNameDeviceName},
    {"lpt\xC2\xB2", entryNameDeviceName},
    {"CONIN$", entryNameDeviceName},
    {"conout$.txt", entryNameDeviceName},
    {"CON\xC4\xB1N$", entryNameDeviceName},  // dotless i, whose upper case is I
};

std::u16string wide(const char *utf8) { return utf8ToUtf16(utf8).value(); }

}  // namespace

TEST(EntryName, TheRuleRefusesEveryNameThatLeavesTheDirectoryOrIsWrittenElsewhere)
{
    for (const NameCase &c : nameCases) {
        SCOPED_TRACE(c.name);
        std::u16string name = wide(c.name);
        EXPECT_EQ(entryNameVerdict(name.data(), name.size()), c.verdict);
    }
}

TEST(EntryName, ANameAsLongAsTheLaunchersBufferHoldsIsTheLongest)
{
    std::u16string component(maxComponentUnits, u'n');
    std::u16string name = component + u'\\' + component + u'\\' + component + u'\\' +
                          std::u16string(maxEntryNameUnits - 3 * (maxComponentUnits + 1), u'n');
    EXPECT_EQ(entryNameVerdict(name.data(), name.size()), entryNameAcceptable);
    name += u'n';
    EXPECT_EQ(entryNameVerdict(name.data(), name.size()), entryNameTooLong);
}

TEST(EntryName, AComponentHoldsAtMostWhatWindowsFileSystemsHold)
{
    std::u16string name = u"dir\\" + std::u16string(maxComponentUnits, u'\u00E4');
    EXPECT_EQ(entryNameVerdict(name.data(), name.size()), entryNameAcceptable);
    name += u'x';
    EXPECT_EQ(entryNameVerdict(name.data(), name.size()), entryNameLongComponent);
}

// The rule reads exactly the units it is given: a name inside a longer text
// is judged alone.
TEST(EntryName, OnlyTheGivenUnitsAreRead)
{
    std::u16string text = u"CON.txt";
    EXPECT_EQ(entryNameVerdict(text.data(), 2), entryNameAcceptable);
    EXPECT_EQ(entryNameVerdict(text.data(), 3), entryNameDeviceName);
    text = u"ab\\..";
    EXPECT_EQ(entryNameVerdict(text.data(), 2), entryNameAcceptable);
}

// The folding table is generated from Debian's Unicode data when the build is
// configured; here every unit is checked against that file read on its own.
TEST(EntryName, EveryUnitFoldsToItsSimpleUpperCase)
{
    std::ifstream data(ONEFILE_UNICODE_DATA);
    ASSERT_TRUE(data) << ONEFILE_UNICODE_DATA << " is missing";
    std::vector<uint16_t> upper(0x10000);
    for (unsigned unit = 0; unit < 0x10000; unit++)
        upper[unit] = (uint16_t)unit;
    int mapped = 0;
    for (std::string line; std::getline(data, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ';');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 13u) << line;
        unsigned long unit = std::stoul(fields[0], nullptr, 16);
        if (unit > 0xFFFF || fields[12].empty())
            continue;
        unsigned long mapping = std::stoul(fields[12], nullptr, 16);
        if (mapping <= 0xFFFF) {
            upper[unit] = (uint16_t)mapping;
            mapped++;
        }
    }
    EXPECT_GT(mapped, 1000);
    int wrong = 0;
    for (unsigned unit = 0; unit < 0x10000; unit++)
        if (foldNameUnit((uint16_t)unit) != upper[unit] && ++wrong < 10)
            ADD_FAILURE() << std::hex << "U+" << unit << " folds to U+" << foldNameUnit((uint16_t)unit)
                          << ", not U+" << upper[unit];
}

TEST(EntryName, FoldingIsUnitByUnitAsTheFileSystemCompares)
{
    struct {
        const char16_t *a, *b;
        bool alike;
    } pairs[] = {
        {u"readme.txt", u"README.TXT", true},
        {u"\u00E4.txt", u"\u00C4.txt", true},  // ä Ä
        {u"\u03C3", u"\u03A3", true},          // σ Σ
        {u"\u03C2", u"\u03A3", true},          // final ς Σ
        {u"\u00FF", u"\u0178", true},          // ÿ Ÿ
        {u"\u0444", u"\u0424", true},          // ф Ф
        {u"\u00DF", u"SS", false},             // ß has no simple upper case
        {u"\U00010428", u"\U00010400", false},  // Deseret: beyond one unit, NTFS keeps both
        {u"\u00E4", u"a\u0308", false},         // no normalisation
    };
    for (const auto &p : pairs) {
        std::u16string a = p.a, b = p.b;
        SCOPED_TRACE(utf16ToUtf8(a) + " / " + utf16ToUtf8(b));
        bool alike = a.size() == b.size();
        for (size_t i = 0; alike && i < a.size(); i++)
            alike = foldNameUnit((uint16_t)a[i]) == foldNameUnit((uint16_t)b[i]);
        EXPECT_EQ(alike, p.alike);
    }
}
