/*
 * Keeps one model of entries per list widget and rebuilds the widget's columns, row order and
 * cells from it. setTableEntries replaces the entries, while refillTable and setTableOrder rebuild
 * from those already held; all of them end in refill. The model's shown list ties each table row
 * to its entry, so it and the table's rows have to be rebuilt together. An entry's facts are
 * fetched at most once through the details callback, when a cell, the order or the filter needs
 * them.
 */
#include "app/view_table.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/safe_text.h"
#include "run/watch_run.h"
#include "widgets/list_view.h"

namespace {

// What each table was last given; tables live as long as the process.
struct TableModel {
    std::vector<TableEntry> entries;
    std::function<void(TableEntry&)> details;  // for entries not yet detailed
    double now = 0;
    std::vector<std::size_t> shown;  // indexes into entries, in the table's rows
};

// The first call for a table creates an empty model under its address. References stay valid while
// other tables are added, since map nodes do not move.
TableModel& modelOf(const ListView& table) {
    static auto* models = new std::map<const ListView*, TableModel>;
    return (*models)[&table];
}

// A negative sortKey means no column was picked: the order keeps its default column and runs
// descending, whatever sortDescending says.
TableOrder orderOf(const ListView& table) {
    TableOrder order;
    if (table.sortKey >= 0) order.column = static_cast<ColumnId>(table.sortKey);
    order.descending = table.sortKey >= 0 ? table.sortDescending : true;
    return order;
}

// Key and width are enough to compare, because the title and the other column settings follow from
// the key.
bool sameColumns(const std::vector<ListColumn>& have, const std::vector<PlacedColumn>& want) {
    if (have.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (have[i].key != static_cast<int>(want[i].id) || have[i].width != want[i].width) return false;
    return true;
}

void placeTableColumns(ListView& table, bool withState) {
    // A table 600 wide with a 12 wide scrollbar leaves 584 for the columns.
    const std::vector<PlacedColumn> placed =
        placeColumns(table.width() - 4 - table.scrollbarWidth, withState);
    if (sameColumns(table.columns, placed)) return;
    table.columns.clear();
    for (const PlacedColumn& p : placed) {
        const ColumnSpec* spec = columnSpec(p.id);
        ListColumn column;
        column.title = spec->title;
        column.width = p.width;
        // The key is the ColumnId as a number; fillCells and orderOf cast it back, so both sides
        // must use the same numbering.
        column.key = static_cast<int>(p.id);
        column.descendingFirst = spec->descendingFirst;
        if (p.id == ColumnId::Source) column.shorten = fitSource;
        table.columns.push_back(std::move(column));
    }
}

std::string selectedCommand(const ListView& table) {
    const int r = table.selectedRow;
    if (r < 0 || r >= static_cast<int>(table.rows.size()) || table.rows[r].empty()) return {};
    return table.rows[r][0];
}

// The flag is set even without a callback, so an entry is never asked about twice.
void detail(TableModel& model, TableEntry& entry) {
    if (!entry.detailed && model.details) model.details(entry);
    entry.detailed = true;
}

// Needs r below the size of shown. Cell 0 already holds the command from fillRows, so writing
// starts at column 1.
void fillCells(const ListView& table, TableModel& model, std::size_t r, ListRow& cells) {
    TableEntry& entry = model.entries[model.shown[r]];
    detail(model, entry);
    cells.resize(table.columns.size());
    for (std::size_t c = 1; c < table.columns.size(); ++c)
        cells[c] = cellText(entry, static_cast<ColumnId>(table.columns[c].key), model.now);
}

void fillRows(ListView& table, TableModel& model) {
    // Every row names its command (the selection follows it); the other
    // cells are written for the rows shown, and for others when they are
    // drawn, so hundreds of commands cost no more than a page of them.
    // Rewritten in place: the strings keep their storage between snapshots.
    table.rows.resize(model.shown.size());
    // With topRow 20 and 15 visible rows, rows 20 to 34 are filled now. refill may move topRow
    // afterwards; rows that come into view then rely on the fillCells callback.
    const std::size_t top = static_cast<std::size_t>(std::max(0, table.topRow));
    const std::size_t end = top + static_cast<std::size_t>(std::max(0, visibleRowCount(table)));
    for (std::size_t r = 0; r < model.shown.size(); ++r) {
        ListRow& cells = table.rows[r];
        // Cutting the row to one cell drops the last snapshot's values, which would otherwise stay
        // beside a different command.
        cells.resize(1);
        cells[0] = model.entries[model.shown[r]].command;
        if (r >= top && r < end) fillCells(table, model, r, cells);
    }
    // The callback outlives this call, so it looks the model up again and ignores a row outside
    // the current list.
    table.fillCells = [&table](int r, ListRow& cells) {
        TableModel& m = modelOf(table);
        if (r >= 0 && static_cast<std::size_t>(r) < m.shown.size()) fillCells(table, m, static_cast<std::size_t>(r), cells);
    };
    table.filterNote.clear();
    table.emptyText.clear();
    if (!table.filterText.empty()) {
        table.filterNote = std::to_string(model.shown.size()) + " of " +
                           std::to_string(model.entries.size()) + " commands; Escape clears";
        if (model.shown.empty()) table.emptyText = "no command matches the filter";
    }
}

// The chosen command is read before the rows are rewritten, and the columns are placed before
// fillRows, which writes one cell per column.
void refill(ListView& table, bool keepChoice) {
    TableModel& model = modelOf(table);
    const bool chosen = keepChoice && table.selectionChosen;
    const int chosenRow = table.selectedRow;
    const std::string chosenCommand = chosen ? selectedCommand(table) : std::string();
    bool withState = false;
    // One entry with a state is enough to ask for the state column. Filtered-out entries count
    // too, so typing a filter does not change the columns.
    for (const TableEntry& e : model.entries) withState = withState || !e.state.empty();
    placeTableColumns(table, withState);
    // Most restarts first is the ranking itself: the facts are needed only
    // for the rows shown, unless the order or the filter looks at them.
    const TableOrder order = orderOf(table);
    // Sorting by command needs no facts either, as the name is in the entry from the start.
    const bool ranked = order.column == ColumnId::Restarts || order.column == ColumnId::Command;
    if (!ranked || !table.filterText.empty())
        for (TableEntry& e : model.entries) detail(model, e);
    model.shown = shownOrder(model.entries, order, table.filterText);
    fillRows(table, model);
    if (!chosen) {
        table.selectedRow = 0;
        table.topRow = 0;
        table.selectionChosen = false;
        return;
    }
    // The selection follows its command; without it, it stays on its row.
    int row = -1;
    for (std::size_t r = 0; r < table.rows.size() && row < 0 && !chosenCommand.empty(); ++r)
        if (table.rows[r][0] == chosenCommand) row = static_cast<int>(r);
    // If row 7 was chosen, its command is gone and 5 rows remain, row 4 is selected; with no rows
    // left it is row 0.
    table.selectedRow = row >= 0 ? row : std::min(chosenRow, std::max(0, static_cast<int>(table.rows.size()) - 1));
    table.ensureSelectedVisible();
}

}  // namespace

// Whatever the run has no record of keeps the entry's existing value. The newest restart is the
// last element of the facts list.
void addFacts(const WatchRun& run, TableEntry& e) {
    // Sources are process-controlled bytes: no control byte reaches the window.
    e.source = safeText(run.sourceOf(e.command));
    if (const auto* restarts = run.facts().find(e.command); restarts && !restarts->empty()) {
        const RestartFacts& last = restarts->back();
        e.restartKnown = true;
        e.lastRestartWall = last.wallSeconds;
        if (last.ending.kind != Ending::Unknown) e.ending = endingText(last.ending);
        e.ranPrecision = static_cast<int>(last.timing.ran);
        e.ranSeconds = last.timing.ranSeconds;
    }
    const RestartTracker& tracker = run.tracker();
    if (auto points = tracker.history.find(e.command); points != tracker.history.end())
        e.perMinute = recentPerMinute(points->second);
    e.detailed = true;
}

std::vector<TableEntry> gatherEntries(const WatchRun& run, const std::vector<RankedRow>& ranked) {
    std::vector<TableEntry> entries;
    entries.reserve(ranked.size());
    for (const RankedRow& row : ranked) {
        TableEntry e;
        e.command = row.command;
        e.restarts = row.count;
        e.state = run.stateTextOf(row.command);  // "flapping", "calm 4m12s", "gone"
        // The command must be set first, since addFacts looks everything up by it.
        addFacts(run, e);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The details callback is kept and called later from refills and cell filling, so what it captures
// must live until the next call replaces it. The ages also keep counting from this now until then.
void setTableEntries(ListView& table, std::vector<TableEntry> entries, double now, bool keepChoice,
                     std::function<void(TableEntry&)> details) {
    TableModel& model = modelOf(table);
    model.entries = std::move(entries);
    model.details = std::move(details);
    model.now = now;
    refill(table, keepChoice);
}

// Passing true keeps only a selection marked as chosen; without one the table still returns to its
// first row.
void refillTable(ListView& table) { refill(table, true); }

// Reflects the last refill: a filter text changed since then has no effect here.
std::vector<RankedRow> shownCommands(const ListView& table) {
    const TableModel& model = modelOf(table);
    std::vector<RankedRow> shown;
    shown.reserve(model.shown.size());
    for (std::size_t i : model.shown)
        shown.push_back({model.entries[i].command, static_cast<std::int32_t>(model.entries[i].restarts)});
    return shown;
}

// Drops the entries and the callback as well, so the table has columns but no rows until
// setTableEntries is called.
void prepareRestartTable(ListView& table) {
    modelOf(table) = {};
    table.sortKey = static_cast<int>(ColumnId::Restarts);
    table.sortDescending = true;
    refill(table, false);
}

// Works without a table and leaves every model alone. All facts are gathered up front because the
// order may be on any column.
std::vector<RankedRow> orderedRows(const WatchRun& run, const TableOrder& order) {
    const std::vector<TableEntry> entries = gatherEntries(run, run.tracker().rankedCounts());
    std::vector<RankedRow> rows;
    rows.reserve(entries.size());
    for (std::size_t i : shownOrder(entries, order, {}))
        rows.push_back({entries[i].command, static_cast<std::int32_t>(entries[i].restarts)});
    return rows;
}

// The order is stored only in the table's sort fields, which refill reads back through orderOf, so
// they must be set before it runs.
void setTableOrder(ListView& table, const TableOrder& order) {
    table.sortKey = static_cast<int>(order.column);
    table.sortDescending = order.descending;
    refill(table, true);
}
