/*
 * Carries a run's tracker data into the window's table, chart and labels. showState is the
 * per-update entry: unless the view is frozen it calls refreshView, which ranks the commands once,
 * fills the table, then rebuilds the chart in the table's order and stores the summary in the run.
 * showChosenSeries and reorderView redo parts of this after a user's choice. The colours given to
 * commands live outside the chart's series, because the series are cleared and rebuilt at each
 * refresh.
 */
#include "app/view_refresh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "base/clock.h"
#include "app/view_table.h"
#include "base/safe_text.h"
#include "run/watch_run.h"
#include "widgets/graph.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

// Indexed by the slots assignSeriesColours hands out, so PaletteSize must not exceed the number of
// rows here.
const Colour SeriesPalette[8] = {
    {200, 30, 30}, {30, 80, 200},  {30, 160, 60}, {220, 130, 20},
    {140, 60, 180}, {20, 150, 150}, {150, 90, 40}, {200, 60, 140},
};

namespace {

void setLabelText(Label* label, const std::string& text) {
    if (!label) return;
    label->caption = text;
    // The old selection offsets belong to the caption just replaced, so they are cleared with it.
    label->selectionStart = label->selectionEnd = -1;
}

// The colours of each chart's commands, kept for the whole watch.
SeriesColours& coloursOf(const Graph& chart) {
    // The map is never destroyed, and std::map keeps references to its elements valid when others
    // are added, so the returned reference can be held.
    static auto* held = new std::map<const Graph*, SeriesColours>;
    return (*held)[&chart];
}

// The live watch's snapshots are one second apart, like the replayed ones.
constexpr double SnapshotSeconds = 1.0;

void refreshChart(const WatchRun& run, const std::vector<RankedRow>& ranked, WatchWidgets& w,
                  bool keepUserView) {
    const RestartTracker& tracker = run.tracker();
    Graph& chart = *w.chart;
    // Read before the series are cleared below, because showsAllPoints depends on the chart's
    // current point count.
    bool userView = keepUserView && !showsAllPoints(chart);
    double userStart = chart.viewStart;
    double userSpan = chart.viewSpan;
    SeriesColours& colours = coloursOf(chart);
    // A refresh that doesn't keep the user's view also forgets the colours, so commands get slots
    // afresh by rank.
    if (!keepUserView) colours = {};
    chart.series.clear();
    chart.viewStart = 0;
    chart.viewSpan = 0;
    chart.autoRange = true;
    chart.wholeCounts = true;
    // Ranked like the table; only what the legend lists (and the chosen
    // command) becomes a series, so many commands cost no more than a few.
    std::vector<std::string> commands;
    commands.reserve(ranked.size());
    for (const RankedRow& row : ranked) commands.push_back(row.command);
    std::vector<int> slots = assignSeriesColours(colours, commands);
    const PlotArea plot = chart.plotArea();
    const size_t listed = legendLayout(ranked.size(), chart.y0, plot.y + plot.height).entries;
    // Starting from any history's length gives the time axis its points even when no command below
    // becomes a series.
    size_t points = tracker.history.empty() ? 0 : tracker.history.begin()->second.size();
    chart.series.reserve(listed + 1);
    for (size_t k = 0; k < ranked.size(); ++k) {
        // Past the legend's room only the highlighted command is let through, so the chart holds
        // at most one series more than the legend lists.
        if (k >= listed && ranked[k].command != chart.highlightTitle) continue;
        Colour colour = slots[k] >= 0 ? SeriesPalette[slots[k]] : MutedSeriesColour;
        std::vector<double> values;
        auto history = tracker.history.find(ranked[k].command);
        if (history != tracker.history.end()) {
            values.assign(history->second.begin(), history->second.end());
            points = std::max(points, history->second.size());
        }
        chart.addSeries(ranked[k].command, colour, std::move(values));
    }
    // With 20 ranked commands, room for 6 and the chosen one ranked 15th, 7 series are drawn: 13
    // are unlisted and 1 is extra.
    chart.unlistedSeries = ranked.size() - chart.series.size();
    chart.extraSeries = chart.series.size() > listed ? chart.series.size() - listed : 0;
    // When the history holds fewer points than there were snapshots, labels start at the oldest
    // kept one: 1000 snapshots with 600 points start at 400, labelled "6m40s".
    long first = std::max<long>(0, run.snapshotCount() - static_cast<long>(points));
    chart.firstPointNumber = first;
    chart.xLabels = elapsedLabels(first, points, SnapshotSeconds);
    // The same point indexes stay in view; new points arrive to the right.
    if (userView) {
        // Restored last because the view was reset to the full range above; a chart that showed
        // everything stays that way and grows with the data.
        chart.viewStart = userStart;
        chart.viewSpan = userSpan;
    }
}

}  // namespace

// Seconds are dropped from one hour up: 90 gives "1m30s", 120 gives "2m", 3725 gives "1h02m".
// Negative input reads "0s".
std::string elapsedLabel(long seconds) {
    char buffer[48];
    if (seconds < 0) seconds = 0;
    if (seconds < 60) {
        std::snprintf(buffer, sizeof buffer, "%lds", seconds);
    } else if (seconds < 3600) {
        if (seconds % 60 == 0)
            std::snprintf(buffer, sizeof buffer, "%ldm", seconds / 60);
        else
            std::snprintf(buffer, sizeof buffer, "%ldm%02lds", seconds / 60, seconds % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", seconds / 3600, seconds % 3600 / 60);
    }
    return buffer;
}

std::vector<std::string> elapsedLabels(long first, size_t points, double secondsApart) {
    std::vector<std::string> labels;
    labels.reserve(points);
    for (size_t i = 0; i < points; ++i)
        labels.push_back(elapsedLabel(std::lround(static_cast<double>(first + static_cast<long>(i)) * secondsApart)));
    return labels;
}

// Returns one palette slot for each ranked command, or -1 for none. A command keeps its slot while
// its rank moves about, so its line doesn't change colour. One that leaves the top also keeps it
// until a newcomer needs it.
std::vector<int> assignSeriesColours(SeriesColours& colours, const std::vector<std::string>& ranked) {
    auto& held = colours.held;
    const size_t top = std::min<size_t>(ranked.size(), PaletteSize);
    auto slotOf = [&held](const std::string& command) {
        for (const auto& [name, slot] : held)
            if (name == command) return slot;
        return -1;
    };
    auto amongTop = [&](const std::string& command) {
        for (size_t k = 0; k < top; ++k)
            if (ranked[k] == command) return true;
        return false;
    };
    for (size_t k = 0; k < top; ++k) {
        if (slotOf(ranked[k]) >= 0) continue;
        bool used[PaletteSize] = {};
        for (const auto& entry : held) used[entry.second] = true;
        int free = -1;
        for (int s = 0; s < PaletteSize && free < 0; ++s)
            if (!used[s]) free = s;
        if (free >= 0) {
            held.emplace_back(ranked[k], free);
            continue;
        }
        // Every colour is held: take one from a command that dropped out of the top.
        for (auto& entry : held) {
            // With no slot free and this command not held, some held name must lie outside the
            // top, as the top has no more names than there are slots. The first such entry is
            // renamed in place, passing its slot on.
            if (!amongTop(entry.first)) {
                entry.first = ranked[k];
                break;
            }
        }
    }
    std::vector<int> slots;
    slots.reserve(ranked.size());
    // Looked up after all assignments, since a newcomer may have taken the slot of a command
    // ranked lower down.
    for (size_t k = 0; k < ranked.size(); ++k) slots.push_back(slotOf(ranked[k]));
    return slots;
}

namespace {

std::string summaryOf(const WatchRun& run, const std::vector<RankedRow>& ranked) {
    char buffer[SummaryTextBytes];
    const RestartTracker& tracker = run.tracker();
    const char* mode = run.live() ? "live" : "mock";
    if (run.snapshotCount() == 0) {
        return "(no snapshots yet)";
    }
    if (tracker.counts.empty()) {
        std::snprintf(buffer, sizeof buffer, "%s: %ld snapshots; no restarts detected", mode,
                      static_cast<long>(run.snapshotCount()));
        return buffer;
    }
    std::string top;
    // Relies on ranked being sorted by count: it names the first three, as in "nginx 12, redis 4,
    // cron 1".
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
        if (i) top += ", ";
        top += ranked[i].command + " " + std::to_string(ranked[i].count);
    }
    // The names can be of any length; snprintf cuts the whole text to fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%s: %ld snapshots; %ld restarts total (%s)", mode,
                  static_cast<long>(run.snapshotCount()),
                  static_cast<long>(tracker.totalRestarts()), top.c_str());
    return buffer;
}

}  // namespace

std::string composeSummaryText(const WatchRun& run) {
    return summaryOf(run, run.tracker().rankedCounts());
}

// False before the first snapshot, so the first refresh of a watch starts with the full range and
// new colours.
bool keepsUserView(const WatchRun& run) { return run.watching() && run.snapshotCount() > 0; }

// A viewSpan of 0 or less stands for the full range; a span at least as long as the data counts as
// full too, provided it starts at the left edge.
bool showsAllPoints(const Graph& chart) {
    return chart.viewStart <= 0 && (chart.viewSpan <= 0 || chart.viewSpan >= chart.pointCount());
}

// The table must be filled before the chart is refreshed: shownCommands reads the table's filter
// and order, which the legend follows.
void refreshView(WatchRun& run, WatchWidgets& w) {
    bool keep = keepsUserView(run);
    // Ranked once for the chart, the table and the summary.
    const std::vector<RankedRow> ranked = run.tracker().rankedCounts();
    if (w.table) {
        // Restart times are wall-clock seconds, read at each tick.
        // The facts are read for the rows shown (or all, for a sort or a
        // filter that needs them), not for every command each second.
        std::vector<TableEntry> entries(ranked.size());
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            entries[i].command = ranked[i].command;
            entries[i].restarts = ranked[i].count;
            entries[i].state = run.stateTextOf(ranked[i].command);  // the column shows while any has one
            // Tells the table that this entry still lacks its facts, which the callback passed
            // below adds through addFacts.
            entries[i].detailed = false;
        }
        setTableEntries(*w.table, std::move(entries), wallSeconds(), keep,
                        [&run](TableEntry& e) { addFacts(run, e); });
    }
    // The legend lists what the table shows, in its order.
    if (w.chart) refreshChart(run, w.table ? shownCommands(*w.table) : ranked, w, keep);
    // Kept in the run as well as in the label, so showStopped can show it again without ranking.
    run.setSummaryText(summaryOf(run, ranked));
    setLabelText(w.summaryLabel, run.summaryText());
}

// Adds the chosen command to the chart between snapshots when it has no series yet. A frozen chart
// is left alone, and a command already drawn needs no rebuild.
void showChosenSeries(const WatchRun& run, WatchWidgets& w, const std::string& command) {
    if (!w.chart || command.empty() || (w.frozen && *w.frozen)) return;
    for (const Series& series : w.chart->series)
        if (series.title == command) return;
    // Must be set before refreshChart, which lets a command beyond the legend through only if it
    // matches highlightTitle.
    w.chart->highlightTitle = command;
    refreshChart(run, w.table ? shownCommands(*w.table) : run.tracker().rankedCounts(), w, true);
}

void reorderView(const WatchRun& run, WatchWidgets& w) {
    if (!w.table) return;
    // Refilled first, so that shownCommands gives the chart the new order.
    refillTable(*w.table);
    if (w.chart) refreshChart(run, shownCommands(*w.table), w, true);
}

// While frozen only the status label changes, with FrozenNote appended; table, chart and summary
// keep what they showed.
void showState(WatchRun& run, WatchWidgets& w) {
    if (w.frozen && *w.frozen) {
        setLabelText(w.statusLabel, run.statusText() + FrozenNote);
    } else {
        setLabelText(w.statusLabel, run.statusText());
        refreshView(run, w);
    }
    if (w.redraw) w.redraw();
}

// Leaves the table and chart alone. Once run.watching() is false, refreshView would no longer keep
// the user's view and would reset the zoom and the colours.
void showStopped(WatchRun& run, WatchWidgets& w) {
    setLabelText(w.statusLabel, run.statusText());
    setLabelText(w.summaryLabel, run.summaryText());
    if (w.redraw) w.redraw();
}
