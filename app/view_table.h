// The restart table as the view refresh fills it: one entry per restarted
// command gathered from the watch run once per refresh, then the columns
// that fit the table's width and the rows in the order and filter the user
// chose. The table keeps its entries, so a sort, a filter or a new width
// refills it without the run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/table_columns.h"
#include "decide/restart_tracker.h"

class WatchRun;
struct ListView;

// One entry per ranked row, with the facts the columns show.
std::vector<TableEntry> gatherEntries(const WatchRun& run, const std::vector<RankedRow>& ranked);
// The facts of entry's command from the run (entry.detailed set).
void addFacts(const WatchRun& run, TableEntry& entry);

// Gives the table the entries (with now, the wall seconds their ages count
// from) and refills it. keepChoice: a selection the user chose follows its
// command; otherwise the first row is selected and shown. Entries not yet
// detailed get their facts from details when a row shows them, or all of
// them when the order or the filter needs them.
void setTableEntries(ListView& table, std::vector<TableEntry> entries, double now, bool keepChoice,
                     std::function<void(TableEntry&)> details = {});
// Refills the table from its entries: columns for its width, rows in its
// order and filter. The chosen selection follows its command.
void refillTable(ListView& table);
// The commands the table shows, in its order, with their restarts.
std::vector<RankedRow> shownCommands(const ListView& table);
// The ranked rows of the run in order, as the table would show them unfiltered.
std::vector<RankedRow> orderedRows(const WatchRun& run, const TableOrder& order);
// Sorts the table as order does (the header shows it).
void setTableOrder(ListView& table, const TableOrder& order);
// Sorts by RESTARTS, most first, as the ranking does; columns given their keys.
void prepareRestartTable(ListView& table);
