#include "toolkit/width_cache.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// Font id, NUL and a short label or number.
constexpr size_t TypicalKeyBytes = 32;

uint32_t hashKey(std::string_view key) {
    const size_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

size_t WidthCache::probe(std::string_view key, uint32_t hash) const {
    size_t slot = hash & (SlotCount - 1);
    while (slots_[slot] != 0) {
        const Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash == hash && keyOf(entry) == key) return slot;
        slot = (slot + 1) & (SlotCount - 1);
    }
    return slot;
}

std::optional<int32_t> WidthCache::find(std::string_view key) const {
    if (entries_.empty()) return std::nullopt;
    const size_t slot = probe(key, hashKey(key));
    if (slots_[slot] == 0) return std::nullopt;
    return entries_[slots_[slot] - 1].width;
}

void WidthCache::insert(std::string_view key, int32_t width) {
    // Offsets are 32-bit: a key that cannot be stored is measured again next time.
    constexpr size_t MaxKeyBytes = std::numeric_limits<uint32_t>::max();
    if (key.size() > MaxKeyBytes) return;
    if (entries_.size() > Limit || keys_.size() > MaxKeyBytes - key.size()) clear();
    if (slots_.empty()) {
        // Reserved once for a full cache of typical keys: growing by doubling
        // would leave the outgrown blocks behind as holes in the heap. Pages
        // that are never written are never resident.
        slots_.assign(SlotCount, 0);
        entries_.reserve(Limit + 1);
        keys_.reserve((Limit + 1) * TypicalKeyBytes);
    }
    const uint32_t hash = hashKey(key);
    const size_t slot = probe(key, hash);
    if (slots_[slot] != 0) return;
    entries_.push_back({hash, static_cast<uint32_t>(keys_.size()),
                        static_cast<uint32_t>(key.size()), width});
    keys_.append(key);
    slots_[slot] = static_cast<uint32_t>(entries_.size());
}

void WidthCache::clear() {
    // Capacities stay: the next fill reuses the same memory.
    std::fill(slots_.begin(), slots_.end(), 0u);
    entries_.clear();
    keys_.clear();
}
