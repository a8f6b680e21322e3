// Stable backdrops for soft boxes. A soft box blends its anti-aliased edges
// and shadow onto what the window shows; redrawn in place, it would blend onto
// its own previous output and darken frame after frame. Each place a box is
// drawn remembers what lay under it and what was written there: a pixel that
// still holds what was written is blended onto the remembered backdrop, a
// pixel that something else has since painted is taken as the new backdrop.
// A write into a covered part of the window never shows, and the back buffer
// may later put back an older frame there: so the last write that was seen to
// arrive is remembered too, and a pixel showing it gets its backdrop back.
// Inside a full redraw what lies under a place is read from the window once,
// at its first draw; after that the program's own drawing keeps it (the
// window background, the table's face, the boxes below), and a box is
// composed from the memory without reading the window again.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "toolkit/softbox.h"

/* Places */
// Where a tile is blended: the drawable and the visible area in it.
struct BlendPlace {
    Drawable drawable = 0;
    int64_t x = 0, y = 0, width = 0, height = 0;
    auto operator<=>(const BlendPlace&) const = default;
};

// The last blend of a place as the server holds it: a pixmap of the area
// and the clip of its visible pixels, so that drawing the same box over the
// same backdrop again is one copy inside the server.
struct ComposedBox {
    Display* display = nullptr;  // of the window the place is in
    Pixmap pixmap = 0;           // none until the first composition
    BoxTileKey key;              // the tile it holds
    bool valid = false;
    std::vector<XRectangle> clip;  // visible pixels, relative to the area
};

struct BlendMemory {
    std::vector<uint32_t> backdrop;  // 0xRRGGBB under the box, per visible pixel
    std::vector<uint32_t> written;   // 0xRRGGBB the last blend wrote
    std::vector<uint32_t> seenBackdrop;  // the same for the last write read back
    std::vector<uint32_t> seenWritten;   // NoPixel until one was
    const void* lastTile = nullptr;      // the tile pixels of the last blend
    ComposedBox composed;
    bool readAgain = false;  // exposed since: the next draw reads the window
    explicit BlendMemory(size_t pixels = 0);
};
inline constexpr uint32_t NoPixel = 0xFFFFFFFFu;  // never a 0xRRGGBB value

// The places soft boxes are drawn at; forgets all when it exceeds MaxPlaces.
// Forgetting a place frees its pixmap.
struct BackdropCache {
    static constexpr size_t MaxPlaces = 64;
    std::map<BlendPlace, BlendMemory> places;
    // The memory of place; fresh is set when it had none (both vectors sized).
    BlendMemory& at(const BlendPlace& place, bool& fresh);
    // The memory of place, or none.
    BlendMemory* find(const BlendPlace& place);
    void forget(Drawable drawable);
    // Marks the places of drawable that meet the area to be read again: an
    // exposure showed there what the server had (cleared or covered
    // contents). Their memory stays, so what still shows their last write
    // keeps its backdrop.
    void readAgain(Drawable drawable, int64_t x, int64_t y, int64_t width, int64_t height);
    void clear();
    // A closed display's pixmaps went with it: drops them unfreed.
    void displayClosed(Display* display);
};
BackdropCache& backdropCache();

/* Blending */
// Straight-alpha tile pixel 0xAARRGGBB over a window pixel 0xRRGGBB.
uint32_t blendPixel(uint32_t tile, uint32_t under);
// under: what the window shows now, one 0xRRGGBB per visible pixel (row-major,
// width x height). Writes the blend to out and updates memory. Tile pixel
// (tileX + col, tileY + row) covers visible pixel (col, row).
void blendOntoBackdrop(const BoxTile& tile, int64_t tileX, int64_t tileY, const uint32_t* under,
                       int64_t width, int64_t height, BlendMemory& memory, bool fresh,
                       uint32_t* out);
