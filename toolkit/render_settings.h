// Process-wide switches of the drawing toolkit: the render mode (how exposures
// are served), the rounded look and its parameters, and the lookup-cache switch.
// Settled once at start-up; read by every drawing primitive afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "toolkit/colour.h"

/* Render mode */
enum class RenderMode : int {
    Immediate = 0,  // no back buffer: every exposure redraws all widgets
    Dirty = 1,      // pixmap copy; exposures copy the exposed rectangle
    Retained = 2,   // pixmap copy; exposures copy the whole pixmap
};

// The process-wide mode. The first call resolves it from PANELKIT_RENDER_MODE;
// every later call returns the same stored value, which callers may overwrite.
RenderMode& renderMode();
// The pure rule behind the first call: nullptr (unset) or any unknown word
// gives Retained.
RenderMode renderModeFromEnv(const char* value);
// A mode word of the command line ("immediate", "dirty", "retained",
// "prerender"), or nullopt when the word is none of them.
std::optional<RenderMode> renderModeFromWord(std::string_view word);
// The command-line override: an empty name means only --prerender was given.
void applyRenderOverride(std::string_view modeName, bool prerender);

// Set with Retained by "--render-mode prerender" or --prerender. Recorded only.
bool& prerenderRequested();

/* Rounded look */
struct ToolkitStyle {
    bool enabled = false;          // gate of the whole rounded look
    double largeScale = 1.1;       // radius factor for large boxes
    double smallScale = 0.5;       // radius factor for small boxes and buttons
    double textInsetScale = 0.9;   // horizontal text inset in rounded mode
    int32_t baseRadius = 16;       // smallest radius basis, pixels
    int32_t borderWidth = 1;       // anti-aliased border band, pixels
    int32_t shadowOffset = 6;      // downward shift of the drop shadow
    int32_t shadowBlur = 16;       // softness distance of the drop shadow
    double shadowOpacity = 0.45;   // peak shadow opacity (0.18 for light themes)
    double lightenAmount = 0.07;   // towards white for the top of a gradient
    double darkenAmount = 0.05;    // towards black for the bottom of a gradient
    Colour background{13, 17, 23}; // painted behind a soft box that cannot be read back
};

ToolkitStyle& toolkitStyle();
// Fills toolkitStyle() from the theme; nothing without a theme or with
// PANELKIT_ROUNDED set to "0" or "off".
void applyThemeStyle(const Theme* theme);
// enabled, and PANELKIT_ROUNDED (read at every call) is not "0" or "off".
bool roundedActive();

/* Lookup caches */
// Decided at the first call from PANELKIT_NO_CACHE ("1" or "on" disable).
bool cachesDisabled();

/* For tests: back to the state of a fresh process */
void resetRenderSettings();
