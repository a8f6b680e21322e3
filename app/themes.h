// The colour theme catalogue: twelve fixed palettes a run may pick by name.
// The parser hands the chosen row to the toolkit (setSelectedTheme).
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/theme.h"

/* Catalogue rows (the record is the toolkit's: toolkit/theme.h) */
std::span<const Theme> themeCatalogue();

/* Lookup and listing */
// First row whose id equals name exactly; nullptr for the empty name or no match.
const Theme* findTheme(std::string_view name);
// The theme names a misspelt name most likely meant, in catalogue order:
// those fewest edits away (a letter added, dropped, changed, or two
// neighbours swapped), when that is at most two; else those that contain
// name (three bytes or more: "solarized"); else none.
std::vector<std::string> nearestThemeNames(std::string_view name);
// The header line and one line per row, in catalogue order.
void listThemes(FILE* out);
