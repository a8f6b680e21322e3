// The toolkit's colour model and named drawing styles: colours become X pixels
// through a cache, the run's theme feeds the theme-or-default rule, and every
// widget draws with a Style copied out of the StyleTable.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/theme.h"

/* Colours */
struct Colour {
    int32_t red = 0;  // each 0..255
    int32_t green = 0;
    int32_t blue = 0;
    bool operator==(const Colour&) const = default;
};

// 0xRRGGBB, the colour cache's key and the soft renderer's pixel layout.
uint32_t packColour(Colour c);

// How an 8-bit component fills a 16-bit X channel: in the high byte only (255
// becomes 65280; the styles' colours) or in both bytes (255 becomes 65535).
enum class ChannelWidth : int { HighByte = 0, BothBytes = 1 };
unsigned short colourChannel(int32_t component, ChannelWidth width);
// The XAllocColor request for c, red, green and blue flagged.
XColor colourRequest(Colour c, ChannelWidth width = ChannelWidth::HighByte);
// The pixel for c on the screen's default colormap, through the colour cache
// unless caches are disabled. The screen's black pixel when allocation fails.
uint32_t allocPixel(Display* display, int screen, Colour c);
// Entries in the colour cache (one per display, screen and colour); for tests.
size_t colourCacheSize();
// A theme slot's colour.
Colour colourOf(Rgb rgb);
// The selected theme's colour in slot (a ThemeSlot) when a theme is selected
// and the slot exists; otherwise the fallback.
Colour themeColour(int slot, Colour fallback);
// Per component, rounded to nearest with halves away from zero.
Colour lighten(Colour c, double fraction);  // x + (255 - x) * f
Colour darken(Colour c, double fraction);   // x - x * f

/* Styles */
enum StyleRole : int { RoleFace = 0, RoleAltFace = 1, RoleBorder = 2, RoleText = 3 };

struct Style {
    uint32_t pixel[4] = {0, 0, 0, 0};  // by StyleRole
    Colour colour[4] = {};             // what the pixels were allocated from
    bool rgbValid = false;             // colour[] is real: soft rendering allowed
    int32_t cornerRadius = 0;          // plain rounded shapes
    int32_t lineWidth = 1;             // outline width
    XFontStruct* font = nullptr;       // none: no text, 8 px per byte
    std::string name;
};

// The drawing context every widget receives.
struct StyleTable {
    std::vector<Style> styles;  // registration order
    Display* display = nullptr;
    Window window = 0;
    int32_t screen = 0;
    GC gc = nullptr;
    int32_t currentStyle = 0;  // used for an empty or unknown style name
};

// A copy of the first style named name, else of the current style (resetting
// an out-of-range currentStyle to 0), else the zero style.
Style resolveStyle(StyleTable& table, std::string_view name);
