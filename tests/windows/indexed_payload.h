// The Windows tests' entries as an indexed payload of the shared builder
// (tests/payload_bytes.h): the payload after its header, cut into frames of
// `entriesPerFrame` entries.
#pragma once

#include <string>
#include <vector>

#include "tests/payload_bytes.h"

namespace indexed_payload {

struct Entry {
    std::wstring name;
    std::string contents;
    uint32_t checksum;
};

// `indexed`, where given, is what the index says of the entries instead (as
// many of them), for an index that disagrees with its frames; `layout` may
// spoil the frames or the index further.
inline std::string frameRegion(const std::vector<Entry> &entries, size_t entriesPerFrame = 1,
                               payload_bytes::IndexedLayout layout = {}, const std::vector<Entry> *indexed = nullptr)
{
    std::vector<payload_bytes::EntryAndRecord> items;
    for (size_t index = 0; index < entries.size(); index++) {
        const Entry &entry = entries[index];
        payload_bytes::EntryAndRecord item = payload_bytes::entryAndRecord(entry.name, entry.contents, entry.checksum);
        if (indexed != nullptr) {
            const Entry &said = (*indexed)[index];
            item.record = payload_bytes::entryAndRecord(said.name, said.contents, said.checksum).record;
        }
        items.push_back(item);
    }
    for (size_t first = 0; first < entries.size(); first += entriesPerFrame)
        layout.frameEntries.push_back((uint32_t)(entries.size() - first < entriesPerFrame ? entries.size() - first
                                                                                          : entriesPerFrame));
    return payload_bytes::indexedPayload(items, layout).substr(payload_bytes::header().size());
}

}  // namespace indexed_payload
