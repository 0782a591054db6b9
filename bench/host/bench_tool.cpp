// bench_tool: the host side of the benchmarks.
//   bench_tool generate DIR          writes the generated part of the workload
//   bench_tool assets DIR COUNT BYTES
//                                    writes COUNT incompressible asset packs of
//                                    about BYTES each (already compressed media)
//   bench_tool stream APP-DIR LAUNCH OUT
//                                    writes APP-DIR's entry stream, LAUNCH first
//   bench_tool payload FRAME OUT     wraps one zstd frame as an attached payload
//   bench_tool frame-window FILE     prints the window of the first frame found
//                                    after the payload header in FILE
//   bench_tool payload-length FILE   prints the length of the payload inside a
//                                    launcher, read from its trailer
//   bench_tool extract FILE OUT      copies the payload inside a launcher to OUT
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::vector<unsigned char> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

static void writeFile(const fs::path &path, const std::string &bytes)
{
    if (!path.parent_path().empty())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Text that compresses like logs and markup do: words from a small vocabulary.
static std::string textData(std::mt19937_64 &random, size_t size)
{
    static const char *words[] = {"window", "frame", "entry", "launcher", "payload", "checksum", "directory",
                                  "process", "<item id=\"", "\">", "</item>", "value", "error", "start",
                                  "{\"name\": ", "\"size\": ", "},", "0x", "true", "false", "null", "\n"};
    std::string out;
    while (out.size() < size) {
        out += words[random() % (sizeof words / sizeof words[0])];
        out += (random() % 7 == 0) ? std::to_string(random() % 100000) : " ";
    }
    out.resize(size);
    return out;
}

// Binary data with some structure: records of small integers and noise.
static std::string tableData(std::mt19937_64 &random, size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 16) {
        uint32_t id = (uint32_t)(i / 16);
        memcpy(&out[i], &id, std::min<size_t>(4, size - i));
        for (size_t j = 4; j < 16 && i + j < size; j++)
            out[i + j] = (char)(j < 10 ? random() % 4 : random());
    }
    return out;
}

// Already compressed assets (images, archives): nothing to gain.
static std::string noiseData(std::mt19937_64 &random, size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = (char)random();
    return out;
}

static void generate(const fs::path &dir)
{
    std::mt19937_64 random(20261220);
    const char *areas[] = {"forest", "desert", "harbor", "tundra"};
    for (int world = 0; world < 2; world++)
        for (int a = 0; a < 4; a++)
            for (int f = 0; f < 4; f++) {
                fs::path base = dir / "data" / "levels" / ("world" + std::to_string(world)) / areas[a] / "chunks";
                writeFile(base / ("chunk" + std::to_string(f) + ".tbl"), tableData(random, 180000 + random() % 300000));
                writeFile(base / ("chunk" + std::to_string(f) + ".png"), noiseData(random, 100000 + random() % 250000));
            }
    for (int i = 0; i < 24; i++)
        writeFile(dir / "resources" / "text" / (i % 2 ? "en" : "de") / ("strings" + std::to_string(i) + ".xml"),
                  textData(random, 60000 + random() % 500000));
    for (int i = 0; i < 6; i++)
        writeFile(dir / "resources" / "config" / ("settings" + std::to_string(i) + ".json"),
                  textData(random, 200 + random() % 4000));
    writeFile(dir / "resources" / "media" / "intro.bin", noiseData(random, 6000000));
}

// Packs of already compressed media, as games and media tools ship them; the
// sizes vary by up to a quarter so that no two packs line up.
static void assets(const fs::path &dir, int count, size_t bytes)
{
    std::mt19937_64 random(20261221);
    for (int i = 0; i < count; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "pack%02d.pak", i);
        writeFile(dir / name, noiseData(random, bytes - random() % (bytes / 4 + 1)));
    }
}

static void putUnits(std::string &out, const std::u16string &text)
{
    for (char16_t unit : text) {
        out += (char)(unit & 0xFF);
        out += (char)(unit >> 8);
    }
    out += std::string(2, '\0');
}

template <typename T> static void putInteger(std::string &out, T value)
{
    for (size_t i = 0; i < sizeof value; i++)
        out += (char)((uint64_t)value >> (8 * i));
}

static std::u16string entryName(const fs::path &relative)
{
    std::u16string name;
    for (char c : relative.generic_string())  // the workload's names are ASCII
        name += c == '/' ? u'\\' : (char16_t)(unsigned char)c;
    return name;
}

static void appendEntry(std::string &out, const fs::path &dir, const fs::path &relative)
{
    std::vector<unsigned char> contents = readFile(dir / relative);
    putUnits(out, entryName(relative));
    putInteger<uint64_t>(out, contents.size());
    putInteger<uint32_t>(out, (uint32_t)crc32(0, contents.data(), (uInt)contents.size()));
    out.append(contents.begin(), contents.end());
}

static void stream(const fs::path &dir, const fs::path &launch, const fs::path &output)
{
    std::vector<fs::path> files;
    for (const auto &item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file())
            files.push_back(fs::relative(item.path(), dir));
    std::sort(files.begin(), files.end());
    std::string out;
    appendEntry(out, dir, launch);
    for (const fs::path &file : files)
        if (file != launch)
            appendEntry(out, dir, file);
    putUnits(out, u"");
    writeFile(output, out);
}

static void payload(const fs::path &frameFile, const fs::path &output)
{
    std::vector<unsigned char> frame = readFile(frameFile);
    std::string out = "ZQY";
    out.append(frame.begin(), frame.end());
    putInteger<uint32_t>(out, 0);
    putInteger<uint64_t>(out, out.size());
    writeFile(output, out);
}

// The payload's header, then a zstd frame or the skippable frame of an index
// (its tag 8 bytes into it); the earlier of the two is the payload.
static size_t findPayload(const std::vector<unsigned char> &bytes)
{
    static const unsigned char frame[] = {'Z', 'Q', 'Y', 0x28, 0xB5, 0x2F, 0xFD};
    static const unsigned char index[] = {'Z', 'Q', 'Y', 0x5E, 0x2A, 0x4D, 0x18};
    static const char tag[] = "onefile-index:1";
    auto found = std::search(bytes.begin(), bytes.end(), std::begin(frame), std::end(frame));
    for (auto at = bytes.begin();; at++) {
        at = std::search(at, found, std::begin(index), std::end(index));
        if (at == found)
            break;
        size_t from = (size_t)(at - bytes.begin()) + 11;
        if (from + sizeof tag <= bytes.size() && memcmp(&bytes[from], tag, sizeof tag) == 0) {
            found = at;
            break;
        }
    }
    if (found == bytes.end())
        throw std::runtime_error("no payload found");
    return (size_t)(found - bytes.begin());
}

// The trailer's length field holds 7 + F; searching from the end for a u64
// that points back at the header finds the payload's end.
static std::pair<size_t, size_t> payloadSpan(const std::vector<unsigned char> &bytes)
{
    size_t at = findPayload(bytes);
    for (size_t end = bytes.size(); end >= at + 15; end--) {
        uint64_t value = 0;
        memcpy(&value, &bytes[end - 8], 8);
        if (value == end - 8 - at)
            return {at, end - at};
    }
    throw std::runtime_error("no payload trailer found");
}

static void payloadLength(const fs::path &file)
{
    std::printf("%zu\n", payloadSpan(readFile(file)).second);
}

static void extract(const fs::path &file, const fs::path &output)
{
    std::vector<unsigned char> bytes = readFile(file);
    auto [at, length] = payloadSpan(bytes);
    writeFile(output, std::string((const char *)&bytes[at], length));
}

// A single-segment frame's window is its content size; any other frame
// declares its window in the byte after the descriptor. Skippable frames
// (an index before the entry stream's frames) are passed over.
static void frameWindow(const fs::path &file)
{
    std::vector<unsigned char> bytes = readFile(file);
    size_t frame = findPayload(bytes) + 3;
    auto u32 = [&](size_t at) {
        return (uint32_t)bytes.at(at) | (uint32_t)bytes.at(at + 1) << 8 | (uint32_t)bytes.at(at + 2) << 16 |
               (uint32_t)bytes.at(at + 3) << 24;
    };
    while ((u32(frame) & 0xFFFFFFF0u) == 0x184D2A50u)
        frame += 8 + (size_t)u32(frame + 4);
    size_t at = frame + 4;
    unsigned descriptor = bytes.at(at);
    if (!(descriptor & 0x20)) {
        unsigned w = bytes.at(at + 1);
        uint64_t base = 1ull << (10 + (w >> 3));
        std::printf("%llu descriptor 0x%02x window byte 0x%02x\n", (unsigned long long)(base + (base / 8) * (w & 7)),
                    descriptor, w);
        return;
    }
    static const size_t dictionaryBytes[] = {0, 1, 2, 4}, sizeBytes[] = {1, 2, 4, 8};
    size_t field = at + 1 + dictionaryBytes[descriptor & 3];
    size_t width = sizeBytes[descriptor >> 6];
    uint64_t size = 0;
    for (size_t i = 0; i < width; i++)
        size |= (uint64_t)bytes.at(field + i) << (8 * i);
    if (width == 2)
        size += 256;
    std::printf("%llu descriptor 0x%02x single segment\n", (unsigned long long)size, descriptor);
}

int main(int argc, char **argv)
{
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "generate" && argc == 3)
            generate(argv[2]);
        else if (command == "assets" && argc == 5)
            assets(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
        else if (command == "stream" && argc == 5)
            stream(argv[2], argv[3], argv[4]);
        else if (command == "payload" && argc == 4)
            payload(argv[2], argv[3]);
        else if (command == "frame-window" && argc == 3)
            frameWindow(argv[2]);
        else if (command == "payload-length" && argc == 3)
            payloadLength(argv[2]);
        else if (command == "extract" && argc == 4)
            extract(argv[2], argv[3]);
        else {
            std::fprintf(stderr, "usage: see the head of bench/host/bench_tool.cpp\n");
            return 64;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_tool: %s\n", error.what());
        return 1;
    }
    return 0;
}
