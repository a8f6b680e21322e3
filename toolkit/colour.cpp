/*
 * Turns colours into X pixels and picks the style a widget draws with. allocPixel packs a colour
 * into a cache key, asks the server on a miss and registers forgetDisplay, which drops that
 * display's entries when it closes. The theme and shading helpers work on plain component values
 * and touch neither the cache nor the server.
 */
#include "toolkit/colour.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "toolkit/display_close.h"
#include "toolkit/render_settings.h"

namespace {

using ColourKey = std::tuple<Display*, int, uint32_t>;

// Never shrinks: the colours stay allocated on the server for the whole run.
std::map<ColourKey, uint32_t>& colourCache() {
    static auto* cache = new std::map<ColourKey, uint32_t>;
    return *cache;
}

void forgetDisplay(Display* display) {
    auto& cache = colourCache();
    // Tuples sort by display first, so these bounds enclose every screen and colour of this
    // display and no other's.
    cache.erase(cache.lower_bound(ColourKey{display, INT32_MIN, 0}),
                cache.upper_bound(ColourKey{display, INT32_MAX, UINT32_MAX}));
}

int32_t roundComponent(double value) { return static_cast<int32_t>(std::round(value)); }

}  // namespace

uint32_t packColour(Colour c) {
    // Only the low 8 bits count: 255, 128, 0 gives 0xFF8000, while a component of 256 wraps to 0.
    return (static_cast<uint32_t>(c.red & 255) << 16) | (static_cast<uint32_t>(c.green & 255) << 8) |
           static_cast<uint32_t>(c.blue & 255);
}

unsigned short colourChannel(int32_t component, ChannelWidth width) {
    const int byte = component & 255;
    // For 128, BothBytes gives 128 * 257 = 32896 (0x8080) and HighByte gives 32768 (0x8000).
    return static_cast<unsigned short>(width == ChannelWidth::BothBytes ? byte * 257 : byte << 8);
}

XColor colourRequest(Colour c, ChannelWidth width) {
    XColor request{};
    request.red = colourChannel(c.red, width);
    request.green = colourChannel(c.green, width);
    request.blue = colourChannel(c.blue, width);
    request.flags = DoRed | DoGreen | DoBlue;
    return request;
}

uint32_t allocPixel(Display* display, int screen, Colour c) {
    const ColourKey key{display, screen, packColour(c)};
    const bool cached = !cachesDisabled();
    // Read once, so the lookup and the store below follow the same setting.
    if (cached) {
        auto hit = colourCache().find(key);
        if (hit != colourCache().end()) return hit->second;
    }
    XColor request = colourRequest(c);
    // A failure is not remembered, so the next request asks the server again.
    if (!XAllocColor(display, DefaultColormap(display, screen), &request))
        return static_cast<uint32_t>(BlackPixel(display, screen));
    const auto pixel = static_cast<uint32_t>(request.pixel);
    if (cached) {
        colourCache()[key] = pixel;
        // Repeated on each store because closing a display drops its hooks; a later connection at
        // the same address has to register again.
        onDisplayClose(display, forgetDisplay);
    }
    return pixel;
}

size_t colourCacheSize() { return colourCache().size(); }

Colour colourOf(Rgb rgb) { return Colour{rgb.red, rgb.green, rgb.blue}; }

Colour themeColour(int slot, Colour fallback) {
    const Theme* theme = selectedTheme();
    if (!theme || slot < 0 || slot >= ThemeSlotCount) return fallback;
    return colourOf(theme->colours[slot]);
}

Colour lighten(Colour c, double fraction) {
    // 100 lightened by 0.5 is 177.5, rounded to 178. Nothing clamps: a fraction above 1 can pass
    // 255, which packColour would then wrap.
    auto up = [fraction](int32_t x) { return roundComponent(x + (255 - x) * fraction); };
    return Colour{up(c.red), up(c.green), up(c.blue)};
}

Colour darken(Colour c, double fraction) {
    auto down = [fraction](int32_t x) { return roundComponent(x - x * fraction); };
    return Colour{down(c.red), down(c.green), down(c.blue)};
}

Style resolveStyle(StyleTable& table, std::string_view name) {
    if (!name.empty()) {
        for (const Style& style : table.styles)
            if (style.name == name) return style;
    }
    // An empty table returns before the index check, leaving currentStyle untouched.
    if (table.styles.empty()) return Style{};
    const auto count = static_cast<int64_t>(table.styles.size());
    if (table.currentStyle < 0 || table.currentStyle >= count) {
        table.currentStyle = 0;
        return table.styles.front();
    }
    return table.styles[static_cast<size_t>(table.currentStyle)];
}
