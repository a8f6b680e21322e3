// The view refresh: puts the watch run's state into the window after every
// change — the status and summary texts, one chart line per restarted command,
// and the ranked table with each command's source — then asks for a full
// redraw. While a live watch runs, a chart view or a table selection the user
// chose is kept; any other refresh puts both back to the start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/colour.h"

class WatchRun;
struct Label;
struct Graph;
struct ListView;

// Colours given to the chart's series; commands beyond them are drawn muted.
extern const Colour SeriesPalette[8];
inline constexpr int PaletteSize = 8;
inline constexpr Colour MutedSeriesColour{150, 150, 150};

// Which palette colour each command holds during one watch.
struct SeriesColours {
    std::vector<std::pair<std::string, int>> held;  // command, palette slot
};

/* The widgets the refresh writes, by role */
struct WatchWidgets {
    Label* statusLabel = nullptr;
    Label* summaryLabel = nullptr;
    Graph* chart = nullptr;
    ListView* table = nullptr;
    std::function<void()> redraw;
    // While set, the chart, the table and the summary keep what they show
    // (the watch goes on counting; the status line follows it).
    const bool* frozen = nullptr;
};

/* Hand-overs */
// The status line's note while the picture is frozen.
inline constexpr const char* FrozenNote = " (frozen: Ctrl+S or Pause resumes)";
// Status text, chart, table and summary, then a redraw.
void showState(WatchRun& run, WatchWidgets& widgets);
// Status and summary texts only; chart and table keep what they show.
void showStopped(WatchRun& run, WatchWidgets& widgets);
void refreshView(WatchRun& run, WatchWidgets& widgets);
// Gives the chart a line for command when it has none (a row below the
// legend's entries, chosen while no refresh comes, as after Stop); colours
// and the user's view stay. The redraw is the caller's.
void showChosenSeries(const WatchRun& run, WatchWidgets& widgets, const std::string& command);

// After the user sorted or filtered the table: its rows again in the new
// order, and the chart's legend following them; the redraw is the caller's.
void reorderView(const WatchRun& run, WatchWidgets& widgets);

/* Pure rules */
// Elapsed time of a point: "45s", "9m", "9m30s", "1h05m" (whole seconds).
std::string elapsedLabel(long seconds);
// One elapsedLabel per point, the first point being snapshot number first.
std::vector<std::string> elapsedLabels(long first, size_t points, double secondsApart);
// The palette slot of each of ranked (most restarts first), -1 for muted.
// A command keeps its colour from its first one for as long as it holds it;
// a command among the first PaletteSize without one takes a free colour, or
// else the colour of a holder that is no longer among them.
std::vector<int> assignSeriesColours(SeriesColours& colours,
                                     const std::vector<std::string>& ranked);
// The summary line: "(no snapshots yet)", the no-restarts form, or the total
// with the first three ranked commands. At most 511 bytes.
std::string composeSummaryText(const WatchRun& run);
// True when the refreshes keep what the user chose in the chart and table:
// a live watch past its first refresh. Refresh and the example start over.
bool keepsUserView(const WatchRun& run);
// True when the chart shows all its points from the first: nothing the user
// zoomed or panned (a reset view shows all points too).
bool showsAllPoints(const Graph& chart);
