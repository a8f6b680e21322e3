/*
 * Renders a rounded box with gradient, border band and shadow into a tile, deciding each edge
 * pixel from its distance to the box outline. One pixel walk serves two variants: straight-alpha
 * pixels to be blended later, and opaque ones already composed over the key's background. The
 * cache renders the first variant on a miss, marks its transparent and opaque runs and stores it.
 * Pixels depend on the key alone, which is what makes reusing a tile correct. The cache takes no
 * lock, so its callers must share one thread.
 */
#include "toolkit/softbox.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "toolkit/render_settings.h"

namespace {

constexpr uint64_t FnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t FnvPrime = 1099511628211ull;
constexpr uint32_t Opaque = 0xFF000000u;

// Mixes in a whole 64-bit value per step, not a byte, so results differ from a bytewise FNV-1a.
uint64_t fnvStep(uint64_t hash, uint64_t value) { return (hash ^ value) * FnvPrime; }

int32_t roundTo8Bit(double value) {
    return static_cast<int32_t>(std::clamp(std::round(value), 0.0, 255.0));
}

uint32_t packPixel(int32_t alpha, Colour c) {
    return (static_cast<uint32_t>(alpha) << 24) | packColour(c);
}

Colour mixColours(Colour from, Colour to, double t) {
    return Colour{roundTo8Bit(from.red + (to.red - from.red) * t),
                  roundTo8Bit(from.green + (to.green - from.green) * t),
                  roundTo8Bit(from.blue + (to.blue - from.blue) * t)};
}

// Width, height and margin of a key's tile in 64-bit arithmetic; a box that
// is empty or too large for one tile gives pixelCount 0.
struct TileGeometry {
    int64_t margin = 0, width = 0, height = 0;
    size_t pixelCount = 0;
};

// A 100 x 40 box with a shadow of offset 6 and blur 16 has margin 24 and a tile of 148 x 88 =
// 13024 pixels.
TileGeometry tileGeometry(const BoxTileKey& key) {
    TileGeometry g;
    g.margin = boxTileMargin(key);
    if (key.width <= 0 || key.height <= 0) return g;
    g.width = int64_t{key.width} + 2 * g.margin;
    g.height = int64_t{key.height} + 2 * g.margin;
    // Extreme sizes can wrap this product, but then a side exceeds int32 and the test below
    // refuses the tile.
    const auto count = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
    if (g.width <= std::numeric_limits<int32_t>::max() &&
        g.height <= std::numeric_limits<int32_t>::max() && count <= MaxTilePixels)
        g.pixelCount = static_cast<size_t>(count);
    return g;
}

// The gradient colour of every tile row; rows outside the box take the end colours.
std::vector<Colour> rowColours(const BoxTileKey& key, const TileGeometry& g) {
    std::vector<Colour> rows(static_cast<size_t>(g.height));
    for (int64_t j = 0; j < g.height; ++j) {
        const double y = static_cast<double>(j - g.margin);
        // Dividing by height - 1 puts the exact end colours on the box's first and last rows: for
        // height 40, row 39 gives t = 1. A one-pixel box would divide by zero, so it takes the top
        // colour.
        const double t = key.height < 2 ? 0.0 : std::clamp(y / (key.height - 1), 0.0, 1.0);
        rows[static_cast<size_t>(j)] = mixColours(key.top, key.bottom, t);
    }
    return rows;
}

// A shortcut that must hold only where coverage is full and the border band has ended. It leaves
// out the whole corner columns: width 100 and radius 10 admit x from 11 to 88.
bool interiorPixel(const BoxTileKey& key, int64_t x, int64_t y) {
    const int64_t r = key.radius, b = key.borderWidth, w = key.width, h = key.height;
    return r < x && x < w - r - 1 && b < y && y < h - b - 1 && b < x && x < w - b - 1;
}

// Distance of the pixel to the box and the shadow's opacity there.
struct EdgeSample {
    double distance = 0;
    double shadow = 0;
};

EdgeSample sampleEdge(const BoxTileKey& key, int64_t x, int64_t y) {
    const double w = key.width, h = key.height, r = key.radius;
    EdgeSample s;
    s.distance = roundedBoxDistance(x + 0.5, y + 0.5, w, h, r);
    if (key.shadow > 0) {
        // The shadow is the same shape moved by shadowOffset, so the sample point moves the
        // opposite way.
        const double ds = roundedBoxDistance(x + 0.5, y - key.shadowOffset + 0.5, w, h, r);
        const double blur = key.shadowBlur > 0 ? key.shadowBlur : 1.0;
        // The shadow fades over blur pixels centred on its outline. With blur 16, a point 4 pixels
        // outside has u = 0.25 and gets 0.0625 * 2.5 = 0.15625 of the full strength.
        const double u = 0.5 - ds / blur;
        const double smooth = u >= 1 ? 1.0 : (u > 0 ? u * u * (3 - 2 * u) : 0.0);
        s.shadow = key.shadow * smooth;
    }
    return s;
}

// Row colour pulled towards the border colour inside the border band.
Colour bandColour(Colour row, Colour border, int32_t borderWidth, double distance) {
    if (borderWidth <= 0 || distance <= -borderWidth) return row;
    // Runs from 0 at the band's inner limit to 1 at the outline: width 2 and distance -1 give an
    // even mix.
    const double v = std::clamp((distance + borderWidth) / borderWidth, 0.0, 1.0);
    return mixColours(row, border, v);
}

// Both tile variants walk the same pixels; only the edge composition differs.
template <typename EdgeFn>
BoxTile renderTile(const BoxTileKey& key, EdgeFn edgePixel) {
    BoxTile tile;
    const TileGeometry g = tileGeometry(key);
    tile.margin = static_cast<int32_t>(g.margin);
    // A refused tile keeps its margin but has zero size, which callers can test for.
    if (g.pixelCount == 0) return tile;
    tile.width = static_cast<int32_t>(g.width);
    tile.height = static_cast<int32_t>(g.height);
    tile.pixels.assign(g.pixelCount, 0u);
    const std::vector<Colour> rows = rowColours(key, g);
    for (int64_t j = 0; j < g.height; ++j) {
        uint32_t* out = tile.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(g.width);
        const Colour row = rows[static_cast<size_t>(j)];
        const uint32_t plain = packPixel(255, row);
        for (int64_t i = 0; i < g.width; ++i) {
            // Shifts to box coordinates, where (0, 0) is the box's top left pixel and the margin
            // is negative.
            const int64_t x = i - g.margin, y = j - g.margin;
            out[i] = interiorPixel(key, x, y) ? plain : edgePixel(sampleEdge(key, x, y), row);
        }
    }
    return tile;
}

}  // namespace

int32_t boxTileMargin(const BoxTileKey& key) {
    if (key.shadow <= 0) return 2;
    // The offset counts by its absolute value, because a negative one moves the shadow upwards.
    const int64_t margin = std::abs(int64_t{key.shadowOffset}) + std::max(key.shadowBlur, 0) + 2;
    return static_cast<int32_t>(std::min<int64_t>(margin, std::numeric_limits<int32_t>::max()));
}

// Folds the point into one quarter and measures from the box shrunk by radius. For 100 x 40 with
// radius 10, the point (50, 0.5) has qy = 9.5 and gives 9.5 - 10 = -0.5.
double roundedBoxDistance(double px, double py, double width, double height, double radius) {
    const double qx = std::abs(px - width / 2) - (width / 2 - radius);
    const double qy = std::abs(py - height / 2) - (height / 2 - radius);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

uint32_t composeBoxPixel(double distance, double shadowAlpha, Colour row, Colour border,
                         int32_t borderWidth) {
    // Coverage is 1 from half a pixel inside the outline, 0.5 on it and 0 from half a pixel
    // outside.
    const double c = std::min(0.5 - distance, 1.0);
    if (c <= 0) return shadowAlpha <= 0 ? 0u : packPixel(roundTo8Bit(255 * shadowAlpha), Colour{});
    const double alpha = shadowAlpha * (1 - c) + c;
    const Colour colour = bandColour(row, border, borderWidth, distance);
    // Straight alpha: undo the coverage weighting so the blend restores it.
    const Colour straight{roundTo8Bit(colour.red * c / alpha), roundTo8Bit(colour.green * c / alpha),
                          roundTo8Bit(colour.blue * c / alpha)};
    return packPixel(roundTo8Bit(255 * alpha), straight);
}

uint64_t hashBoxTileKey(const BoxTileKey& key) {
    uint64_t h = FnvOffsetBasis;
    for (int32_t v : {key.width, key.height, key.radius, key.borderWidth, key.shadowOffset,
                      key.shadowBlur})
        h = fnvStep(h, static_cast<uint64_t>(int64_t{v}));
    // 0.0 and -0.0 compare equal, so both must hash alike.
    h = fnvStep(h, key.shadow == 0 ? 0 : std::hash<double>{}(key.shadow));
    for (Colour c : {key.top, key.bottom, key.border, key.background}) h = fnvStep(h, packColour(c));
    return h;
}

BoxTile renderBoxTile(const BoxTileKey& key) {
    return renderTile(key, [&key](const EdgeSample& s, Colour row) {
        return composeBoxPixel(s.distance, s.shadow, row, key.border, key.borderWidth);
    });
}

BoxTile renderBoxOpaque(const BoxTileKey& key) {
    const Colour bg = key.background;
    return renderTile(key, [&key, bg](const EdgeSample& s, Colour row) {
        // The shadow darkens the background first and the box is then laid over it by coverage.
        const Colour shaded = mixColours(bg, Colour{}, s.shadow);  // bg - bg * shadow
        const double c = std::min(0.5 - s.distance, 1.0);
        if (c <= 0) return packPixel(255, shaded);
        const Colour colour = bandColour(row, key.border, key.borderWidth, s.distance);
        return packPixel(255, mixColours(shaded, colour, c));
    });
}

// Alphas 0, 0, 90, 255, 255, 40, 0 give the visible run 2..6 and the opaque run 3..5, ends
// excluded. In a fully transparent row all four values equal the width.
void markTileRuns(BoxTile& tile) {
    const auto w = static_cast<size_t>(tile.width), h = static_cast<size_t>(tile.height);
    for (auto* runs : {&tile.visibleBegin, &tile.visibleEnd, &tile.opaqueBegin, &tile.opaqueEnd})
        runs->assign(h, 0);
    for (size_t row = 0; row < h; ++row) {
        const uint32_t* p = tile.pixels.data() + row * w;
        auto alpha = [p](size_t i) { return p[i] >> 24; };
        size_t begin = 0, end = w;
        while (begin < w && alpha(begin) == 0) ++begin;
        while (end > begin && alpha(end - 1) == 0) --end;
        size_t opaque = begin;
        while (opaque < end && alpha(opaque) != 255) ++opaque;
        // Stops at the first gap; opaque pixels after it count as blended ones, which costs time
        // but not correctness.
        size_t opaqueEnd = opaque;
        while (opaqueEnd < end && alpha(opaqueEnd) == 255) ++opaqueEnd;
        tile.visibleBegin[row] = static_cast<int32_t>(begin);
        tile.visibleEnd[row] = static_cast<int32_t>(end);
        tile.opaqueBegin[row] = static_cast<int32_t>(opaque);
        tile.opaqueEnd[row] = static_cast<int32_t>(opaqueEnd);
    }
}

const BoxTile& BoxTileCache::get(const BoxTileKey& key) {
    auto hit = tiles.find(key);
    if (hit != tiles.end()) return hit->second;
    BoxTile tile = renderBoxTile(key);
    markTileRuns(tile);
    ++rendered;
    // Clearing before the insert keeps the returned tile alive but destroys all earlier ones, so a
    // caller must not hold a reference across another get.
    if (tiles.size() >= MaxTiles) tiles.clear();
    return tiles.emplace(key, std::move(tile)).first->second;
}

BoxTileCache& boxTileCache() {
    // Never destroyed, so tiles stay usable during process exit.
    static auto* cache = new BoxTileCache;
    return *cache;
}
