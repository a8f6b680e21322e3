// The restart table's columns: what each shows of a command, how it sorts,
// which columns give way as the window narrows, the filter a user types and
// the SOURCE text cut so its parent survives. All pure; the view refresh
// gathers the entries and the widget draws the cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>

/* What a row knows of its command */
struct TableEntry {
    std::string command;
    long restarts = 0;
    bool restartKnown = false;     // a counted restart with its time
    double lastRestartWall = 0;    // seconds since the Unix epoch
    double perMinute = -1;         // over the last RateWindowSeconds; < 0: not yet known
    std::string ending;            // "exit 1", "SIGSEGV"; empty: not known
    int ranPrecision = 0;          // 0 unknown, 1 exact, 2 at most (RunTiming's)
    double ranSeconds = 0;
    std::string source;
    std::string state;             // empty until the run says one
    bool detailed = true;          // false: only command and restarts are set yet
};

// The rate column looks back this far (or over the whole watch when shorter).
inline constexpr int RateWindowSeconds = 300;
// Restarts per minute over the last RateWindowSeconds of a history of one
// count per second, the newest last; -1 with fewer than two points.
double recentPerMinute(const std::vector<std::int32_t>& history);

/* The columns */
enum class ColumnId : int { Command, Restarts, State, Last, PerMinute, Ended, Ran, Source };

struct ColumnSpec {
    ColumnId id;
    const char* title;
    int width;            // preferred pixels; SOURCE takes what is left
    int minWidth;         // COMMAND and SOURCE shrink to this before columns go
    int givesWay;         // 0: never; otherwise lower numbers go first
    bool descendingFirst; // the first click sorts the largest, newest or most first
};

// Every column the table can show, left to right.
const std::vector<ColumnSpec>& tableColumns();
const ColumnSpec* columnSpec(ColumnId id);

struct PlacedColumn {
    ColumnId id;
    int width = 0;
};
// The columns shown in available pixels, with their widths: the ones that
// give way go in their order until the rest fit with SOURCE at its least;
// then COMMAND shrinks to its least, and SOURCE takes what is left. State
// is left out while no row has one.
std::vector<PlacedColumn> placeColumns(int available, bool withState);

/* Cells */
// "12s ago", "5m ago", "3h ago", "2d ago"; "-" when not known.
std::string ageText(double seconds);
// "12", "2.5", "0.3", "0"; "-" when not yet known.
std::string rateText(double perMinute);
// "0.05 s", "< 0.98 s", "12 min"; "-" when not known.
std::string runLengthText(int precision, double seconds);
// The text of one cell; now: wall seconds the ages count from.
std::string cellText(const TableEntry& entry, ColumnId id, double now);

/* Sort and filter */
struct TableOrder {
    ColumnId column = ColumnId::Restarts;
    bool descending = true;
};
// The order the rows are shown in: by the column, ties by restarts (most
// first) and then by command, so equal rows never swap between refreshes.
bool comesBefore(const TableEntry& a, const TableEntry& b, const TableOrder& order);
// True when filter is empty or found, ignoring ASCII case, in the command or
// the source.
bool matchesFilter(const TableEntry& entry, std::string_view filter);
// The indexes of the entries shown, in order.
std::vector<std::size_t> shownOrder(const std::vector<TableEntry>& entries, const TableOrder& order,
                                    std::string_view filter);

// The words --sort takes, each a column in its first direction:
// "restarts", "command", "last", "rate", "ended", "ran", "source".
std::optional<TableOrder> sortOrderOf(std::string_view word);
// Those words, for a usage message: "restarts, command, ...".
std::string sortKeyList();

/* SOURCE */
// A run of 16 or more hex digits (a container's or a cgroup's id) cut to its
// first 12, as container tools show ids.
std::string shortenIds(std::string_view source);
// The source for a column of limit pixels: ids shortened, then, when still
// too wide, the place cut with ".." so that the "< parent" part stays whole;
// only a parent wider than the column is cut itself. font null: 8 pixels
// a byte.
std::string fitSource(XFontStruct* font, std::string_view source, int limit);
