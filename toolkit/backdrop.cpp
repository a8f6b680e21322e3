/*
 * Blends soft box tiles onto window pixels and keeps per-place records that stop edges from being
 * blended twice. A draw gets its record and the fresh flag from the shared cache, then hands both
 * to blendOntoBackdrop. That splits each row into transparent, partly opaque and opaque columns;
 * blendSpan takes the partly opaque ones and asks backdropFor which colour lies below. Records
 * hold pixmaps as bare handles that no destructor frees, so entries must leave the map through the
 * cache's own methods.
 */
#include "toolkit/backdrop.h"

#include <algorithm>
#include <cstring>

#include "toolkit/softbox.h"

BackdropCache& backdropCache() {
    static auto* cache = new BackdropCache;
    return *cache;
}

BlendMemory::BlendMemory(size_t pixels)
    : backdrop(pixels, 0), written(pixels, 0), seenBackdrop(pixels, 0), seenWritten(pixels, NoPixel) {}

namespace {

void freeComposed(ComposedBox& composed) {
    if (composed.display && composed.pixmap) XFreePixmap(composed.display, composed.pixmap);
    // Zeroing the handle makes a second call on the same record harmless.
    composed.pixmap = 0;
    composed.valid = false;
}

}  // namespace

BlendMemory& BackdropCache::at(const BlendPlace& place, bool& fresh) {
    auto found = places.find(place);
    fresh = found == places.end();
    if (!fresh) return found->second;
    // Runs only for a new place, when 64 are already held. It empties the whole map, so references
    // and pointers handed out earlier by at or find dangle afterwards.
    if (places.size() >= MaxPlaces) clear();
    const auto pixels = static_cast<size_t>(place.width) * static_cast<size_t>(place.height);
    return places.insert_or_assign(place, BlendMemory(pixels)).first->second;
}

BlendMemory* BackdropCache::find(const BlendPlace& place) {
    auto found = places.find(place);
    return found == places.end() ? nullptr : &found->second;
}

void BackdropCache::forget(Drawable drawable) {
    for (auto entry = places.begin(); entry != places.end();) {
        if (entry->first.drawable != drawable) {
            ++entry;
            continue;
        }
        freeComposed(entry->second.composed);
        entry = places.erase(entry);
    }
}

void BackdropCache::readAgain(Drawable drawable, int64_t x, int64_t y, int64_t width,
                              int64_t height) {
    // The overlap test is half-open: a place covering x 0 to 9 (x 0, width 10) does not meet an
    // area starting at x 10, but meets one starting at 9.
    for (auto& [p, memory] : places) {
        if (p.drawable == drawable && p.x < x + width && x < p.x + p.width && p.y < y + height &&
            y < p.y + p.height)
            memory.readAgain = true;
    }
}

void BackdropCache::clear() {
    for (auto& entry : places) freeComposed(entry.second.composed);
    places.clear();
}

void BackdropCache::displayClosed(Display* display) {
    std::erase_if(places, [display](const auto& entry) { return entry.second.composed.display == display; });
}

// Integer division truncates each channel: tile 255 at alpha 128 over 0 gives 255 * 128 / 255 =
// 128. The top byte of the result stays 0, so it can never equal NoPixel.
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

namespace {

// The pixels of one row that are not fully opaque: the backdrop rule.
void blendSpan(const uint32_t* src, const uint32_t* under, BlendMemory& memory, size_t base,
               size_t from, size_t to, bool fresh, bool sameTile, uint32_t* out) {
    if (to <= from) return;
    const size_t n = to - from, first = base + from;
    // The comparison covers all 32 bits, while written holds only 24-bit values. If under has top
    // bytes set, the test fails and the loop below masks them instead.
    if (!fresh && sameTile &&
        std::memcmp(under + first, memory.written.data() + first, n * sizeof(uint32_t)) == 0) {
        // The steady state: the window still shows this span as last written,
        // and the same tile over the same backdrop writes it again.
        std::memcpy(memory.seenBackdrop.data() + first, memory.backdrop.data() + first,
                    n * sizeof(uint32_t));
        std::memcpy(memory.seenWritten.data() + first, memory.written.data() + first,
                    n * sizeof(uint32_t));
        if (out != under) std::memcpy(out + first, under + first, n * sizeof(uint32_t));
        return;
    }
    for (size_t col = from; col < to; ++col) {
        const size_t i = base + col;
        const uint32_t t = src[col];
        const uint32_t a = t >> 24;
        uint32_t result;
        if (a == 255) {
            result = t & 0xFFFFFFu;
        } else {
            // under[i] is read before out[i] is stored, so out and under may be the same buffer.
            const uint32_t b = backdropFor(memory, i, under[i] & 0xFFFFFFu, fresh);
            result = a == 0 ? b : blendPixel(t, b);
        }
        memory.written[i] = result;
        out[i] = result;
    }
}

}  // namespace

void blendOntoBackdrop(const BoxTile& tile, int64_t tileX, int64_t tileY, const uint32_t* under,
                       int64_t width, int64_t height, BlendMemory& memory, bool fresh,
                       uint32_t* out) {
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Without per-row runs the defaults below send the whole row through the first blendSpan,
    // which then meets opaque pixels as well; the other ranges are empty.
    const bool runs = tile.opaqueBegin.size() == static_cast<size_t>(tile.height);
    const bool sameTile = memory.lastTile == tile.pixels.data();
    // A run of tile columns as visible columns.
    auto visible = [tileX, width](int32_t column) {
        // With tileX 10 and width 20, tile column 35 becomes 25 and is clamped to 20, while column
        // 4 becomes -6 and is clamped to 0.
        return static_cast<size_t>(std::clamp<int64_t>(column - tileX, 0, width));
    };
    for (size_t row = 0; row < h; ++row) {
        const size_t tileRow = static_cast<size_t>(tileY) + row;
        const uint32_t* src =
            tile.pixels.data() + tileRow * static_cast<size_t>(tile.width) + static_cast<size_t>(tileX);
        const size_t base = row * w;
        size_t begin = 0, opaque = w, opaqueEnd = w, end = w;
        if (runs) {
            begin = visible(tile.visibleBegin[tileRow]);
            end = std::max(begin, visible(tile.visibleEnd[tileRow]));
            // The clamps keep begin <= opaque <= opaqueEnd <= end, so each column is handled
            // exactly once. An empty opaque run at column 0 collapses to begin, leaving everything
            // up to end to the second blendSpan.
            opaque = std::clamp(visible(tile.opaqueBegin[tileRow]), begin, end);
            opaqueEnd = std::clamp(visible(tile.opaqueEnd[tileRow]), opaque, end);
        }
        // Fully transparent pixels show the window as it is.
        if (out != under) {
            for (size_t col = 0; col < begin; ++col) out[base + col] = under[base + col] & 0xFFFFFFu;
            for (size_t col = end; col < w; ++col) out[base + col] = under[base + col] & 0xFFFFFFu;
        }
        blendSpan(src, under, memory, base, begin, opaque, fresh, sameTile, out);
        // Opaque runs bypass the memory: nothing below shows through, and written keeps its
        // previous value there.
        for (size_t col = opaque; col < opaqueEnd; ++col) out[base + col] = src[col] & 0xFFFFFFu;
        blendSpan(src, under, memory, base, opaqueEnd, end, fresh, sameTile, out);
    }
    // Stored after the rows, so sameTile above compares with the previous blend. Only the address
    // is kept and compared; the pixels are never read through it.
    memory.lastTile = tile.pixels.data();
}
