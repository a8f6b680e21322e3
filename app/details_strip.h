// The details strip under the summary: the chosen command's facts fitted to
// the strip's width, on one line, else on two split between its parts, and
// a line still too wide cut in the middle. Pure: widths from the font (8
// pixels a byte without one).
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

// Between the parts of a details line.
inline constexpr std::string_view DetailsPartSeparator = "  |  ";

// text with its middle replaced by ".." so that it fits limit; its start and
// end kept in equal measure, cut on character boundaries. ".." alone when
// nothing else fits.
std::string cutMiddle(XFontStruct* font, std::string_view text, int limit);

// The strip's caption for width pixels and up to lines lines (1 or 2),
// lines parted by '\n': the whole text when it fits on one; else the parts
// split where the first line holds the most, each line cut in the middle
// when a part alone is too wide.
std::string fitDetails(XFontStruct* font, std::string_view text, int width, int lines);
