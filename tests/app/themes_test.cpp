// The theme catalogue: the list the user sees and the lookup by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/themes.h"

namespace {

// Collects what listThemes() writes to a stream. The buffer and its size are valid only once the
// stream is closed or flushed, so fclose comes before the copy. The memory belongs to the caller
// and is released with free().
std::string listText() {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    listThemes(out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The lines follow the catalogue's order, so adding, removing or moving a theme changes this text
// as well as the row numbers used in the FindTheme test.
TEST(ThemeList, ExactText) {
    const char* expected =
        "Available themes (--theme <name> or PANELKIT_THEME=<name>):\n"
        "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
        "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
        "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
        "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
        "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
        "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
        "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
        "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
        "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
        "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
        "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
        "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";
    EXPECT_EQ(listText(), expected);
}

TEST(ThemeList, ThirteenLinesIdsPaddedToTwentyColumns) {
    std::string text = listText();
    std::vector<std::string> lines;
    size_t start = 0;
    // Each turn takes one line and moves start just past its newline. When no newline is left,
    // start is at the end of the text only if nothing follows the last one, which the next check
    // relies on.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "text must end with a newline";
    // One heading and twelve themes. This stops the test on a mismatch, because the loop below
    // uses line numbers to index the catalogue.
    ASSERT_EQ(lines.size(), 13u);
    for (size_t i = 1; i < lines.size(); ++i) {
        const Theme& row = themeCatalogue()[i - 1];
        // Two spaces, the id padded to 20, one space: the description starts at column 23.
        EXPECT_EQ(lines[i].substr(0, 2), "  ");
        // Finds the last character that is not a space within the 20 columns. For "nord" that is
        // index 3, and 3 + 1 is the length of the id, so the rest of the column must be padding.
        EXPECT_EQ(lines[i].substr(2, 20).find_last_not_of(' ') + 1, std::string(row.id).size());
        EXPECT_EQ(lines[i].substr(23, std::string(row.description).size()), row.description);
    }
}

TEST(FindTheme, ExactCaseSensitiveWholeName) {
    struct Case {
        const char* name;
        int row;  // -1: not found
    } cases[] = {
        {"nord", 6},          {"Nord", -1},         {"", -1},
        {"github-dark", 0},   {"solarized-light", 11}, {"nor", -1},
        {"nord ", -1},        {" nord", -1},        {"github", -1},
        {"dracula", 2},
    };
    for (const Case& c : cases) {
        const Theme* found = findTheme(c.name);
        if (c.row < 0) {
            EXPECT_EQ(found, nullptr) << "'" << c.name << "'";
        } else {
            // Addresses are compared, not contents: findTheme must return the catalogue's own row,
            // not a copy of it.
            EXPECT_EQ(found, &themeCatalogue()[c.row]) << "'" << c.name << "'";
        }
    }
}

// A misspelt name is answered with the names it most likely meant.
TEST(NearestThemes, FewestEditsThenContainingNames) {
    using Names = std::vector<std::string>;
    // Two rules are at work. "solarized" is five letters short of "solarized-dark", too far for a
    // misspelling, and is found because the longer name contains it. "nd" is only two letters
    // short of "nord" and still gives nothing, since so short a word fits too much.
    struct Case {
        const char* name;
        Names nearest;
    } cases[] = {
        {"nrod", {"nord"}},                    // two neighbours swapped: one edit
        {"Nord", {"nord"}},                    // case is an edit
        {"nor", {"nord"}},                     // a letter dropped
        {"draculla", {"dracula"}},             // a letter added
        {"monokia", {"monokai"}},
        {"one-drak", {"one-dark"}},
        {"github-drak", {"github-dark"}},      // not github-light, three edits away
        {"solarized", {"solarized-dark", "solarized-light"}},  // contained, in catalogue order
        {"catppuccin", {"catppuccin-mocha", "catppuccin-latte"}},
        {"light", {"github-light", "solarized-light"}},
        {"xyzzy", {}},
        {"", {}},
        {"nd", {}},                            // too short to tell
        {"nord", {"nord"}},                    // an exact name is its own nearest
    };
    for (const Case& c : cases) EXPECT_EQ(nearestThemeNames(c.name), c.nearest) << "'" << c.name << "'";
}

TEST(Catalogue, TwelveUniqueIdsEachFoundAtItsOwnRow) {
    ASSERT_EQ(themeCatalogue().size(), 12u);
    std::set<std::string> ids;
    for (const Theme& row : themeCatalogue()) {
        ids.insert(row.id);
        // If two rows shared an id, findTheme could return only one of them for it, so this check
        // would fail for the other.
        EXPECT_EQ(findTheme(row.id), &row);
    }
    EXPECT_EQ(ids.size(), 12u);
}

TEST(Catalogue, GithubLightSlotsUsedForWindowAndTable) {
    const Theme* light = findTheme("github-light");
    // Stops here when the theme is missing, since the lines below dereference the pointer.
    ASSERT_NE(light, nullptr);
    EXPECT_FALSE(light->dark);
    // Packs the three channels as 0xRRGGBB, so that the expected values can be written in the
    // usual hex notation.
    auto hex = [](const Rgb& c) { return (c.red << 16) | (c.green << 8) | c.blue; };
    EXPECT_EQ(hex(light->colours[0]), 0xffffff);
    EXPECT_EQ(hex(light->colours[2]), 0xf6f8fa);
    EXPECT_EQ(hex(light->colours[4]), 0xddf4ff);
    // Slot order is red, green, blue: the last slot of nord is #81a1c1.
    EXPECT_EQ(hex(findTheme("nord")->colours[17]), 0x81a1c1);
}

}  // namespace
