// The colour theme catalogue: twelve fixed palettes a run may pick by name,
// and the process-wide selected theme (none unless a theme was chosen).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

/* Catalogue rows */
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

inline constexpr int ThemeSlotCount = 18;

struct Theme {
    const char* id;           // name on the command line and in PANELKIT_THEME
    const char* title;        // display name, not shown by this program
    const char* description;  // one sentence, shown in the theme list
    bool dark;                // dark palette: "dark" in the list, stronger shadows
    Rgb colours[ThemeSlotCount];
};

std::span<const Theme> themeCatalogue();

/* Lookup and listing */
// First row whose id equals name exactly; nullptr for the empty name or no match.
const Theme* findTheme(std::string_view name);
// The header line and one line per row, in catalogue order.
void listThemes(FILE* out);

/* The run's selected theme: set while the command line is parsed, fixed afterwards */
const Theme* selectedTheme();
void setSelectedTheme(const Theme* theme);
