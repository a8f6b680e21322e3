// The soft box renderer: anti-aliased rounded boxes with a vertical gradient,
// a border band and a drop shadow, rendered on the client into cached tiles of
// straight-alpha pixels and blended onto what the window shows.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/colour.h"

/* Tiles */
struct BoxTileKey {
    int32_t width = 0;
    int32_t height = 0;
    int32_t radius = 0;        // already limited to min(width, height) / 2
    int32_t borderWidth = 0;
    int32_t shadowOffset = 0;
    int32_t shadowBlur = 0;
    double shadow = 0;         // caller's shadow factor * shadowOpacity
    Colour top, bottom, border;
    Colour background;         // only for the opaque variant
    bool operator==(const BoxTileKey&) const = default;
};

struct BoxTile {
    std::vector<uint32_t> pixels;  // row-major 0xAARRGGBB, straight alpha
    int32_t width = 0;             // box width + 2 * margin
    int32_t height = 0;
    int32_t margin = 0;
    // Per row: pixels before visibleBegin and from visibleEnd on are fully
    // transparent (the window shows through unchanged); [opaqueBegin,
    // opaqueEnd) inside them is fully opaque (the window is not looked at).
    // Only the pixels between need the blend.
    std::vector<int32_t> visibleBegin, visibleEnd, opaqueBegin, opaqueEnd;
};
// Fills the per-row runs of a rendered tile.
void markTileRuns(BoxTile& tile);

// 64-bit FNV-1a over the key's fields.
uint64_t hashBoxTileKey(const BoxTileKey& key);
struct BoxTileKeyHash {
    size_t operator()(const BoxTileKey& key) const { return hashBoxTileKey(key); }
};

// Tiles larger than this are not rendered (a box no screen can show whole).
inline constexpr size_t MaxTilePixels = size_t{1} << 25;

// Rendering a key whose box is empty or whose tile would exceed MaxTilePixels
// gives a tile without pixels (width and height 0).
BoxTile renderBoxTile(const BoxTileKey& key);
// Every pixel opaque, composed over key.background.
BoxTile renderBoxOpaque(const BoxTileKey& key);

/* The pure rules inside the renderers, for tests */
// Space left around the box for the shadow and the anti-aliased edge.
int32_t boxTileMargin(const BoxTileKey& key);
// Signed distance of the point (px, py) to a box (0, 0)-(width, height) with
// rounded corners of the radius; negative inside.
double roundedBoxDistance(double px, double py, double width, double height, double radius);
// One straight-alpha edge pixel from its distance to the box and the shadow's
// opacity there, the row's gradient colour and the border band.
uint32_t composeBoxPixel(double distance, double shadowAlpha, Colour row, Colour border,
                         int32_t borderWidth);

/* Cache: at most 1025 tiles; emptied whole before a 1026th is stored */
struct BoxTileCache {
    static constexpr size_t MaxTiles = 1025;
    std::unordered_map<BoxTileKey, BoxTile, BoxTileKeyHash> tiles;
    uint64_t rendered = 0;  // tiles rendered on misses
    // The tile for key, rendered and stored on a miss.
    const BoxTile& get(const BoxTileKey& key);
};
BoxTileCache& boxTileCache();

/* Frames */
// Between these two calls (a full redraw) the window's size, map state and
// place on the screen are asked for once, not once per box, and a box drawn
// where the last full redraw drew it is composed from its backdrop memory
// instead of reading the window back: the redraw paints the same things
// under it in the same order. Outside a frame every drawSoftBox asks and
// reads back.
void beginSoftBoxFrame();
void endSoftBoxFrame();

/* Drawing */
// The key drawSoftBox uses for a box of the size with the ToolkitStyle values:
// the radius limited to 0..min(width, height) / 2, the shadow strength scaled.
// The pixels of a width x height image read back from a window, row by row:
// a 32-bit LSB-first image's own memory (no per-pixel call), any other layout
// copied through XGetPixel into a buffer kept until the next call.
const uint32_t* readBackPixels(XImage* image, int64_t width, int64_t height);
BoxTileKey softBoxKey(int64_t width, int64_t height, int radius, Colour top, Colour bottom,
                      Colour border, double shadowFactor);
// True when drawn or wholly outside the drawable; false when the caller must
// fall back to plain drawing (tiny box, not a 24-bit TrueColor screen, ...).
// The drawable is a window. A box outside a frame, or drawn at a place for
// the first time, reads the window back for its backdrop (a window that
// cannot be read back, not viewable or the area partly off the screen, gets
// the opaque tile instead); inside a frame later draws there are composed
// from the backdrop memory and copied from a pixmap.
bool drawSoftBox(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                 int radius, Colour top, Colour bottom, Colour border, double shadowFactor);
// Reads the window back before every soft box, as the renderer did before it
// composed from its backdrops: the picture must be the same either way, and
// the tests and the frame benchmark compare the two.
void setSoftBoxReadBack(bool always);
// Windows read back for soft boxes since the start: places drawn for the
// first time, or every box with setSoftBoxReadBack(true).
uint64_t softBoxReadBacks();
