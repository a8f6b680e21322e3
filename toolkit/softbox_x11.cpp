// The X side of the soft box renderer: at a place's first draw read the
// covered area back and blend the cached tile over it on the client; after
// that blend over what the backdrop memory holds, keep the result in a pixmap
// and copy its visible pixels into the window.
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "toolkit/backdrop.h"
#include "toolkit/display_close.h"
#include "toolkit/render_settings.h"
#include "toolkit/softbox.h"

namespace {

// The image buffers below hold native 32-bit words.
constexpr int NativeByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

struct Area {
    int64_t x = 0, y = 0, width = 0, height = 0;
};

bool trueColourScreen(Display* display) {
    const int screen = DefaultScreen(display);
    return DefaultVisual(display, screen)->c_class == TrueColor &&
           DefaultDepth(display, screen) >= 24;
}

int screenOfRoot(Display* display, Window root) {
    for (int i = 0; i < ScreenCount(display); ++i)
        if (RootWindow(display, i) == root) return i;
    return -1;
}

// What drawSoftBox asks the server about its window. A full redraw draws
// several soft boxes; inside a frame the answers are asked for once.
struct WindowFacts {
    Display* display = nullptr;
    Drawable drawable = 0;
    bool geometry = false;  // XGetGeometry answered
    bool placementAsked = false;
    Window root = 0;
    unsigned width = 0, height = 0;
    bool viewable = false;
    int screen = -1;        // of the root, -1 when unknown
    bool placed = false;    // rootX, rootY are known
    int rootX = 0, rootY = 0;
};

struct FrameMemory {
    bool active = false;
    WindowFacts facts;
};

FrameMemory& frameMemory() {
    static FrameMemory memory;
    return memory;
}

WindowFacts queryWindowFacts(Display* display, Drawable drawable) {
    WindowFacts facts;
    facts.display = display;
    facts.drawable = drawable;
    int gx = 0, gy = 0;
    unsigned borderWidth = 0, depth = 0;
    facts.geometry = XGetGeometry(display, drawable, &facts.root, &gx, &gy, &facts.width,
                                  &facts.height, &borderWidth, &depth);
    return facts;
}

// Map state and place on the screen: only a read-back needs them, so a frame
// of composed boxes does without the two round trips.
void askPlacement(Display* display, WindowFacts& facts) {
    if (facts.placementAsked || !facts.geometry) return;
    facts.placementAsked = true;
    XWindowAttributes attributes;
    facts.viewable = XGetWindowAttributes(display, facts.drawable, &attributes) &&
                     attributes.map_state == IsViewable;
    if (!facts.viewable) return;
    facts.screen = screenOfRoot(display, facts.root);
    Window child = 0;
    facts.placed = facts.screen >= 0 && XTranslateCoordinates(display, facts.drawable, facts.root, 0,
                                                              0, &facts.rootX, &facts.rootY, &child);
}

WindowFacts& windowFacts(Display* display, Drawable drawable) {
    FrameMemory& frame = frameMemory();
    if (!frame.active || frame.facts.display != display || frame.facts.drawable != drawable)
        frame.facts = queryWindowFacts(display, drawable);
    return frame.facts;
}

// Reading a window that is not viewable, or an area of it beyond the screen,
// is a protocol error, and the default error handler ends the process; ask
// first and answer false instead.
bool readableArea(Display* display, WindowFacts& facts, const Area& area) {
    askPlacement(display, facts);
    if (!facts.viewable || !facts.placed) return false;
    const int64_t x = facts.rootX + area.x, y = facts.rootY + area.y;
    return x >= 0 && y >= 0 && x + area.width <= DisplayWidth(display, facts.screen) &&
           y + area.height <= DisplayHeight(display, facts.screen);
}

// The blend buffer is kept between draws: a fresh one per draw costs more in
// page faults than the blend itself.
std::vector<uint32_t>& blendBuffer(size_t pixels) {
    static auto* buffer = new std::vector<uint32_t>;
    if (buffer->size() < pixels) buffer->resize(pixels);
    return *buffer;
}

// Writes 32-bit words at (x, y); the buffer stays owned by the caller.
bool putPixels(Display* display, Drawable drawable, GC gc, std::vector<uint32_t>& pixels,
               int64_t width, int64_t height, int64_t x, int64_t y) {
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    const bool fits = image->bits_per_pixel == 32;
    if (fits) {
        image->byte_order = NativeByteOrder;
        XPutImage(display, drawable, gc, image, 0, 0, static_cast<int>(x), static_cast<int>(y),
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    image->data = nullptr;  // the vector frees it
    XDestroyImage(image);
    return fits;
}

bool putOpaque(Display* display, Drawable drawable, GC gc, const BoxTileKey& key, int64_t ox,
               int64_t oy) {
    BoxTile opaque = renderBoxOpaque(key);
    for (uint32_t& p : opaque.pixels) p &= 0xFFFFFFu;
    return putPixels(display, drawable, gc, opaque.pixels, opaque.width, opaque.height, ox, oy);
}

bool& readBackAlways() {
    static bool always = false;
    return always;
}

uint64_t readBackCount = 0;

// The visible pixels of a tile over an area of it, as bands of rows with the
// same span, relative to the area.
std::vector<XRectangle> visibleClip(const BoxTile& tile, int64_t tileX, int64_t tileY,
                                    int64_t width, int64_t height) {
    std::vector<XRectangle> bands;
    for (int64_t row = 0; row < height; ++row) {
        const auto tileRow = static_cast<size_t>(tileY + row);
        const int64_t begin = std::clamp<int64_t>(tile.visibleBegin[tileRow] - tileX, 0, width);
        const int64_t end = std::clamp<int64_t>(tile.visibleEnd[tileRow] - tileX, begin, width);
        if (end <= begin) continue;
        if (!bands.empty()) {
            XRectangle& last = bands.back();
            if (last.x == begin && last.width == end - begin && last.y + last.height == row) {
                ++last.height;
                continue;
            }
        }
        bands.push_back(XRectangle{static_cast<short>(begin), static_cast<short>(row),
                                   static_cast<unsigned short>(end - begin), 1});
    }
    return bands;
}

// The GC of the copies, for one display at a time: its clip changes with
// every box, and copies from a pixmap need no exposure events.
struct CopyGc {
    Display* display = nullptr;
    GC gc = nullptr;
};
CopyGc copyGcOf;

// A closed display took its pixmaps and GC along; a later connection may get
// the same window ids, so its places must not be taken for the old ones.
void forgetClosedDisplay(Display* display) {
    backdropCache().displayClosed(display);
    if (copyGcOf.display != display) return;
    XFreeGC(display, copyGcOf.gc);  // the client's record; the server frees its own
    copyGcOf = CopyGc{};
}

GC copyGc(Display* display, Drawable drawable) {
    if (copyGcOf.display != display || !copyGcOf.gc) {
        XGCValues values{};
        values.graphics_exposures = False;
        copyGcOf = {display, XCreateGC(display, drawable, GCGraphicsExposures, &values)};
        onDisplayClose(display, forgetClosedDisplay);
    }
    return copyGcOf.gc;
}

// A place drawn before: the tile blended over the remembered backdrop, as a
// read-back still showing the last write would give, kept in the place's
// pixmap until the tile changes; then its visible pixels are copied.
bool composeFromMemory(Display* display, Drawable drawable, const BoxTile& tile,
                       const BoxTileKey& key, const Area& area, int64_t tileX, int64_t tileY,
                       BlendMemory& memory) {
    ComposedBox& composed = memory.composed;
    const auto w = static_cast<unsigned>(area.width), h = static_cast<unsigned>(area.height);
    if (!composed.valid || !(composed.key == key)) {
        const size_t pixels = static_cast<size_t>(area.width) * static_cast<size_t>(area.height);
        static auto* under = new std::vector<uint32_t>;
        under->assign(memory.written.begin(), memory.written.end());
        std::vector<uint32_t>& blended = blendBuffer(pixels);
        blendOntoBackdrop(tile, tileX, tileY, under->data(), area.width, area.height, memory, false,
                          blended.data());
        if (!composed.pixmap) {
            const int depth = DefaultDepth(display, DefaultScreen(display));
            composed.pixmap = XCreatePixmap(display, drawable, w, h, static_cast<unsigned>(depth));
        }
        GC whole = copyGc(display, drawable);
        XSetClipMask(display, whole, None);  // the last copy's clip
        if (!putPixels(display, composed.pixmap, whole, blended, area.width, area.height, 0, 0))
            return false;
        composed.clip = visibleClip(tile, tileX, tileY, area.width, area.height);
        composed.key = key;
        composed.valid = true;
    }
    GC gc = copyGc(display, drawable);
    if (composed.clip.empty()) return true;
    XSetClipRectangles(display, gc, static_cast<int>(area.x), static_cast<int>(area.y),
                       composed.clip.data(), static_cast<int>(composed.clip.size()), YXBanded);
    XCopyArea(display, composed.pixmap, drawable, gc, 0, 0, w, h, static_cast<int>(area.x),
              static_cast<int>(area.y));
    return true;
}

}  // namespace

void setSoftBoxReadBack(bool always) { readBackAlways() = always; }

uint64_t softBoxReadBacks() { return readBackCount; }

const uint32_t* readBackPixels(XImage* image, int64_t width, int64_t height) {
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
        image->bytes_per_line == 4 * width && NativeByteOrder == LSBFirst)
        return reinterpret_cast<const uint32_t*>(image->data);
    static auto* copy = new std::vector<uint32_t>;
    copy->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            (*copy)[static_cast<size_t>(y * width + x)] = static_cast<uint32_t>(
                XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF);
    return copy->data();
}

void beginSoftBoxFrame() {
    frameMemory().active = true;
    frameMemory().facts = WindowFacts{};
}

void endSoftBoxFrame() {
    frameMemory().active = false;
    frameMemory().facts = WindowFacts{};
}

BoxTileKey softBoxKey(int64_t width, int64_t height, int radius, Colour top, Colour bottom,
                      Colour border, double shadowFactor) {
    const ToolkitStyle& look = toolkitStyle();
    BoxTileKey key;
    key.width = static_cast<int32_t>(width);
    key.height = static_cast<int32_t>(height);
    key.radius = std::clamp<int32_t>(radius, 0, static_cast<int32_t>(std::min(width, height) / 2));
    key.borderWidth = look.borderWidth;
    key.shadowOffset = look.shadowOffset;
    key.shadowBlur = look.shadowBlur;
    key.shadow = shadowFactor * look.shadowOpacity;
    key.top = top;
    key.bottom = bottom;
    key.border = border;
    key.background = look.background;
    return key;
}

bool drawSoftBox(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                 int radius, Colour top, Colour bottom, Colour border, double shadowFactor) {
    const int64_t w = int64_t{x1} - x0, h = int64_t{y1} - y0;
    if (w <= 2 || h <= 2 || w > std::numeric_limits<int32_t>::max() ||
        h > std::numeric_limits<int32_t>::max())
        return false;
    if (!trueColourScreen(display)) return false;
    const BoxTileKey key = softBoxKey(w, h, radius, top, bottom, border, shadowFactor);
    const BoxTile& tile = boxTileCache().get(key);
    if (tile.pixels.empty()) return false;  // too large for one tile
    WindowFacts& facts = windowFacts(display, drawable);
    if (!facts.geometry) return false;
    const int64_t gw = facts.width, gh = facts.height;
    const int64_t ox = int64_t{x0} - tile.margin, oy = int64_t{y0} - tile.margin;
    const int64_t sx = std::max<int64_t>(ox, 0), sy = std::max<int64_t>(oy, 0);
    const int64_t ex = std::min<int64_t>(gw, ox + tile.width);
    const int64_t ey = std::min<int64_t>(gh, oy + tile.height);
    if (ex <= sx || ey <= sy) return true;
    const Area area{sx, sy, ex - sx, ey - sy};
    const BlendPlace place{drawable, sx, sy, area.width, area.height};
    // A full redraw paints under each box what the last one painted (the
    // window background, its own fills, the boxes below), so a place it drew
    // before is composed from its memory. A box drawn on its own reads back.
    if (frameMemory().active && !readBackAlways()) {
        BlendMemory* known = backdropCache().find(place);
        if (known && known->composed.display == display && !known->readAgain)
            return composeFromMemory(display, drawable, tile, key, area, sx - ox, sy - oy, *known);
    }
    XImage* under = nullptr;
    if (readableArea(display, facts, area)) {
        ++readBackCount;
        under = XGetImage(display, drawable, static_cast<int>(sx), static_cast<int>(sy),
                          static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                          AllPlanes, ZPixmap);
    }
    if (!under) return putOpaque(display, drawable, gc, key, ox, oy);
    bool fresh = false;
    BlendMemory& memory = backdropCache().at(place, fresh);
    if (fresh) {
        memory.composed.display = display;
        onDisplayClose(display, forgetClosedDisplay);
    }
    memory.composed.valid = false;  // the window was read: the pixmap may be behind
    memory.readAgain = false;
    const uint32_t* shown = readBackPixels(under, area.width, area.height);
    if (shown == reinterpret_cast<const uint32_t*>(under->data)) {
        // The read-back is in our own pixel layout: blend in place and send it back.
        auto* pixels = reinterpret_cast<uint32_t*>(under->data);
        blendOntoBackdrop(tile, sx - ox, sy - oy, pixels, area.width, area.height, memory, fresh,
                          pixels);
        XPutImage(display, drawable, gc, under, 0, 0, static_cast<int>(sx), static_cast<int>(sy),
                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        XDestroyImage(under);
        return true;
    }
    const size_t pixels = static_cast<size_t>(area.width) * static_cast<size_t>(area.height);
    std::vector<uint32_t>& blended = blendBuffer(pixels);
    blendOntoBackdrop(tile, sx - ox, sy - oy, shown, area.width, area.height, memory, fresh,
                      blended.data());
    XDestroyImage(under);
    return putPixels(display, drawable, gc, blended, area.width, area.height, sx, sy);
}
