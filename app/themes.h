// The colour theme catalogue: twelve fixed palettes a run may pick by name.
// The parser hands the chosen row to the toolkit (setSelectedTheme).
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "toolkit/theme.h"

/* Catalogue rows (the record is the toolkit's: toolkit/theme.h) */
std::span<const Theme> themeCatalogue();

/* Lookup and listing */
// First row whose id equals name exactly; nullptr for the empty name or no match.
const Theme* findTheme(std::string_view name);
// The header line and one line per row, in catalogue order.
void listThemes(FILE* out);
