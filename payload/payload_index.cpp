#include "payload/payload_index.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer: the body is the decoder's window
#include <zstd.h>

PayloadIndexAllocation payloadIndexAllocation = {malloc, free};

static uint64_t littleEndian(const unsigned char *bytes, unsigned count)
{
    uint64_t value = 0;
    for (unsigned index = count; index > 0; index--)
        value = (value << 8) | bytes[index - 1];
    return value;
}

// The body read front to back; every read is checked against its end, and
// a read past it leaves the reader failed and yields zeros.
struct BodyReader {
    const unsigned char *at, *end;
    bool failed;
};

static const unsigned char *take(BodyReader *reader, uint64_t count)
{
    if (reader->failed || (uint64_t)(reader->end - reader->at) < count) {
        reader->failed = true;
        return nullptr;
    }
    const unsigned char *bytes = reader->at;
    reader->at += count;
    return bytes;
}

static uint64_t takeNumber(BodyReader *reader, unsigned count)
{
    const unsigned char *bytes = take(reader, count);
    return bytes == nullptr ? 0 : littleEndian(bytes, count);
}

// Whether `content` is one zstd frame that decodes to exactly `size` bytes,
// through the streaming decoder the launcher has for its frames anyway.
static bool decodesExactly(const unsigned char *content, uint64_t contentBytes, unsigned char *body, uint64_t size)
{
    // Decoded straight into the body, which then serves as the window: a
    // frame that claims a larger one costs no memory of its own.
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    if (decoder == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_stableOutBuffer, 1))) {
        ZSTD_freeDCtx(decoder);
        return false;
    }
    ZSTD_inBuffer input = {content, (size_t)contentBytes, 0};
    ZSTD_outBuffer output = {body, (size_t)size, 0};
    size_t result;
    do {
        size_t consumed = input.pos, produced = output.pos;
        result = ZSTD_decompressStream(decoder, &output, &input);
        if (!ZSTD_isError(result) && result != 0 && input.pos == consumed && output.pos == produced)
            break;
    } while (!ZSTD_isError(result) && result != 0);
    ZSTD_freeDCtx(decoder);
    return result == 0 && output.pos == size && input.pos == input.size;
}

// The body, decoded and summed: null unless it is exactly as long and sums
// as the header says.
static unsigned char *decodedBody(const unsigned char *content, uint64_t contentBytes, uint64_t bodySize,
                                  uint32_t storedCrc, PayloadIndexVerdict *verdict)
{
    *verdict = payloadIndexDamaged;
    // Names compress well, but not by more than this: a body that claims to
    // be larger is not allocated for.
    if (bodySize == 0 || bodySize > payloadIndexMaxBodyBytes || bodySize > 256 * contentBytes + 65536 ||
        ZSTD_getFrameContentSize(content, (size_t)contentBytes) != bodySize)
        return nullptr;
    unsigned char *body = (unsigned char *)payloadIndexAllocation.allocate((size_t)bodySize);
    if (body == nullptr) {
        *verdict = payloadIndexNoMemory;
        return nullptr;
    }
    if (!decodesExactly(content, contentBytes, body, bodySize) || (uint32_t)crc32(0, body, (uInt)bodySize) != storedCrc) {
        payloadIndexAllocation.release(body);
        return nullptr;
    }
    *verdict = payloadIndexSound;
    return body;
}

// Frame k starts where frame k - 1 ends, the first one right after the
// index; together they fill the rest of the region.
static bool readFrames(BodyReader *reader, PayloadIndex *index, uint64_t regionLength)
{
    uint64_t offset = index->framesOffset;
    uint64_t entries = 0;
    for (uint32_t frame = 0; frame < index->frameCount; frame++) {
        IndexedFrame *record = &index->frames[frame];
        record->offset = offset;
        record->compressedSize = takeNumber(reader, 8);
        record->entryCount = (uint32_t)takeNumber(reader, 4);
        record->firstEntry = (uint32_t)entries;
        record->decodedSize = 0;
        if (reader->failed || record->entryCount == 0 || record->compressedSize == 0 ||
            record->compressedSize > regionLength - offset)
            return false;
        offset += record->compressedSize;
        entries += record->entryCount;
    }
    return offset == regionLength && entries == index->entryCount;
}

void indexedEntryName(const IndexedEntry *entry, EntryNameUnit *name)
{
    for (uint16_t unit = 0; unit < entry->nameUnits; unit++)
        name[unit] = (EntryNameUnit)littleEndian(entry->name + 2 * unit, 2);
    name[entry->nameUnits] = 0;
}

static bool nameAcceptable(const IndexedEntry *entry)
{
    EntryNameUnit name[maxEntryNameUnits + 1];
    indexedEntryName(entry, name);
    return entryNameVerdict(name, entry->nameUnits) == entryNameAcceptable;
}

// No entry stream is longer than the payloads a process can map decode
// to: the sums of the sizes stay far from wrapping.
static const uint64_t indexMaxStreamBytes = (uint64_t)1 << 62;

// Each entry's place in its frame follows from the sizes before it; a
// frame's decoded size from its entries (and the end marker, for the last).
static bool readEntries(BodyReader *reader, PayloadIndex *index)
{
    uint64_t streamBytes = 0;
    for (uint32_t frame = 0; frame < index->frameCount; frame++) {
        IndexedFrame *record = &index->frames[frame];
        uint64_t offset = 0;
        for (uint32_t entry = record->firstEntry; entry < record->firstEntry + record->entryCount; entry++) {
            IndexedEntry *item = &index->entries[entry];
            item->nameUnits = (uint16_t)takeNumber(reader, 2);
            if (reader->failed || item->nameUnits == 0 || item->nameUnits > maxEntryNameUnits)
                return false;
            item->name = take(reader, 2 * (uint64_t)item->nameUnits);
            item->size = takeNumber(reader, 8);
            item->checksum = (uint32_t)takeNumber(reader, 4);
            item->frame = frame;
            item->offsetInFrame = offset;
            // No entry can be larger than the payloads a process can map.
            if (reader->failed || item->size > ((uint64_t)1 << 48) || !nameAcceptable(item))
                return false;
            offset += entryStreamBytes(item->nameUnits, item->size);
            streamBytes += entryStreamBytes(item->nameUnits, item->size);
            if (streamBytes > indexMaxStreamBytes)
                return false;
        }
        record->decodedSize = offset + (frame + 1 == index->frameCount ? endMarkerBytes : 0);
    }
    return reader->at == reader->end;
}

// ---- whether the names lie apart ------------------------------------------

// A table of entry numbers (plus one; 0 is free) by the hash of their
// folded names, open addressing, at most half full.
struct NameTable {
    uint32_t *slots;
    uint32_t mask;
};

static uint16_t foldedUnit(const unsigned char *name, size_t unit)
{
    return foldNameUnit((uint16_t)littleEndian(name + 2 * unit, 2));
}

static uint32_t foldedHash(const unsigned char *name, size_t units)
{
    uint32_t hash = 2166136261u;
    for (size_t unit = 0; unit < units; unit++)
        hash = (hash ^ foldedUnit(name, unit)) * 16777619u;
    return hash;
}

static bool sameFolded(const unsigned char *a, const unsigned char *b, size_t units)
{
    for (size_t unit = 0; unit < units; unit++)
        if (foldedUnit(a, unit) != foldedUnit(b, unit))
            return false;
    return true;
}

// The slot of the entry whose whole name folds like the first `units` units
// of `name`, or the free slot where it would go.
static uint32_t *slotFor(const NameTable *table, const PayloadIndex *index, const unsigned char *name, size_t units)
{
    for (uint32_t slot = foldedHash(name, units) & table->mask;; slot = (slot + 1) & table->mask) {
        uint32_t held = table->slots[slot];
        if (held == 0)
            return &table->slots[slot];
        const IndexedEntry *entry = &index->entries[held - 1];
        if (entry->nameUnits == units && sameFolded(entry->name, name, units))
            return &table->slots[slot];
    }
}

// Every name goes in first; then no level of any name may be an entry.
static bool namesLieApart(const NameTable *table, const PayloadIndex *index)
{
    for (uint32_t entry = 0; entry < index->entryCount; entry++) {
        const IndexedEntry *item = &index->entries[entry];
        uint32_t *slot = slotFor(table, index, item->name, item->nameUnits);
        if (*slot != 0)
            return false;
        *slot = entry + 1;
    }
    for (uint32_t entry = 0; entry < index->entryCount; entry++) {
        const IndexedEntry *item = &index->entries[entry];
        for (size_t unit = 0; unit < item->nameUnits; unit++)
            if (littleEndian(item->name + 2 * unit, 2) == '\\' && *slotFor(table, index, item->name, unit) != 0)
                return false;
    }
    return true;
}

// Where the table cannot be had the names count as not apart: the slower
// way, in payload order, is right for any names.
static bool judgeNamesApart(const PayloadIndex *index)
{
    uint64_t slots = 2;
    while (slots < 2 * (uint64_t)index->entryCount)
        slots *= 2;
    NameTable table = {(uint32_t *)payloadIndexAllocation.allocate((size_t)slots * sizeof(uint32_t)),
                       (uint32_t)(slots - 1)};
    if (table.slots == nullptr)
        return false;
    memset(table.slots, 0, (size_t)slots * sizeof(uint32_t));
    bool apart = namesLieApart(&table, index);
    payloadIndexAllocation.release(table.slots);
    return apart;
}

// ---- the index as a whole ---------------------------------------------------

static bool allocateRecords(PayloadIndex *index)
{
    size_t frameBytes = (size_t)index->frameCount * sizeof(IndexedFrame);
    size_t entryBytes = (size_t)index->entryCount * sizeof(IndexedEntry);
    unsigned char *records = (unsigned char *)payloadIndexAllocation.allocate(frameBytes + entryBytes);
    if (records == nullptr)
        return false;
    index->frames = (IndexedFrame *)records;
    index->entries = (IndexedEntry *)(records + frameBytes);
    return true;
}

// The counts are bounded by the body before anything is allocated for
// them: every frame record and every entry takes bytes of it.
static PayloadIndexVerdict readBody(PayloadIndex *index, uint64_t regionLength)
{
    BodyReader reader = {index->body, index->body + index->bodySize, false};
    index->frameCount = (uint32_t)takeNumber(&reader, 4);
    index->entryCount = (uint32_t)takeNumber(&reader, 4);
    uint64_t left = (uint64_t)(reader.end - reader.at);
    if (reader.failed || index->frameCount == 0 || index->entryCount < index->frameCount ||
        (uint64_t)index->frameCount * payloadIndexFrameRecordBytes > left ||
        (uint64_t)index->entryCount * (2 + 2 + 8 + 4) > left)
        return payloadIndexDamaged;
    if (!allocateRecords(index))
        return payloadIndexNoMemory;
    if (!readFrames(&reader, index, regionLength) || !readEntries(&reader, index))
        return payloadIndexDamaged;
    index->namesApart = judgeNamesApart(index);
    return payloadIndexSound;
}

// Any skippable frame at the start is taken for an index: a decoder that
// knows nothing of the index would pass over it, so a region that starts
// with one is sound only as an index, whatever else follows.
static bool startsWithSkippableFrame(const unsigned char *region, uint64_t regionLength)
{
    return regionLength >= 4 && (littleEndian(region, 4) & 0xFFFFFFF0u) == (payloadIndexMagic & 0xFFFFFFF0u);
}

static bool startsWithIndex(const unsigned char *region, uint64_t regionLength)
{
    return regionLength >= payloadIndexHeaderBytes && littleEndian(region, 4) == payloadIndexMagic &&
           memcmp(region + 8, payloadIndexTag, payloadIndexTagBytes) == 0;
}

PayloadIndexVerdict readPayloadIndex(const unsigned char *region, uint64_t regionLength, PayloadIndex *index)
{
    memset(index, 0, sizeof *index);
    if (!startsWithSkippableFrame(region, regionLength))
        return payloadIndexAbsent;
    if (!startsWithIndex(region, regionLength))
        return payloadIndexDamaged;
    uint64_t contentBytes = littleEndian(region + 4, 4);
    if (contentBytes < payloadIndexHeaderBytes - 8 || contentBytes > regionLength - 8)
        return payloadIndexDamaged;
    index->framesOffset = 8 + contentBytes;
    index->bodySize = littleEndian(region + 28, 8);
    PayloadIndexVerdict verdict;
    index->body = decodedBody(region + payloadIndexHeaderBytes, contentBytes - (payloadIndexHeaderBytes - 8),
                              index->bodySize, (uint32_t)littleEndian(region + 24, 4), &verdict);
    if (index->body != nullptr)
        verdict = readBody(index, regionLength);
    if (verdict != payloadIndexSound)
        releasePayloadIndex(index);
    return verdict;
}

void releasePayloadIndex(PayloadIndex *index)
{
    if (index->body != nullptr)
        payloadIndexAllocation.release(index->body);
    if (index->frames != nullptr)
        payloadIndexAllocation.release(index->frames);
    memset(index, 0, sizeof *index);
}
