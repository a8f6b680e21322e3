#include "decide/name_counters.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Two slots from one hash: its low bits, and a remix of its high ones.
std::pair<std::size_t, std::size_t> slotsOf(std::string_view name, std::size_t size) {
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    const std::uint64_t remixed = (h >> 32 | h << 32) * 0x9e3779b97f4a7c15ull;
    return {static_cast<std::size_t>(h % size), static_cast<std::size_t>((remixed >> 32) % size)};
}

} // namespace

unsigned NameCounters::count(std::string_view name) const {
    if (counts_.empty()) return 0;
    auto [a, b] = slotsOf(name, size_);
    return std::min(counts_[a], counts_[b]);
}

unsigned NameCounters::add(std::string_view name) {
    if (size_ == 0) return 0;
    if (counts_.empty()) counts_.assign(size_, 0);
    auto [a, b] = slotsOf(name, size_);
    const std::uint8_t least = std::min(counts_[a], counts_[b]);
    if (least == UINT8_MAX) return least;
    // Only the lower is raised: the higher already counts another name too.
    for (std::size_t slot : {a, b})
        if (counts_[slot] == least) ++counts_[slot];
    return least + 1u;
}

void NameCounters::halve() {
    for (std::uint8_t& count : counts_) count = static_cast<std::uint8_t>(count / 2);
}
