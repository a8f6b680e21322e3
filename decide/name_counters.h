// How often each of any number of names was seen, in a fixed table of small
// counters: for bounded memories that must tell a name that keeps coming
// back from thousands seen once. Each name has two counters and its count is
// the lower (a count-min pair): never too low, a little too high for a few
// names when many share the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class NameCounters {
public:
    explicit NameCounters(std::size_t counters) : size_(counters) {}

    // The count of name, saturating at 255.
    unsigned count(std::string_view name) const;
    // Counts name once more; returns its new count.
    unsigned add(std::string_view name);
    // Halves every count, so that old counts fade.
    void halve();
    void clear() { counts_.clear(); }

private:
    std::size_t size_;
    std::vector<std::uint8_t> counts_; // size_ of them, made at the first add
};
