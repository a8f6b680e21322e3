#include "toolkit/backdrop.h"

#include "toolkit/softbox.h"

BackdropCache& backdropCache() {
    static auto* cache = new BackdropCache;
    return *cache;
}

BlendMemory::BlendMemory(size_t pixels)
    : backdrop(pixels, 0), written(pixels, 0), seenBackdrop(pixels, 0), seenWritten(pixels, NoPixel) {}

BlendMemory& BackdropCache::at(const BlendPlace& place, bool& fresh) {
    auto found = places.find(place);
    fresh = found == places.end();
    if (!fresh) return found->second;
    if (places.size() >= MaxPlaces) places.clear();
    const auto pixels = static_cast<size_t>(place.width) * static_cast<size_t>(place.height);
    return places.insert_or_assign(place, BlendMemory(pixels)).first->second;
}

void BackdropCache::forget(Drawable drawable) {
    std::erase_if(places, [drawable](const auto& entry) { return entry.first.drawable == drawable; });
}

uint32_t blendPixel(uint32_t tile, uint32_t under) {
    const uint32_t a = tile >> 24;
    auto channel = [a, tile, under](int shift) {
        const uint32_t t = (tile >> shift) & 255, d = (under >> shift) & 255;
        return ((t * a + d * (255 - a)) / 255) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

namespace {

// The backdrop of pixel i, which the window now shows as d.
uint32_t backdropFor(BlendMemory& memory, size_t i, uint32_t d, bool fresh) {
    if (!fresh && d == memory.written[i]) {
        // Our own last output: it arrived, and nothing was painted over it.
        memory.seenBackdrop[i] = memory.backdrop[i];
        memory.seenWritten[i] = memory.written[i];
    } else if (!fresh && d == memory.seenWritten[i]) {
        memory.backdrop[i] = memory.seenBackdrop[i];  // an older frame put back
    } else {
        memory.backdrop[i] = d;  // painted anew by someone else
    }
    return memory.backdrop[i];
}

}  // namespace

void blendOntoBackdrop(const BoxTile& tile, int64_t tileX, int64_t tileY, const uint32_t* under,
                       int64_t width, int64_t height, BlendMemory& memory, bool fresh,
                       uint32_t* out) {
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    for (size_t row = 0; row < h; ++row) {
        const uint32_t* src = tile.pixels.data() +
                              (static_cast<size_t>(tileY) + row) * static_cast<size_t>(tile.width) +
                              static_cast<size_t>(tileX);
        const size_t base = row * w;
        for (size_t col = 0; col < w; ++col) {
            const size_t i = base + col;
            const uint32_t t = src[col];
            const uint32_t a = t >> 24;
            uint32_t result;
            if (a == 255) {
                result = t & 0xFFFFFFu;
            } else {
                const uint32_t b = backdropFor(memory, i, under[i] & 0xFFFFFFu, fresh);
                result = a == 0 ? b : blendPixel(t, b);
            }
            memory.written[i] = result;
            out[i] = result;
        }
    }
}
