// Writes the seed corpora kept in fuzz/corpus, each made by the project's
// own code: payloads by the payload format's writer, launchers by the link
// step, records by the launcher's own record writer over the fake file
// system, icons and specs as the tools take them. Run by hand when a format
// changes: make_seeds CORPUS-DIRECTORY.
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/launcher_host/record_fixture.h"
#include "fuzz/support/fuzz_payload.h"
#include "packer/image/launcher_images.h"
#include "tests/payload_bytes.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path &file, const std::string &bytes)
{
    // An ofstream creates no directories, so the path has to exist before the file is opened.
    fs::create_directories(file.parent_path());
    // Binary mode keeps newline bytes in payloads and images as they are. A seed of the same name
    // is replaced.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using payload_bytes::putLittleEndian;

// An .ico of `count` images, each a 1x1 PNG signature or a bitmap header.
std::string iconFile(int count)
{
    // The directory and the image data grow side by side and are joined at the end, since each
    // directory entry needs the offset of data that comes after the whole directory.
    std::string header, images;
    putLittleEndian(header, 0, 2);
    putLittleEndian(header, 1, 2);
    putLittleEndian(header, count, 2);
    for (int i = 0; i < count; i++) {
        // The explicit lengths keep the zero bytes that would end a plain literal. Odd images
        // start with 0x28, the 40 bytes of a bitmap header, which the 36 filler bytes complete.
        std::string image = i % 2 == 0 ? std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                       : std::string("\x28\0\0\0", 4) + std::string(36, '\x01');
        // Width and height double with each image: 16, 32, 64, 128. A fifth would give 256, which
        // wraps to 0 in one byte, the icon format's own way of writing 256.
        header += (char)(16 << i);
        header += (char)(16 << i);
        header += '\0';
        header += '\0';
        putLittleEndian(header, 1, 2);
        putLittleEndian(header, 32, 2);
        putLittleEndian(header, image.size(), 4);
        // The offset counts the 6-byte header, 16 bytes for each directory entry and the images so
        // far, so it must be taken before this image is appended. With two images the first lies
        // at 38 and the second at 38 + 16 = 54.
        putLittleEndian(header, 6 + 16 * count + images.size(), 4);
        images += image;
    }
    return header + images;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS-DIRECTORY\n");
        return 2;
    }
    fs::path corpus = argv[1];
    std::string small = entryBytes("app.exe", "MZ the program") + entryBytes("lib\\core.dll", "a library") +
                        entryBytes("data\\empty.txt", "") + endMarker();
    // Long runs of one byte compress to very little, so this payload decodes to far more than its
    // own size.
    std::string repeated = entryBytes("tool.exe", std::string(70000, 'a')) +
                           entryBytes("res\\b.bin", std::string(300, '\xff')) + endMarker();
    // The second name climbs out of the unpack directory, while the first is ordinary, so a reader
    // gets past one entry before it meets the bad one.
    std::string refused = entryBytes("app.exe", "x") + entryBytes("..\\evil.txt", "y") + endMarker();
    std::vector<std::pair<std::string, std::string>> payloads = {
        {"small", payloadBytes(small)}, {"repeated", payloadBytes(repeated)}, {"refused", payloadBytes(refused)}};
    for (const auto &[name, payload] : payloads) {
        write(corpus / "payload_file" / name, payload);
        // Cuts 3 bytes off the front and 12 off the end, 15 in all, leaving the frame region. That
        // target puts the header and trailer back around its input, so a whole payload here would
        // be wrapped twice.
        write(corpus / "launcher_payload" / name, payload.substr(3, payload.size() - 15));
    }
    // Indexed payloads as the packer writes them, cut into frames, and one
    // whose index gives a frame one entry less than it holds; the index
    // target takes their frame regions, and their bodies alone.
    auto item = [](const std::string &name, const std::string &contents) {
        return payload_bytes::entryAndRecord(name, contents, payload_bytes::contentsCrc(contents));
    };
    std::vector<payload_bytes::EntryAndRecord> items = {item("app.exe", "MZ the program"),
                                                        item("lib\\core.dll", "a library"),
                                                        item("data\\empty.txt", ""), item("data\\b.bin", "bbbb")};
    // "sub" is a file, yet "SUB\x" needs a directory of that name once case is folded, so these
    // names do not lie apart.
    std::vector<payload_bytes::EntryAndRecord> clashing = {item("app.exe", "MZ"), item("sub", "a file"),
                                                           item("SUB\\x", "inside")};
    payload_bytes::IndexedLayout three, disagreeing;
    // The counts cut the four items in order and must add up to four: two entries in the first
    // frame, then one in each of the others.
    three.frameEntries = {2, 1, 1};
    disagreeing.frameEntries = {2, 2};
    // Still four entries in total, so only the split between the frames disagrees, not the entry
    // count.
    disagreeing.indexedFrameEntries = {1, 3};
    std::vector<std::pair<std::string, std::string>> indexed = {
        {"indexed-one-frame", payload_bytes::indexedPayload(items)},
        {"indexed-three-frames", payload_bytes::indexedPayload(items, three)},
        {"indexed-disagreeing", payload_bytes::indexedPayload(items, disagreeing)},
        {"indexed-names-not-apart", payload_bytes::indexedPayload(clashing)}};
    for (const auto &[name, payload] : indexed) {
        write(corpus / "payload_file" / name, payload);
        std::string region = payload.substr(3, payload.size() - 15);
        write(corpus / "payload_index" / name, region);
        size_t bodyBytes = 0;
        // The body's decoded size is 8 little-endian bytes at offset 28, read from the highest
        // byte down.
        for (int i = 7; i >= 0; i--)
            bodyBytes = (bodyBytes << 8) | (unsigned char)region[28 + i];
        std::string body(bodyBytes, '\0');
        size_t contentBytes = 0;
        // The length at offset 4 counts what follows the first 8 bytes: 28 more header bytes, then
        // the compressed body. A value of 100 means 72 compressed bytes from offset 36, ending at
        // 108.
        for (int i = 3; i >= 0; i--)
            contentBytes = (contentBytes << 8) | (unsigned char)region[4 + i];
        ZSTD_decompress(&body[0], body.size(), region.data() + 36, contentBytes - 28);
        // The index target also wraps its input in a region with a matching CRC-32, so a bare body
        // lets mutations reach the records themselves.
        write(corpus / "payload_index" / (name + "-body"), body);
    }

    fs::path scratch = fs::temp_directory_path() / "onefile-make-seeds";
    fs::create_directories(scratch);
    // A launcher verify finds sound launches a real program: the console
    // launcher image itself.
    std::string program(launcherImage(true));
    // The program comes first because the first entry is the launch target.
    write(scratch / "small.payload", payloadBytes(entryBytes("app.exe", program) + entryBytes("lib\\core.dll", "a library") +
                                                  endMarker()));
    write(scratch / "icon.ico", iconFile(2));
    linkPlainLauncher(scratch / "small.payload", scratch / "plain.exe");
    linkPlainLauncher(scratch / "small.payload", scratch / "icon.exe", scratch / "icon.ico");
    write(corpus / "launcher_file" / "plain", readBytes(scratch / "plain.exe"));
    write(corpus / "exe_resources" / "with-icon", readBytes(scratch / "icon.exe"));
    // The first 4096 bytes alone give a small seed that is cheap to mutate; the next line keeps
    // the whole file for sections that lie further in.
    write(corpus / "pe_headers" / "headers", readBytes(scratch / "plain.exe").substr(0, 4096));
    write(corpus / "pe_headers" / "launcher", readBytes(scratch / "plain.exe"));
    fs::remove_all(scratch);

    write(corpus / "ico_file" / "two-images", iconFile(2));
    write(corpus / "ico_file" / "one-image", iconFile(1));

    for (const char *spec : {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", "{PROGRAM_DIR}\\.app\\runtime-{VERSION}",
                             "{TEMP}\\app-{PID}-{RANDOM}", "D:\\Apps\\{product}", "{HOME}\\{TIME}-{TIME_US}"})
        write(corpus / "unpack_spec" / std::to_string(std::hash<std::string>()(spec)),
              std::string(spec) + std::string(1, '\0') + "Company" + std::string(1, '\0') + "Product" +
                  std::string(1, '\0') + "1.2.3.4");

    // The default spec's texts, the last with flips of the order's lowest
    // byte and of the spec's first unit.
    const std::string zero(1, '\0');
    // Five texts parted by zero bytes; the second seed starts with a separator, so its first text
    // is empty. The length 6 in the third keeps the zero bytes among the flips.
    for (const std::string &texts :
         {"Co" + zero + "Prod" + zero + "1.5.0.0" + zero + "App.exe" + zero + "tool.exe",
          zero + "node" + zero + "1.0" + zero + "tsc.exe" + zero + "bin\\node.exe",
          "T{o}ol Inc." + zero + "CON" + zero + "65535.65535.65535.65535" + zero + "nul.x.exe" + zero + "a.b.exe" +
              zero + std::string("\x10\0\x01\x18\0\x02", 6)})
        write(corpus / "default_spec" / std::to_string(std::hash<std::string>()(texts)), texts);

    for (const char16_t *name : {u"app.exe", u"lib\\core.dll", u"CON.txt", u"a:b", u"dir\\..\\x", u"trailing. "}) {
        std::u16string units(name);
        // The raw UTF-16 units in the machine's byte order, without a terminator: "app.exe" is 7
        // units, so 14 bytes.
        write(corpus / "entry_name" / std::to_string(std::hash<std::u16string>()(units)),
              std::string((const char *)units.data(), units.size() * 2));
    }
    // The files must be in place before the record is written, since the record describes them.
    // The result is then picked up from the fake file system at recordPath().
    resetLauncherHost(recordDirectory);
    placeRecordFiles();
    // Any other ending means there is no finished record to keep. The run stops with 1, and the
    // seeds written earlier stay.
    if (launcherWriteRecord(recordDigest, recordPayloadLength, recordNames) != LauncherEnd::returned)
        return 1;
    write(corpus / "unpack_record" / "four-files", fakeFiles[recordPath()].bytes);
    write(corpus / "version_record" / "four-files", fakeFiles[recordPath()].bytes);
    // Starts afresh so that nothing of the first record carries over. All four files are placed
    // again, though this record names only the first.
    resetLauncherHost(recordDirectory);
    placeRecordFiles();
    if (launcherWriteRecord(recordDigest, recordPayloadLength, {recordNames[0]}) != LauncherEnd::returned)
        return 1;
    write(corpus / "unpack_record" / "one-file", fakeFiles[recordPath()].bytes);
    write(corpus / "version_record" / "one-file", fakeFiles[recordPath()].bytes);
    // 16 characters of text followed by 16 identity bytes, 32 in all. The length is given because
    // the identity is binary and may hold zeros.
    write(corpus / "version_record" / "in-use-claim",
          std::string("onefile-in-use:1") + std::string((const char *)fuzzRecordIdentity, 16));
    return 0;
}
