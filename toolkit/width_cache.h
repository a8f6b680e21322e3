// The text-width cache: key strings mapped to widths, holding at most 8193
// entries and emptied completely before an insert past that. Keys and entries
// live in flat arrays that are kept when the cache is emptied, so a program
// that keeps measuring new texts stops allocating once the cache has filled
// up once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WidthCache {
public:
    static constexpr size_t Limit = 8192;  // more than this empties the cache

    std::optional<int32_t> find(std::string_view key) const;
    // Empties the cache first when it holds more than Limit entries. A key
    // already present keeps its width.
    void insert(std::string_view key, int32_t width);
    void clear();
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        uint32_t hash;
        uint32_t keyOffset;  // into keys_
        uint32_t keyLength;
        int32_t width;
    };
    // Slot indexes are entry numbers plus one; 0 marks a free slot. A table at
    // most about half full keeps linear probes short.
    static constexpr size_t SlotCount = 16384;
    static_assert(SlotCount >= 2 * Limit && (SlotCount & (SlotCount - 1)) == 0);

    // Slot holding key, or the free slot where it would go.
    size_t probe(std::string_view key, uint32_t hash) const;
    std::string_view keyOf(const Entry& entry) const {
        return std::string_view(keys_.data() + entry.keyOffset, entry.keyLength);
    }

    std::vector<uint32_t> slots_;
    std::vector<Entry> entries_;
    std::string keys_;  // every key's bytes, back to back
};
