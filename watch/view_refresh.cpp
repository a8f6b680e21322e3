/*
 * Brings the widgets in line with a WatchRun. refreshView refills the chart from the tracker's
 * history and the table from its ranked counts, then stores a new summary in the run and shows it.
 * Both widgets are rebuilt from scratch, so the user's zoom and chosen row are saved before the
 * clearing and put back after it, if keepsUserView allows. showState does all this after a change
 * of state or a snapshot, while showStopped only copies the final texts. Absent widgets are
 * skipped.
 */
#include "watch/view_refresh.h"

#include <cstdio>

#include "watch/watch_run.h"
#include "widgets/graph.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

const Colour SeriesPalette[8] = {
    {200, 30, 30}, {30, 80, 200},  {30, 160, 60}, {220, 130, 20},
    {140, 60, 180}, {20, 150, 150}, {150, 90, 40}, {200, 60, 140},
};

namespace {

void setLabelText(Label* label, const std::string& text) {
    if (!label) return;
    label->caption = text;
    // The old offsets referred to the former caption and could lie past the end of the new one.
    label->selectionStart = label->selectionEnd = -1;
}

void refreshChart(const RestartTracker& tracker, Graph& chart, bool keepUserView) {
    // Must be asked before the series are cleared, since it depends on the chart's point count. A
    // chart showing all its points is not held to its old span, so it goes on showing all of them
    // as it grows.
    bool userView = keepUserView && !showsAllPoints(chart);
    double userStart = chart.viewStart;
    double userSpan = chart.viewSpan;
    chart.series.clear();
    chart.viewStart = 0;
    chart.viewSpan = 0;
    chart.autoRange = true;
    size_t j = 0;
    for (const auto& [command, points] : tracker.history) {
        // Colours go by position in command order: the ninth series takes the first colour again,
        // and a new command shifts the colours of those sorting after it.
        chart.addSeries(command, SeriesPalette[j % 8],
                        std::vector<double>(points.begin(), points.end()));
        ++j;
    }
    // One series can label the axis for all, because recordHistory back-fills a new command with
    // zeros to the length of the others.
    chart.xLabels = tracker.history.empty()
                        ? std::vector<std::string>{}
                        : secondLabels(tracker.history.begin()->second.size());
    // The same point indexes stay in view; new points arrive to the right.
    if (userView) {
        chart.viewStart = userStart;
        chart.viewSpan = userSpan;
    }
}

void ensureSourceColumn(ListView& table) {
    // This runs at each refresh, so the column is added only when no column has its title yet.
    for (const ListColumn& column : table.columns)
        if (column.title == SourceColumnTitle) return;
    table.addColumn(SourceColumnTitle, spaceRightOfColumns(table));
}

int rowOfCommand(const ListView& table, const std::string& command) {
    for (size_t r = 0; r < table.rows.size(); ++r)
        if (!table.rows[r].empty() && table.rows[r][0] == command) return static_cast<int>(r);
    return -1;
}

void refreshTable(const WatchRun& run, ListView& table, bool keepUserView) {
    ensureSourceColumn(table);
    bool chosen = keepUserView && table.selectionChosen;
    int chosenRow = table.selectedRow;
    // The name is copied before the rows go, because a new ranking can put another command at the
    // same index.
    std::string chosenCommand;
    if (chosen && chosenRow >= 0 && chosenRow < static_cast<int>(table.rows.size()) &&
        !table.rows[chosenRow].empty())
        chosenCommand = table.rows[chosenRow][0];

    table.rows.clear();
    for (const RankedRow& row : run.tracker().rankedCounts()) {
        // Sources are process-controlled bytes: no control byte reaches the window.
        table.rows.push_back(
            {row.command, std::to_string(row.count), consoleSafeName(run.sourceOf(row.command))});
    }
    if (!chosen) {
        table.selectedRow = 0;
        table.topRow = 0;
        table.selectionChosen = false;
        return;
    }
    // The selection follows its command; without it, it stays on its row.
    int row = chosenCommand.empty() ? -1 : rowOfCommand(table, chosenCommand);
    // When the command kept its row nothing is touched, so the user's scroll position stays. If it
    // rose from row 2 to row 1, the selection moves to 1 and is scrolled into view.
    if (row >= 0 && row != chosenRow) {
        table.selectedRow = row;
        table.ensureSelectedVisible();
    }
}

}  // namespace

std::vector<std::string> secondLabels(size_t points) {
    std::vector<std::string> labels(points);
    // Labels between the tens stay empty: 25 points give "0s", "10s" and "20s" at indexes 0, 10
    // and 20.
    for (size_t i = 0; i < points; i += 10) labels[i] = std::to_string(i) + "s";
    return labels;
}

std::string composeSummaryText(const WatchRun& run) {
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
    std::vector<RankedRow> ranked = tracker.rankedCounts();
    // At most three commands are named, highest count first, as in "myapp 2, nginx 1".
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
        if (i) top += ", ";
        top += ranked[i].command + " " + std::to_string(ranked[i].count);
    }
    // Command names can make top long; snprintf then cuts the line to fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%s: %ld snapshots; %ld restarts total (%s)", mode,
                  static_cast<long>(run.snapshotCount()),
                  static_cast<long>(tracker.totalRestarts()), top.c_str());
    return buffer;
}

// False at the showState call that startLive makes before its first tick, so zoom and selection
// from an earlier run are dropped there.
bool keepsUserView(const WatchRun& run) { return run.watching() && run.snapshotCount() > 0; }

bool showsAllPoints(const Graph& chart) {
    // A span of 0 or less stands for the whole chart. With 60 points, a start of 0 and a span of
    // 40 is a user's zoom, a span of 60 is not.
    return chart.viewStart <= 0 && (chart.viewSpan <= 0 || chart.viewSpan >= chart.pointCount());
}

void refreshView(WatchRun& run, WatchWidgets& w) {
    bool keep = keepsUserView(run);
    if (w.chart) refreshChart(run.tracker(), *w.chart, keep);
    if (w.table) refreshTable(run, *w.table, keep);
    run.setSummaryText(composeSummaryText(run));
    // Reads the text back from the run, so the label shows it with the length limit setSummaryText
    // applies.
    setLabelText(w.summaryLabel, run.summaryText());
}

void showState(WatchRun& run, WatchWidgets& w) {
    setLabelText(w.statusLabel, run.statusText());
    refreshView(run, w);
    if (w.redraw) w.redraw();
}

// Does not call refreshView: that would replace the closing summary stop() has just set, and, as
// the run no longer watches, reset the user's zoom and selection.
void showStopped(WatchRun& run, WatchWidgets& w) {
    setLabelText(w.statusLabel, run.statusText());
    setLabelText(w.summaryLabel, run.summaryText());
    if (w.redraw) w.redraw();
}
