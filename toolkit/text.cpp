#include "toolkit/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/safe_text.h"
#include "toolkit/display_close.h"
#include "toolkit/render_settings.h"
#include "toolkit/rounding.h"
#include "toolkit/width_cache.h"

namespace {

// Styles copied out of the table keep pointing at their fonts, so fonts stay
// loaded until their display is closed; loads the cache does not keep (caches
// disabled) are owned here all the same.
struct FontRegistry {
    std::map<std::pair<Display*, std::string>, XFontStruct*> byName;
    std::map<Display*, std::vector<XFontStruct*>> loaded;
};

FontRegistry& fonts() {
    static auto* registry = new FontRegistry;
    return *registry;
}

WidthCache& widthCache() {
    static auto* cache = new WidthCache;
    return *cache;
}

// Font ids are per connection and come back in later ones: widths measured
// with a closed connection's fonts are dropped with it.
void forgetDisplay(Display* display) {
    FontRegistry& registry = fonts();
    for (auto it = registry.byName.begin(); it != registry.byName.end();)
        it = it->first.first == display ? registry.byName.erase(it) : std::next(it);
    auto owned = registry.loaded.find(display);
    if (owned != registry.loaded.end()) {
        for (XFontStruct* font : owned->second) XFreeFont(display, font);
        registry.loaded.erase(owned);
    }
    widthCache().clear();
}

constexpr std::string_view Dots = "...";

int32_t serverTextWidth(XFontStruct* font, std::string_view text) {
    std::string safe;
    if (!isSafeText(text)) text = safe = safeText(text);
    // XTextWidth counts in int; nothing drawn on one line comes near that.
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    return XTextWidth(font, text.data(), length);
}

// The cache key, built in one buffer that is reused: widths are looked up many
// times a frame, and a hit then allocates nothing. Main thread only.
const std::string& widthKey(const XFontStruct* font, std::string_view text) {
    static auto* key = new std::string;
    char id[24];
    const int n = std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(font->fid));
    key->assign(id, static_cast<size_t>(n));
    key->push_back('\0');
    key->append(text);
    return *key;
}

// Width of text followed by "...", measured as one string like every other width.
int32_t widthWithDots(XFontStruct* font, std::string_view text) {
    std::string candidate(text);
    candidate.append(Dots);
    return textWidth(font, candidate);
}

}  // namespace

XFontStruct* loadFont(Display* display, const std::string& name) {
    if (name.empty()) return nullptr;
    FontRegistry& registry = fonts();
    const bool cached = !cachesDisabled();
    if (cached) {
        auto hit = registry.byName.find({display, name});
        if (hit != registry.byName.end()) return hit->second;
    }
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    if (!font) return nullptr;  // not remembered: the next call asks again
    registry.loaded[display].push_back(font);
    onDisplayClose(display, forgetDisplay);
    if (cached) registry.byName[{display, name}] = font;
    return font;
}

int32_t fontHeight(const XFontStruct* font) { return font ? font->ascent + font->descent : 0; }

void addStyle(StyleTable& table, const std::string& name, Colour face, Colour altFace,
              Colour border, Colour text, int32_t cornerRadius, int32_t lineWidth,
              const std::string& fontName) {
    Style style;
    const Colour colours[4] = {face, altFace, border, text};
    for (int role = 0; role < 4; ++role) {
        style.colour[role] = colours[role];
        style.pixel[role] = allocPixel(table.display, table.screen, colours[role]);
    }
    style.rgbValid = true;
    style.cornerRadius = cornerRadius;
    style.lineWidth = lineWidth;
    style.name = name;
    if (!fontName.empty()) style.font = loadFont(table.display, fontName);
    if (!style.font) style.font = loadFont(table.display, "fixed");
    if (!style.font) style.font = loadFont(table.display, "helvetica");
    if (!style.font) {
        // The name is data: it goes through %s, never into the format.
        std::printf("Failed to load any font (tried: %s%sfixed, helvetica)\n", fontName.c_str(),
                    fontName.empty() ? "" : ", ");
        std::fflush(stdout);
        return;
    }
    table.styles.push_back(std::move(style));
}

int32_t textWidth(XFontStruct* font, std::string_view text) {
    if (!font) return static_cast<int32_t>(std::min<uint64_t>(8 * uint64_t{text.size()}, INT32_MAX));
    if (cachesDisabled()) return serverTextWidth(font, text);
    const std::string& key = widthKey(font, text);
    WidthCache& cache = widthCache();
    if (const std::optional<int32_t> hit = cache.find(key)) return *hit;
    const int32_t width = serverTextWidth(font, text);
    cache.insert(key, width);
    return width;
}

size_t textWidthCacheSize() { return widthCache().size(); }

std::string ellipsize(const Style& style, std::string_view text, int32_t available) {
    if (available <= 0) return {};
    if (textWidth(style.font, text) <= available) return std::string(text);
    std::string_view rest = text;
    if (textWidth(style.font, Dots) > available) {
        while (!rest.empty() && textWidth(style.font, rest) > available) rest = utf8DropLast(rest);
        return std::string(rest);
    }
    while (!rest.empty() && widthWithDots(style.font, rest) > available) rest = utf8DropLast(rest);
    std::string result(rest);
    result.append(Dots);
    return result;
}

int32_t textInset(const Style& style) {
    if (!roundedActive()) return 2;
    const ToolkitStyle& look = toolkitStyle();
    const int32_t basis = std::min(std::max(look.baseRadius, fontHeight(style.font)), 40);
    const auto inset = static_cast<int32_t>(std::lround(basis * look.textInsetScale));
    return std::max(inset, 2);
}

TextLayout layoutText(const Style& style, int x0, int y0, int x1, int y1, std::string_view text) {
    TextLayout layout;
    if (!style.font || text.empty()) return layout;
    const int64_t inset = textInset(style);
    const int64_t w = int64_t{x1} - x0;
    const int64_t room = std::clamp<int64_t>(w - 2 * inset, INT32_MIN, INT32_MAX);
    layout.line = ellipsize(style, text, static_cast<int32_t>(room));
    if (layout.line.empty()) return layout;
    const int64_t tw = textWidth(style.font, layout.line);
    int64_t x = x0 + inset;
    if (w - tw >= 0 && (w - tw) / 2 >= inset) x = x0 + (w - tw) / 2;
    if (x1 - inset - tw >= x0 + inset) x = std::min(x, x1 - inset - tw);
    // Floor, not truncation: a box shorter than the glyphs still centres them.
    const int64_t baseline =
        y0 + floorDiv<int64_t>(int64_t{y1} - y0 + style.font->ascent - style.font->descent, 2);
    layout.x = static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
    layout.baseline = static_cast<int>(std::clamp<int64_t>(baseline, INT_MIN, INT_MAX));
    return layout;
}

void drawText(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
              int x1, int y1, std::string_view text) {
    const TextLayout layout = layoutText(style, x0, y0, x1, y1, text);
    if (layout.line.empty()) return;
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.pixel[RoleText]);
    drawString(display, drawable, gc, layout.x, layout.baseline, layout.line);
}

void drawString(Display* display, Drawable drawable, GC gc, int x, int baseline, std::string_view text) {
    std::string safe;
    if (!isSafeText(text)) text = safe = safeText(text);
    XDrawString(display, drawable, gc, x, baseline, text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)));
}
