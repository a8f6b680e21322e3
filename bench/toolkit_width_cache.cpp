// The width cache against the node-based map it replaced: lookups of the
// texts a frame measures (all hits), and filling the cache with new texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/width_cache.h"

namespace {

using namespace std::string_literals;

// Keys shaped like the program's: font id, NUL, a label, a number or a readout.
std::vector<std::string> frameKeys(int count, int offset = 0) {
    std::vector<std::string> keys;
    // The s suffix keeps the NUL inside the key, where a plain literal would end at it. With
    // offset 0, the text after the NUL is "  v=0.25  flapdemo 3" for i = 0, "1s" for i = 1 and
    // "flapdemo 2" for i = 2, so no two keys of one call are equal.
    for (int i = 0; i < count; ++i)
        keys.push_back("4194305\0"s + (i % 3 == 0   ? "  v=" + std::to_string(i + offset) + ".25  flapdemo 3"
                                        : i % 3 == 1 ? std::to_string(i + offset) + "s"
                                                     : "flapdemo " + std::to_string(i + offset)));
    return keys;
}

struct NodeMap {
    std::unordered_map<std::string, int32_t> map;
    // The pointer refers into the map and is valid only until the entry is erased, which the clear
    // in insert does.
    const int32_t* find(const std::string& key) const {
        auto hit = map.find(key);
        return hit == map.end() ? nullptr : &hit->second;
    }
    void insert(const std::string& key, int32_t width) {
        // The size is tested before the insertion, so the map can hold Limit + 1 entries; the next
        // insert then empties it first. A key already present keeps its old width, since emplace
        // does not overwrite.
        if (map.size() > WidthCache::Limit) map.clear();
        map.emplace(key, width);
    }
};

struct Flat {
    WidthCache cache;
    bool find(const std::string& key) const { return cache.find(key).has_value(); }
    void insert(const std::string& key, int32_t width) { cache.insert(key, width); }
};

template <typename Cache>
void hits(benchmark::State& state) {
    const std::vector<std::string> keys = frameKeys(static_cast<int>(state.range(0)));
    Cache cache;
    // Filled before the timed loop, so only lookups are measured.
    for (size_t i = 0; i < keys.size(); ++i) cache.insert(keys[i], static_cast<int32_t>(i));
    for (auto _ : state)
        for (const std::string& key : keys) benchmark::DoNotOptimize(cache.find(key));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

template <typename Cache>
void fill(benchmark::State& state) {
    const std::vector<std::string> keys = frameKeys(8193);
    for (auto _ : state) {
        // A new cache for each iteration makes every fill start empty; its construction and
        // destruction are part of the measured time.
        Cache cache;
        for (size_t i = 0; i < keys.size(); ++i) cache.insert(keys[i], static_cast<int32_t>(i));
        benchmark::DoNotOptimize(cache);
    }
    // Counts single insertions, 8193 per iteration, so the reported rate is per key and not per
    // fill.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

BENCHMARK(hits<Flat>)->Name("hits/flat")->Arg(64)->Arg(2048);
BENCHMARK(hits<NodeMap>)->Name("hits/node_map_baseline")->Arg(64)->Arg(2048);
BENCHMARK(fill<Flat>)->Name("fill_8193/flat");
BENCHMARK(fill<NodeMap>)->Name("fill_8193/node_map_baseline");

}  // namespace

BENCHMARK_MAIN();
