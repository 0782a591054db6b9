// The payload index at the start of a frame region, read by the launcher's
// build of its one reader: the input as a region, and the input as the
// index's body in a region made around it (its CRC-32 right, its frames'
// bytes as long as the body says), which mutations would hardly reach
// through the CRC-32. Promises checked: it reads nothing outside the
// region (the sanitizer's part); a sound index's frames follow one another
// from its end to the region's, hold every entry once, in order, at
// offsets and sizes that add up, and name only entries the launcher
// writes; namesApart says exactly whether two names fold alike or one is a
// directory level of another; any other verdict holds nothing; and an
// allocation that fails gives "no memory", or names not taken as apart,
// never another verdict.
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "payload/payload_index.h"

namespace {

uint16_t unitAt(const unsigned char *name, size_t unit) { return (uint16_t)(name[2 * unit] | name[2 * unit + 1] << 8); }

bool foldAlike(const IndexedEntry &a, const IndexedEntry &b, size_t units)
{
    for (size_t unit = 0; unit < units; unit++)
        if (foldNameUnit(unitAt(a.name, unit)) != foldNameUnit(unitAt(b.name, unit)))
            return false;
    return true;
}

// Every pair, the slow way.
bool namesApartByPairs(const PayloadIndex &index)
{
    for (uint32_t i = 0; i < index.entryCount; i++)
        for (uint32_t j = 0; j < index.entryCount; j++) {
            const IndexedEntry &a = index.entries[i], &b = index.entries[j];
            if (i < j && a.nameUnits == b.nameUnits && foldAlike(a, b, a.nameUnits))
                return false;
            if (i != j && a.nameUnits < b.nameUnits && unitAt(b.name, a.nameUnits) == '\\' &&
                foldAlike(a, b, a.nameUnits))
                return false;
        }
    return true;
}

void checkSound(const PayloadIndex &index, uint64_t regionLength)
{
    require(index.frameCount >= 1 && index.entryCount >= index.frameCount, "at least one entry a frame");
    require(index.framesOffset > 8 && index.framesOffset <= regionLength, "the frames start inside the region");
    uint64_t offset = index.framesOffset;
    uint32_t entry = 0;
    for (uint32_t k = 0; k < index.frameCount; k++) {
        const IndexedFrame &frame = index.frames[k];
        require(frame.offset == offset && frame.compressedSize > 0, "each frame starts where the one before ends");
        require(frame.firstEntry == entry && frame.entryCount >= 1, "each frame takes the next entries");
        uint64_t decoded = 0;
        for (uint32_t i = frame.firstEntry; i < frame.firstEntry + frame.entryCount; i++) {
            const IndexedEntry &item = index.entries[i];
            require(item.frame == k && item.offsetInFrame == decoded, "an entry lies where the sizes before it end");
            std::u16string name;
            for (uint16_t unit = 0; unit < item.nameUnits; unit++)
                name.push_back((char16_t)unitAt(item.name, unit));
            require(item.name >= index.body && item.name + 2 * item.nameUnits <= index.body + index.bodySize,
                    "a name lies in the body");
            require(entryNameVerdict((const EntryNameUnit *)name.data(), name.size()) == entryNameAcceptable,
                    "a sound index names only entries the launcher writes");
            decoded += entryStreamBytes(item.nameUnits, item.size);
        }
        if (k + 1 == index.frameCount)
            decoded += endMarkerBytes;
        require(frame.decodedSize == decoded, "a frame decodes to its entries, the last to the end marker too");
        offset += frame.compressedSize;
        entry += frame.entryCount;
    }
    require(offset == regionLength && entry == index.entryCount, "the frames fill the region with every entry");
    require(index.namesApart == namesApartByPairs(index), "namesApart says whether the names lie apart");
}

// Fails the allocation numbered `failing` (from 1), lets the others be.
int allocations = 0, failing = 0;
void *countedAllocation(size_t bytes) { return ++allocations == failing ? nullptr : std::malloc(bytes); }

uint64_t littleEndian(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | bytes[i];
    return value;
}

void appendLittleEndian(std::string &out, uint64_t value, int count)
{
    for (int i = 0; i < count; i++)
        out += (char)(value >> (8 * i));
}

// A region whose index has `body`, with as many bytes of frames after it
// as the body's frame records add up to; empty when they are too many.
std::string regionAround(const uint8_t *body, size_t size)
{
    uint64_t framesBytes = 0;
    uint64_t frames = size >= 4 ? littleEndian(body, 4) : 0;
    for (uint64_t k = 0; k < frames && 8 + 12 * k + 8 <= size; k++) {
        framesBytes += littleEndian(body + 8 + 12 * k, 8);
        if (framesBytes > (1 << 20))
            return "";
    }
    std::string compressed(ZSTD_compressBound(size), '\0');
    size_t length = ZSTD_compress(&compressed[0], compressed.size(), body, size, 1);
    if (ZSTD_isError(length))
        return "";
    compressed.resize(length);
    std::string region;
    appendLittleEndian(region, payloadIndexMagic, 4);
    appendLittleEndian(region, payloadIndexHeaderBytes - 8 + compressed.size(), 4);
    region.append(payloadIndexTag, payloadIndexTagBytes);
    appendLittleEndian(region, crc32(0, body, (uInt)size), 4);
    appendLittleEndian(region, size, 8);
    return region + compressed + std::string(framesBytes, '\0');
}

void readRegion(const uint8_t *data, size_t size)
{
    PayloadIndex index;
    PayloadIndexVerdict verdict = readPayloadIndex(data, size, &index);
    if (verdict == payloadIndexSound)
        checkSound(index, size);
    else
        require(index.body == nullptr && index.frames == nullptr && index.entries == nullptr,
                "an index that is not sound holds nothing");
    bool apart = verdict == payloadIndexSound && index.namesApart;
    releasePayloadIndex(&index);

    // The reader allocates the body, the records and the names' table.
    for (failing = 1; failing <= 3; failing++) {
        allocations = 0;
        payloadIndexAllocation.allocate = countedAllocation;
        PayloadIndex starved;
        PayloadIndexVerdict got = readPayloadIndex(data, size, &starved);
        payloadIndexAllocation.allocate = std::malloc;
        if (allocations < failing)
            require(got == verdict && (got != payloadIndexSound || starved.namesApart == apart),
                    "what allocates nothing that fails reads as before");
        else if (got == payloadIndexSound)
            require(!starved.namesApart, "names whose table cannot be had are not taken as apart");
        else
            require(got == payloadIndexNoMemory || got == verdict, "a failed allocation is no memory");
        releasePayloadIndex(&starved);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readRegion(data, size);
    std::string region = regionAround(data, size);
    if (!region.empty())
        readRegion((const uint8_t *)region.data(), region.size());
    return 0;
}
