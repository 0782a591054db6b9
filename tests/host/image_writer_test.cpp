// What the image writer writes, read back by other readers: binutils for the
// headers and sections, icoutils for the version information and the icon,
// our own sum for the PE checksum; and what it does with odd or damaged
// inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "packer/image/launcher_images.h"
#include "packer/host/onefile_error.h"
#include "packer/image/pe_image_writer.h"
#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

// A real Windows program with an icon of its own, from Wine's package; the icon test asserts that
// it is installed.
const fs::path wineNotepad = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe";

// Appends the lowest byte first, for building the expected bytes and the icon files: le(out, 40,
// 4) adds 28 00 00 00.
void le(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// Goes from the highest byte down, so that 02 01 gives 1, then 1 * 256 + 2 = 258. at() throws when
// the field runs past the end, so a file cut short fails the test instead of reading stray memory.
uint64_t readLe(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | (unsigned char)bytes.at(at + i);
    return value;
}

// Meant for ASCII, where a UTF-16 unit is the character followed by a zero byte: "AB" is 41 00 42
// 00.
std::string utf16le(const std::string &ascii)
{
    std::string out;
    for (char c : ascii)
        le(out, (unsigned char)c, 2);
    return out;
}

// A 32-bit DIB of size x size pixels, as an icon image holds one.
std::string iconDib(uint32_t size, uint32_t pixel)
{
    // The header is 40 bytes: its own size, width and height, then one plane, 32 bits per pixel
    // and 24 bytes left zero. With size 1 the image takes 40 + 4 + 4 = 48 bytes, with size 2 it
    // takes 40 + 16 + 8 = 64.
    std::string dib;
    for (uint32_t v : {40u, size, 2 * size})  // the height counts the AND mask
        le(dib, v, 4);
    le(dib, 1, 2);
    le(dib, 32, 2);
    dib += std::string(24, '\0');
    for (uint32_t i = 0; i < size * size; i++)
        le(dib, pixel, 4);
    // One bit per pixel with rows padded to four bytes, so a row takes four bytes for sizes up to
    // 32.
    dib += std::string(4 * size, '\0');  // AND mask rows, 4-byte aligned
    return dib;
}

// An .ico file laid out as wrestool writes one back: the directory, then
// the images in order.
std::string twoImageIcon()
{
    // Sides of 1 and 2 pixels and different colors, so that images that were swapped or mixed up
    // would show in a comparison.
    std::string images[] = {iconDib(1, 0xFF3366CC), iconDib(2, 0xFF112233)};
    std::string icon;
    // The file's header: a reserved zero, type 1 for an icon, and the number of images.
    le(icon, 0, 2);
    le(icon, 1, 2);
    le(icon, 2, 2);
    // Images start after the 6-byte header and two 16-byte entries: the first at 38, the second at
    // 38 + 48 = 86, and the file ends at 150.
    size_t offset = 6 + 2 * 16;
    for (int i = 0; i < 2; i++) {
        // Width and height of the image, then the color count and a reserved byte as one zero
        // word, the planes, the bits per pixel, the size and the offset.
        le(icon, i + 1, 1);
        le(icon, i + 1, 1);
        le(icon, 0, 2);
        le(icon, 1, 2);
        le(icon, 32, 2);
        le(icon, images[i].size(), 4);
        le(icon, offset, 4);
        offset += images[i].size();
    }
    return icon + images[0] + images[1];
}

// The PE checksum, summed here apart from the packer's code.
uint32_t recomputedChecksum(const std::string &image)
{
    // The checksum field lies 64 bytes into the optional header, which starts 24 bytes after the
    // PE signature's offset.
    size_t field = readLe(image, 0x3C, 4) + 24 + 64;
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < image.size() + 1; i += 2) {
        // The field cannot count toward its own value, so its two 16-bit words are left out.
        if (i == field || i == field + 2)
            continue;
        // In a file of odd length the last byte is the low half of a word whose high half is zero.
        uint64_t word = (unsigned char)image[i] | (i + 1 < image.size() ? (unsigned char)image[i + 1] << 8 : 0);
        sum += word;
        // Carries are added back in at the bottom: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2. This
        // keeps the sum within 16 bits, and the file's length is added to it at the end.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + image.size());
}

// objdump -p "Name\t\tvalue" -> value.
std::string headerField(const std::string &dump, const std::string &name)
{
    std::istringstream lines(dump);
    std::string line;
    // The tab after the name keeps a longer field name with the same start from matching. A field
    // that is missing gives an empty string, on which the callers' number conversion throws.
    while (std::getline(lines, line))
        if (line.rfind(name + "\t", 0) == 0)
            return line.substr(line.find_last_of('\t') + 1);
    return "";
}

// One section as objdump lists it; vma includes the image base, which the tests subtract to get an
// RVA.
struct Section {
    std::string name;
    uint64_t size, vma, fileOffset;
};

std::vector<Section> sections(const fs::path &exe)
{
    std::istringstream lines(runHost({"x86_64-w64-mingw32-objdump", "-h", exe.string()}).output);
    std::vector<Section> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name, size, vma, lma, offset;
        // Just the lines that start with a decimal index describe a section; the headings and the
        // line of flags below each section are passed over. The numbers in these lines are hex
        // without a prefix.
        if (!(fields >> index >> name >> size >> vma >> lma >> offset) || index.find_first_not_of("0123456789") != std::string::npos)
            continue;
        out.push_back({name, std::stoull(size, nullptr, 16), std::stoull(vma, nullptr, 16), std::stoull(offset, nullptr, 16)});
    }
    return out;
}

std::string versionResource(const fs::path &exe)
{
    // Resource type 16 is the version information; --raw has wrestool write its bytes unchanged to
    // standard output. runHost mixes in standard error, so a message from wrestool would end up in
    // the bytes as well.
    HostResult r = runHost({"wrestool", "-x", "--raw", "--type=16", exe.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// The value that follows a key in the version information: after the key's
// terminator and the padding, the text up to its own terminator.
std::string versionValue(const std::string &resource, const std::string &key)
{
    // With its terminator in the search text, a key does not match where it is just the start of a
    // longer one.
    size_t at = resource.find(utf16le(key) + std::string(2, '\0'));
    if (at == std::string::npos)
        return "<no " + key + ">";
    at += 2 * key.size() + 2;
    // Values start on a 4-byte boundary, counted from the start of the resource. Stopping at the
    // boundary matters for an empty value: its own terminator is zero too and must not be skipped,
    // or the text after it would be taken for the value.
    while (at + 1 < resource.size() && resource[at] == 0 && resource[at + 1] == 0 && at % 4 != 0)
        at += 2;
    std::string value;
    // A unit with a high byte is shown as "?", so a character beyond Latin-1 makes a comparison
    // fail visibly.
    for (; at + 1 < resource.size() && (resource[at] || resource[at + 1]); at += 2)
        value += resource[at + 1] ? '?' : resource[at];
    return value;
}

// The first icon group of `exe` as the .ico file that wrestool makes of it,
// up to the end of its last image (wrestool writes as many bytes again as
// the group resource has after that, whatever lies in memory there).
std::string groupIcon(const fs::path &exe, const fs::path &out)
{
    HostResult r = runHost({"wrestool", "-x", "--type=14", "-o", out.string(), exe.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string icon = readFile(out);
    size_t end = 0;
    // An entry holds the image's size at byte 8 and its offset at byte 12; the largest sum of the
    // two is where the images end. For twoImageIcon that is max(38 + 48, 86 + 64) = 150. A file
    // too short for the 6-byte header gives an empty result.
    for (size_t i = 0; icon.size() >= 6 && i < readLe(icon, 4, 2); i++)
        end = std::max<size_t>(end, readLe(icon, 6 + 16 * i + 12, 4) + readLe(icon, 6 + 16 * i + 8, 4));
    EXPECT_LE(end, icon.size());
    return icon.substr(0, end);
}


// The layout of a written launcher, read from its bytes by this test's own
// reader: Wine's loader takes files that Windows' refuses, so the rules the
// loader and a signer rely on are checked here.
struct RawSection {
    // An RVA counts from the image base, a raw offset from the start of the file. The virtual size
    // is what the section takes in memory, the raw size what it takes in the file.
    std::string name;
    uint64_t virtualSize, rva, rawSize, rawOffset;
};

// A certificate size of zero marks a launcher that is not signed.
struct Layout {
    uint64_t fileAlignment, sectionAlignment, sizeOfHeaders, sizeOfImage;
    uint64_t resourceRva, resourceSize, certificateOffset, certificateSize;
    std::vector<RawSection> sections;
};

Layout layoutOf(const std::string &image)
{
    Layout layout;
    // The DOS header holds the offset of the PE signature at 0x3C; 4 bytes of signature and 20 of
    // file header lead to the optional header.
    size_t pe = readLe(image, 0x3C, 4), optional = pe + 24;
    layout.sectionAlignment = readLe(image, optional + 32, 4);
    layout.fileAlignment = readLe(image, optional + 36, 4);
    layout.sizeOfImage = readLe(image, optional + 56, 4);
    layout.sizeOfHeaders = readLe(image, optional + 60, 4);
    // In a 64-bit image the data directories start 112 bytes into the optional header, eight bytes
    // each, an address and then a size. Number 2 is the resources, number 4 the certificate table.
    layout.resourceRva = readLe(image, optional + 112 + 8 * 2, 4);
    layout.resourceSize = readLe(image, optional + 112 + 8 * 2 + 4, 4);
    layout.certificateOffset = readLe(image, optional + 112 + 8 * 4, 4);  // a file offset, not an address
    layout.certificateSize = readLe(image, optional + 112 + 8 * 4 + 4, 4);
    // The section table follows the optional header, whose length the file header gives, so it is
    // read instead of assumed. A section header takes 40 bytes.
    size_t table = optional + readLe(image, pe + 20, 2);
    for (size_t i = 0; i < readLe(image, pe + 6, 2); i++) {
        size_t header = table + 40 * i;
        std::string name = image.substr(header, 8);
        // A name of eight characters, such as ".payload", fills its field without a zero; find()
        // then gives npos and the whole field is taken.
        layout.sections.push_back({name.substr(0, name.find('\0')), readLe(image, header + 8, 4),
                                   readLe(image, header + 12, 4), readLe(image, header + 16, 4),
                                   readLe(image, header + 20, 4)});
    }
    return layout;
}

// Rounds up to a multiple, leaving a multiple as it is: with 512, 513 becomes 1024 and 512 stays.
// The alignment must not be zero.
uint64_t alignedUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Every resource data entry below the directory at `directory` (an offset
// into the section `rsrc`), as offsets of the entries themselves.
void dataEntries(const std::string &rsrc, size_t directory, int depth, std::vector<size_t> &found)
{
    // Keeps a directory that points back to itself from recursing without end. The assertion needs
    // a function that returns void, which is why the entries are gathered in a parameter; it
    // leaves just this call.
    ASSERT_LT(depth, 3) << "a resource directory deeper than type, name and language";
    // Entries with names and entries with numbers are counted apart but stand in one row after the
    // 16-byte directory header.
    size_t count = readLe(rsrc, directory + 12, 2) + readLe(rsrc, directory + 14, 2);
    for (size_t i = 0; i < count; i++) {
        uint64_t target = readLe(rsrc, directory + 16 + 8 * i + 4, 4);
        // The top bit marks a subdirectory and the other 31 bits are its offset; without it the
        // target is a data entry.
        if (target & 0x80000000u)
            dataEntries(rsrc, target & 0x7FFFFFFFu, depth + 1, found);
        else
            found.push_back(target);
    }
}

// `payloadBytes` of payload that pass `link`: the probe as the launch target
// and noise, which grows the payload byte for byte; its length is found by
// steps, since zstd frames the noise with a few bytes of its own.
std::string payloadOfSize(size_t payloadBytes)
{
    const std::string probe = readFile(probeExe());
    // A first guess; the first round already corrects it by the full difference, since noise does
    // not compress.
    size_t noise = payloadBytes / 2;
    for (int step = 0; step < 40; step++) {
        std::string payload = makePayload(entryBytes("app.exe", probe) + entryBytes("pad.bin", noiseBytes(noise, 5)) +
                                          endMarker());
        if (payload.size() == payloadBytes)
            return payload;
        // Signed, as the payload can be too long as well as too short: one that lacks 700 bytes
        // gets 700 more bytes of noise.
        long long off = (long long)payloadBytes - (long long)payload.size();
        if (step >= 5)  // then byte by byte, past any jump of the framing
            off = off > 0 ? 1 : -1;
        noise = (size_t)std::max<long long>(0, (long long)noise + off);
    }
    ADD_FAILURE() << "no payload of " << payloadBytes << " bytes";
    return "";
}

}  // namespace

// objdump gives the header fields, and the test compares them with what it works out from the file
// itself, once for a GUI and once for a console launcher. Checksum and image size depend on the
// payload and resources that were put in, so values left over from the prebuilt image would fail
// here.
TEST(ImageWriter, TheHeadersAreACarefulLinkersWithTheChecksumAndImageSizeOfTheWholeFile)
{
    fs::path dir = scratchDirectory("image-headers");
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "gui");
        std::vector<std::string> options = {"--company", "Example Corp"};
        if (console)
            options.push_back("--console");
        std::string payload = makePayload(entryBytes("app.exe", programHeaders(std::string(100000, 'x'))) + endMarker());
        fs::path exe = linkLauncher(dir, payload, options, console ? "console.exe" : "gui.exe");
        std::string dump = runHost({"x86_64-w64-mingw32-objdump", "-p", exe.string()}).output;
        for (const char *flag : {"copy to swap file if on removable media", "copy to swap file if on network media",
                                 "HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"})
            EXPECT_NE(dump.find(flag), std::string::npos) << flag;
        EXPECT_NE(dump.find(console ? "(Windows CUI)" : "(Windows GUI)"), std::string::npos);

        std::string image = readFile(exe);
        EXPECT_EQ(std::stoul(headerField(dump, "CheckSum"), nullptr, 16), recomputedChecksum(image));

        std::vector<Section> all = sections(exe);
        // An assertion, because the last three sections are picked by position below.
        ASSERT_GE(all.size(), 3u);
        uint64_t imageBase = std::stoull(headerField(dump, "ImageBase"), nullptr, 16);
        const Section &last = all.back();
        EXPECT_EQ(last.name, ".rsrc");
        // The image ends at the page boundary after its last section: an end at 0x5123 gives
        // 0x6000.
        EXPECT_EQ(std::stoull(headerField(dump, "SizeOfImage"), nullptr, 16),
                  (last.vma - imageBase + last.size + 4095) / 4096 * 4096);
        std::string resourceEntry = "Entry 2 " + std::string(16 - std::to_string(0).size(), '0');
        char expected[64];
        // The text is put together in objdump's own layout, 16 hex digits for the address and 8
        // for the size, so one search checks that the resource directory entry covers exactly the
        // .rsrc section.
        std::snprintf(expected, sizeof expected, "Entry 2 %016llx %08llx Resource Directory",
                      (unsigned long long)(last.vma - imageBase), (unsigned long long)last.size);
        EXPECT_NE(dump.find(expected), std::string::npos) << expected;
        // The payload, whole, on a page; its section right before the resources.
        const Section &payloadSection = all[all.size() - 2];
        EXPECT_EQ(payloadSection.name, ".payload");
        EXPECT_EQ(payloadSection.fileOffset % 4096, 0u);
        // Exactly the payload's length, without the padding that follows it in the file, and then
        // the same bytes.
        EXPECT_EQ(payloadSection.size, payload.size());
        EXPECT_EQ(image.compare(payloadSection.fileOffset, payload.size(), payload), 0);
        EXPECT_EQ(all[all.size() - 3].name, ".config");
        for (const Section &s : all)
            EXPECT_LE(s.fileOffset, image.size()) << s.name;
    }
}

// Each launcher the writer makes, GUI or console, with an icon or without,
// with a payload that ends on the file alignment or off it: sections on the
// file alignment and next to each other in memory, the file ending where the
// last section's bytes end (or, once signed, where the certificate table
// that the signer appends there ends), and every resource's data on the
// 8-byte boundary the writer promises.
TEST(ImageWriter, EveryLauncherItWritesKeepsTheAlignmentsTheLoaderAndASignerRelyOn)
{
    fs::path dir = scratchDirectory("image-layout");
    writeFile(dir / "app.ico", twoImageIcon());
    // This launcher serves to learn the file alignment, from which the sizes of the real payloads
    // follow.
    fs::path first = linkLauncher(dir, payloadOfSize(600000), {}, "first.exe");
    const uint64_t alignment = layoutOf(readFile(first)).fileAlignment;
    ASSERT_GE(alignment, 512u);
    // With an alignment of 512 these are 600064 bytes, which need no padding, and 600065, which
    // need 511 bytes of it: the two ends where an error in rounding would show.
    std::string onAlignment = payloadOfSize(alignedUp(600000, alignment));
    std::string offAlignment = payloadOfSize(alignedUp(600000, alignment) + 1);

    struct Case {
        std::string what;
        fs::path exe;
    };
    std::vector<Case> cases;
    int n = 0;
    // Eight launchers, l0.exe to l7.exe. The innermost loop is the payload, so case 0 is GUI, no
    // icon, payload on the alignment, and case 3 is GUI, icon, payload off it.
    for (bool console : {false, true})
        for (bool icon : {false, true})
            for (const std::string *payload : {&onAlignment, &offAlignment}) {
                std::vector<std::string> options;
                if (console)
                    options.push_back("--console");
                if (icon)
                    options.insert(options.end(), {"--icon", (dir / "app.ico").string()});
                std::string what = std::string(console ? "console" : "gui") + (icon ? ", an icon" : ", no icon") +
                                   (payload == &onAlignment ? ", payload on" : ", payload off") + " the alignment";
                cases.push_back({what, linkLauncher(dir, *payload, options, "l" + std::to_string(n++) + ".exe")});
            }
    // A throwaway certificate that signs itself; the test looks at where the signature is placed,
    // not at whether it is trusted.
    HostResult cert = runHost({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=onefile test signer", "-keyout", (dir / "key.pem").string(), "-out",
                               (dir / "cert.pem").string()});
    ASSERT_EQ(cert.status, 0) << cert.output;
    // One launcher with the payload on the alignment and one with it off are signed, and the
    // signed copies join the list to go through the same checks.
    for (size_t original : {(size_t)0, (size_t)3}) {
        fs::path signedExe = dir / ("signed-" + cases[original].exe.filename().string());
        HostResult signing = runHost({"osslsigncode", "sign", "-certs", (dir / "cert.pem").string(), "-key",
                                      (dir / "key.pem").string(), "-in", cases[original].exe.string(), "-out",
                                      signedExe.string()});
        ASSERT_EQ(signing.status, 0) << signing.output;
        cases.push_back({cases[original].what + ", signed", signedExe});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = readFile(c.exe);
        Layout layout = layoutOf(image);
        EXPECT_EQ(layout.fileAlignment, alignment);
        EXPECT_EQ(layout.sizeOfHeaders % alignment, 0u);
        ASSERT_GE(layout.sections.size(), 3u);
        // rawEnd is where the file bytes seen so far end, starting after the headers. nextRva is
        // where the next section has to start in memory; zero means that there was no section
        // before.
        uint64_t rawEnd = layout.sizeOfHeaders, nextRva = 0;
        for (const RawSection &s : layout.sections) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.rawOffset % alignment, 0u);
            EXPECT_EQ(s.rawSize % alignment, 0u);
            EXPECT_LE(s.rawSize, alignedUp(s.virtualSize, alignment)) << "more file bytes than the section maps";
            // A section without file bytes takes no place in the file, so its offset says nothing
            // about the order and rawEnd stays.
            if (s.rawSize > 0) {
                EXPECT_GE(s.rawOffset, rawEnd) << "overlaps what comes before it in the file";
                rawEnd = s.rawOffset + s.rawSize;
            }
            if (nextRva != 0) {
                EXPECT_EQ(s.rva, nextRva) << "not right after the section before it in memory";
            }
            EXPECT_EQ(s.rva % layout.sectionAlignment, 0u);
            nextRva = alignedUp(s.rva + s.virtualSize, layout.sectionAlignment);
        }
        // After the loop nextRva is the aligned end of the last section, which is what the header
        // must give as the size of the image.
        EXPECT_EQ(layout.sizeOfImage, nextRva);
        if (layout.certificateSize == 0) {
            EXPECT_EQ(image.size(), rawEnd) << "the file does not end where its last section does";
        } else {
            // The signer pads the file to eight bytes and appends its table, which must then reach
            // to the very end.
            EXPECT_EQ(layout.certificateOffset, alignedUp(rawEnd, 8));
            EXPECT_EQ(image.size(), layout.certificateOffset + layout.certificateSize);
        }

        const RawSection &rsrc = layout.sections.back();
        ASSERT_EQ(rsrc.name, ".rsrc");
        EXPECT_EQ(layout.resourceRva, rsrc.rva);
        EXPECT_EQ(layout.resourceSize, rsrc.virtualSize);
        // Cut to the virtual size, so the padding up to the file alignment does not count as
        // resource data. Offsets in the directory are relative to this start.
        std::string bytes = image.substr(rsrc.rawOffset, rsrc.virtualSize);
        std::vector<size_t> entries;
        dataEntries(bytes, 0, 0, entries);
        EXPECT_GE(entries.size(), 2u) << "the manifest and the version information";
        for (size_t entry : entries) {
            // A data entry gives its data as an RVA, unlike the directory offsets that led to it,
            // so the bounds are compared with the section's RVA.
            uint64_t dataRva = readLe(bytes, entry, 4), dataSize = readLe(bytes, entry + 4, 4);
            EXPECT_EQ(entry % 4, 0u) << "a data entry off its 4-byte boundary";
            EXPECT_EQ(dataRva % 8, 0u) << "resource data off its 8-byte boundary";
            EXPECT_GE(dataRva, rsrc.rva);
            EXPECT_LE(dataRva + dataSize, rsrc.rva + rsrc.virtualSize);
        }
    }
}

// Four texts are given as options and the rest is derived: FileDescription repeats the product,
// OriginalFilename is the name of the output file and InternalName the same without ".exe".
TEST(ImageWriter, TheVersionInformationHoldsTheFieldsPeopleLookFor)
{
    fs::path dir = scratchDirectory("image-version");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()),
                                {"--company", "Example Corp", "--product", "Example App", "--version", "2.5.7.1",
                                 "--copyright", "(c) 2026 Example Corp"},
                                "ExampleApp.exe");
    std::string resource = versionResource(exe);
    struct {
        const char *key, *value;
    } fields[] = {
        {"CompanyName", "Example Corp"},      {"FileDescription", "Example App"},
        {"ProductName", "Example App"},       {"FileVersion", "2.5.7.1"},
        {"ProductVersion", "2.5.7.1"},        {"LegalCopyright", "(c) 2026 Example Corp"},
        {"OriginalFilename", "ExampleApp.exe"}, {"InternalName", "ExampleApp"},
    };
    for (const auto &f : fields)
        EXPECT_EQ(versionValue(resource, f.key), f.value) << f.key;
    // VS_FIXEDFILEINFO: the signature, the structure version, then the file
    // and product versions as numbers.
    std::string fixed;
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, 0x00020005u, 0x00070001u, 0x00020005u, 0x00070001u})
        le(fixed, v, 4);
    EXPECT_NE(resource.find(fixed), std::string::npos);
    EXPECT_EQ(readLe(resource, 0, 2), resource.size());  // the root's length is the whole resource
}

TEST(ImageWriter, AnIconFromAFileOrFromTheLaunchTargetComesBackImageForImage)
{
    fs::path dir = scratchDirectory("image-icon");
    writeFile(dir / "app.ico", twoImageIcon());
    fs::path fromFile = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--icon", (dir / "app.ico").string()});
    EXPECT_EQ(groupIcon(fromFile, dir / "back.ico"), twoImageIcon());

    // A real program's icon, ten images written by another resource compiler.
    ASSERT_TRUE(fs::exists(wineNotepad));
    fs::create_directories(dir / "app");
    fs::copy_file(wineNotepad, dir / "app" / "notepad.exe");
    HostResult built = onefile({"build", (dir / "app").string(), "--launch", "notepad.exe", "-o",
                                (dir / "packed.exe").string(), "--level", "1"});
    ASSERT_EQ(built.status, 0) << built.output;
    std::string original = groupIcon(wineNotepad, dir / "notepad.ico");
    EXPECT_GT(original.size(), 10000u);
    EXPECT_EQ(groupIcon(dir / "packed.exe", dir / "packed.ico"), original);
    // verify reads the icon back to lay out the resources the writer wrote.
    HostResult verified = onefile({"verify", (dir / "packed.exe").string()});
    EXPECT_EQ(verified.output, (dir / "packed.exe").string() + ": 1 frame with an index\n" +
                                   (dir / "packed.exe").string() + ": sound\n");
}

// A refused link must say why in a single line, name the cause, and leave neither a launcher nor a
// partly written file behind.
TEST(ImageWriter, OddInputsGiveOneLineErrorsAndNoOutput)
{
    fs::path dir = scratchDirectory("image-odd");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    std::string icon = twoImageIcon();
    std::string cursor = icon;
    // The type word at offset 2 is 1 for an icon and 2 for a cursor; the layout is otherwise the
    // same.
    cursor[2] = 2;
    std::string badImage = icon;
    // Offset 38, the first byte of the first image: the header size of 40 becomes 88, the code of
    // "X".
    badImage[6 + 2 * 16] = 'X';  // the DIB's header size
    // The empty icon file cannot be told from "no icon" by its bytes, so that case passes --icon
    // through its options. The last case exceeds the limit of 32768 with 33000 letters in the
    // unpack spec.
    struct {
        const char *what;
        std::string iconBytes;  // empty: no --icon
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"a text file as the icon", "not an icon at all\n", {}, "icon.ico is not an icon file (.ico)"},
        {"an empty icon file", std::string(), {"--icon", (dir / "icon.ico").string()}, "is not an icon file (.ico)"},
        {"an icon cut short", icon.substr(0, icon.size() - 10), {}, "is not an icon file (.ico)"},
        {"a cursor", cursor, {}, "is not an icon file (.ico)"},
        {"an image that is neither PNG nor bitmap", badImage, {}, "is not an icon file (.ico)"},
        {"texts too long for the block", "", {"--unpack-spec", "{PROGRAM_DIR}\\" + std::string(33000, 'u')},
         "a launcher holds at most 32768"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written for every case, so an icon from the case before is not picked up; with empty
        // bytes it leaves an empty file.
        writeFile(dir / "icon.ico", c.iconBytes);
        fs::path out = dir / ("out" + std::to_string(n++) + ".exe");
        std::vector<std::string> args = {"link", (dir / "payload.bin").string(), "-o", out.string()};
        if (!c.iconBytes.empty())
            args.insert(args.end(), {"--icon", (dir / "icon.ico").string()});
        args.insert(args.end(), c.options.begin(), c.options.end());
        HostResult r = onefile(args);
        EXPECT_NE(r.status, 0);
        // One line end in the whole output means one line, with no second message or trace after
        // it.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_EQ(r.output.rfind("onefile: error: ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // Looks over the whole directory after the last case, since a leftover may carry any of the
    // output names.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// The version is given but empty. Its text fields must be there with no text, for which
// versionValue returns "", while a missing field would give "<no FileVersion>".
TEST(ImageWriter, AnEmptyVersionTextGivesEmptyFieldsAndVersionZero)
{
    fs::path dir = scratchDirectory("image-empty-version");
    fs::path exe = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--version", "", "--unpack-spec", "{PROGRAM_DIR}\\x"});
    std::string resource = versionResource(exe);
    EXPECT_EQ(versionValue(resource, "FileVersion"), "");
    EXPECT_EQ(versionValue(resource, "ProductVersion"), "");
    std::string fixed;
    // The same structure as for a real version, with the four version words zero.
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, 0u, 0u, 0u, 0u})
        le(fixed, v, 4);
    EXPECT_NE(resource.find(fixed), std::string::npos);
    HostResult listed = onefile({"list", exe.string()});
    ASSERT_EQ(listed.status, 0) << listed.output;
    // The label's padding is part of the search text, and the line end directly after it shows
    // that no value follows. The company was not given at all and is listed in the same way.
    EXPECT_NE(listed.output.find("version:      \n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("company:      \n"), std::string::npos) << listed.output;
}

// A launch target whose resources lie: build packs it all the same, says
// why it has no icon, and the launcher carries none.
TEST(ImageWriter, ALaunchTargetWithDamagedIconResourcesIsPackedWithoutAnIcon)
{
    fs::path dir = scratchDirectory("image-damaged-target");
    writeFile(dir / "app.ico", twoImageIcon());
    // The target is a launcher made here with a known icon, so the places to damage can be found
    // by their content.
    fs::path target = linkLauncher(dir, makePayload(entryBytes("app.exe", programHeaders()) + endMarker()), {"--icon", (dir / "app.ico").string()}, "target.exe");
    std::string image = readFile(target);
    size_t optional = readLe(image, 0x3C, 4) + 24;
    // The icon group: its header, then the first entry's image ID.
    std::string groupStart = std::string("\0\0\x01\0\x02\0\x01\x01", 8);
    // Six bytes of header (reserved, type 1, two images), then width and height 1 of the first
    // entry.
    size_t group = image.find(groupStart);
    ASSERT_NE(group, std::string::npos);
    // The image ID lies 12 bytes into the first entry, after the 6-byte header, and becomes 99,
    // which no image has. The directory's RVA becomes 0x7FFFFFF0. The case with empty bytes has no
    // fixed offset; its place is searched for in the loop.
    struct {
        const char *what;
        size_t at;
        std::string bytes;
        const char *warning;
    } cases[] = {
        {"an image the group names is missing", group + 6 + 12, std::string("\x63\0", 2), "is missing"},
        {"the resource directory outside every section", optional + 112 + 16, std::string("\xF0\xFF\xFF\x7F", 4),
         "outside its sections"},
        {"an image's size runs past the file", 0, "", "past the end of the file"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case, so that damages do not add up.
        std::string damaged = image;
        if (c.bytes.empty()) {
            // The data entry of the first image: its RVA then its size.
            std::string sizeField;
            // The image is built just for its length, 48, which is searched for backward from the
            // group.
            le(sizeField, iconDib(1, 0).size(), 4);
            size_t entry = damaged.rfind(sizeField, group);
            ASSERT_NE(entry, std::string::npos);
            // The size becomes 0x0FFFFFFF, about 268 million bytes, far more than the file holds.
            damaged.replace(entry, 4, std::string("\xFF\xFF\xFF\x0F", 4));
        } else {
            damaged.replace(c.at, c.bytes.size(), c.bytes);
        }
        fs::path app = dir / ("app" + std::to_string(n));
        fs::create_directories(app);
        writeFile(app / "main.exe", damaged);
        fs::path out = dir / ("out" + std::to_string(n++) + ".exe");
        HostResult r = onefile({"build", app.string(), "--launch", "main.exe", "-o", out.string(), "--level", "1"});
        // The damage costs the icon, not the build: the status must still be 0, with the reason in
        // a warning.
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("onefile: warning: the icon"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("; the launcher gets no icon\n"), std::string::npos) << r.output;
        // wrestool lists an icon group as type 14; there must be none.
        EXPECT_EQ(runHost({"wrestool", "-l", out.string()}).output.find("--type=14 "), std::string::npos);
    }
}

// The writer refuses a prebuilt image that it could not fill soundly.
TEST(ImageWriter, APrebuiltImageItCannotFillIsRefused)
{
    fs::path dir = scratchDirectory("image-prebuilt");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    const std::string prebuilt(launcherImage(false));
    size_t pe = readLe(prebuilt, 0x3C, 4);
    size_t table = pe + 24 + readLe(prebuilt, pe + 20, 2);
    size_t count = readLe(prebuilt, pe + 6, 2);
    // The writer expects .config and .payload as the last two sections, so .config's header is the
    // one before the last.
    size_t configHeader = table + 40 * (count - 2);
    uint32_t configRva = (uint32_t)readLe(prebuilt, configHeader + 12, 4);
    size_t relocations = 0;
    // Takes the file offset of the relocation section from its header, at byte 20.
    for (size_t i = 0; i < count; i++)
        if (prebuilt.compare(table + 40 * i, 6, ".reloc") == 0)
            relocations = readLe(prebuilt, table + 40 * i + 20, 4);
    ASSERT_NE(relocations, 0u);
    // The damages keep the length of what they replace, so nothing else moves. The first renames
    // .payload in its header. The second puts .config's RVA over the page address that starts the
    // first relocation block, which moves that block's relocations into .config. The third sets
    // the size of the headers to 512.
    struct {
        const char *what;
        size_t at;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"payload not last", table + 40 * (count - 1), ".payloa_", "its last sections are not .config and .payload"},
        {"a relocation inside the block", relocations, std::string((const char *)&configRva, 4),
         "a relocation inside .config or .payload"},
        {"no room for the resources' header", pe + 24 + 60, std::string("\x00\x02\0\0", 4),
         "no room for one more section header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = prebuilt;
        damaged.replace(c.at, c.bytes.size(), c.bytes);
        ImageContents contents;
        contents.payloadFile = dir / "payload.bin";
        try {
            writeLauncherImage(damaged, contents, dir / "out.exe");
            // Reached when the writer did not throw; the failure is recorded and the next case
            // still runs.
            ADD_FAILURE() << "accepted";
        } catch (const OnefileError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // The image as built is accepted.
    ImageContents contents;
    contents.payloadFile = dir / "payload.bin";
    // The counterpart to the cases above: with the same payload and no damage the writer succeeds,
    // so the refusals come from the damage and not from the rest of the setup.
    EXPECT_NO_THROW(writeLauncherImage(prebuilt, contents, dir / "out.exe"));
}
