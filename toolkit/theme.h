// The theme record the toolkit draws with: a row of 18 named colour slots, and
// the run's theme, handed to the toolkit once while the options are settled.
// The catalogue of rows belongs to the application (app/themes.h).
#pragma once

#include <cstdint>

/* Theme rows */
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// What each colour slot holds. The program reads Background, Foreground,
// Surface, Selection, Border and Muted; the others only travel with the row.
enum ThemeSlot : int {
    SlotBackground = 0,  // window, chart, and the soft boxes' fallback backdrop
    SlotForeground = 1,  // text and border of the style "default", table disabled text
    SlotSurface = 2,     // face of the style "default", label selection, table background
    SlotAccent = 3,
    SlotSelection = 4,   // table selection
    SlotBorder = 5,      // alternate face, chart and table grid
    SlotMuted = 6,       // chart axis, disabled text
    SlotSuccess = 7,
    SlotWarning = 8,
    SlotDanger = 9,
    SlotSeries1 = 10,    // 10..17: a palette for data series
    SlotSeries2 = 11,
    SlotSeries3 = 12,
    SlotSeries4 = 13,
    SlotSeries5 = 14,
    SlotSeries6 = 15,
    SlotSeries7 = 16,
    SlotSeries8 = 17,
};

inline constexpr int ThemeSlotCount = 18;
static_assert(SlotSeries8 + 1 == ThemeSlotCount);

struct Theme {
    const char* id;           // name on the command line and in PANELKIT_THEME
    const char* title;        // display name, not shown by this program
    const char* description;  // one sentence, shown in the theme list
    bool dark;                // dark palette: "dark" in the list, stronger shadows
    Rgb colours[ThemeSlotCount];  // by ThemeSlot
};

/* The run's theme: none until handed over, fixed afterwards */
const Theme* selectedTheme();
void setSelectedTheme(const Theme* theme);
