/*
 * Holds the logic of the restart table: which columns fit, what their cells say, how rows are
 * filtered and sorted, and how the SOURCE text is shortened. The list in tableColumns drives the
 * layout through placeColumns and gives sortOrderOf the first direction of each sort word.
 * shownOrder filters entries and then orders them with comesBefore, returning indexes so the
 * entries themselves stay where they are. cellText formats for display while keyOf supplies raw
 * values for sorting, so a new column needs a case in both.
 */
#include "app/table_columns.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf8_text.h"
#include "toolkit/text.h"

double recentPerMinute(const std::vector<std::int32_t>& history) {
    if (history.size() < 2) return -1;
    // A history of n points spans n - 1 seconds. With 61 points rising from 2 to 5, span is 60 and
    // the rate is 3 * 60 / 60 = 3 per minute.
    const std::size_t span = std::min<std::size_t>(history.size() - 1, RateWindowSeconds);
    const double restarts = history.back() - history[history.size() - 1 - span];
    return restarts * 60.0 / static_cast<double>(span);
}

/* The columns */
const std::vector<ColumnSpec>& tableColumns() {
    // RAN goes first as the window narrows: the ending and the rate say more
    // about a loop than one run's length, and when it last restarted most.
    static const std::vector<ColumnSpec> columns = {
        {ColumnId::Command, "COMMAND", 220, 120, 0, false},
        {ColumnId::Restarts, "RESTARTS", 76, 76, 0, true},
        {ColumnId::State, "STATE", 96, 96, 5, false},
        {ColumnId::Last, "LAST", 72, 72, 4, true},
        {ColumnId::PerMinute, "PER MIN", 64, 64, 2, true},
        {ColumnId::Ended, "ENDED", 84, 84, 3, false},
        {ColumnId::Ran, "RAN", 72, 72, 1, false},
        {ColumnId::Source, "SOURCE", 0, 150, 0, false},
    };
    return columns;
}

const ColumnSpec* columnSpec(ColumnId id) {
    for (const ColumnSpec& spec : tableColumns())
        if (spec.id == id) return &spec;
    return nullptr;
}

// Works in two stages: drop columns until the preferred widths fit with SOURCE at its minimum,
// then set the widths of COMMAND and SOURCE. With State all columns need 834 pixels; at 800 RAN
// goes, leaving 762, and SOURCE gets 800 - 612 = 188.
std::vector<PlacedColumn> placeColumns(int available, bool withState) {
    std::vector<const ColumnSpec*> shown;
    for (const ColumnSpec& spec : tableColumns())
        if (spec.id != ColumnId::State || withState) shown.push_back(&spec);
    auto need = [&shown] {
        int sum = 0;
        for (const ColumnSpec* spec : shown)
            sum += spec->id == ColumnId::Source ? spec->minWidth : spec->width;
        return sum;
    };
    while (need() > available) {
        // Columns with givesWay 0 compare as the largest int, so they are picked only when nothing
        // else is left.
        auto first = std::min_element(shown.begin(), shown.end(), [](const ColumnSpec* a, const ColumnSpec* b) {
            int wa = a->givesWay ? a->givesWay : std::numeric_limits<int>::max();
            int wb = b->givesWay ? b->givesWay : std::numeric_limits<int>::max();
            return wa < wb;
        });
        // The minimum being a fixed column means no droppable one remains; without this break the
        // loop would go on to erase COMMAND and the others.
        if ((*first)->givesWay == 0) break;
        shown.erase(first);
    }
    std::vector<PlacedColumn> placed;
    int used = 0;
    for (const ColumnSpec* spec : shown) {
        placed.push_back({spec->id, spec->width});
        used += spec->width;
    }
    for (PlacedColumn& column : placed) {
        if (column.id != ColumnId::Command) continue;
        // Positive only once every droppable column is gone. At 400 pixels COMMAND and RESTARTS
        // use 296, so over is 296 + 150 - 400 = 46 and COMMAND shrinks to 174. The clamp stops it
        // at its minimum of 120.
        const int over = used + columnSpec(ColumnId::Source)->minWidth - available;
        const int cut = std::clamp(over, 0, column.width - columnSpec(ColumnId::Command)->minWidth);
        column.width -= cut;
        used -= cut;
    }
    // Below 346 pixels COMMAND can shrink no further, so SOURCE falls under its own minimum, down
    // to 0 but never negative.
    for (PlacedColumn& column : placed)
        if (column.id == ColumnId::Source) column.width = std::max(0, available - used);
    return placed;
}

/* Cells */
std::string ageText(double seconds) {
    if (!std::isfinite(seconds)) return "-";
    // A restart stamped later than now, as after a clock step, reads "0s ago". Larger units round
    // down: 119 seconds is "1m ago".
    const long s = std::max(0L, static_cast<long>(std::floor(seconds)));
    char text[32];
    if (s < 60) std::snprintf(text, sizeof text, "%lds ago", s);
    else if (s < 3600) std::snprintf(text, sizeof text, "%ldm ago", s / 60);
    else if (s < 86400) std::snprintf(text, sizeof text, "%ldh ago", s / 3600);
    else std::snprintf(text, sizeof text, "%ldd ago", s / 86400);
    return text;
}

std::string rateText(double perMinute) {
    if (perMinute < 0 || !std::isfinite(perMinute)) return "-";
    char text[32];
    // Whole rates and those from 10 up lose the decimal: 12.4 gives "12", 3.0 gives "3", 2.5 stays
    // "2.5".
    if (perMinute >= 10 || perMinute == std::floor(perMinute))
        std::snprintf(text, sizeof text, "%.0f", perMinute);
    else
        std::snprintf(text, sizeof text, "%.1f", perMinute);
    return text;
}

// Precision 1 is an exact length and 2 an upper bound, marked with "< "; other values mean
// unknown. The unit changes at 600 seconds ("10 min") and at 36000 ("10 h"), so minutes and hours
// start with two digits.
std::string runLengthText(int precision, double seconds) {
    if (precision != 1 && precision != 2) return "-";
    char text[32];
    if (seconds < 10) std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds < 600) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 36000) std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
    return precision == 2 ? "< " + std::string(text) : std::string(text);
}

std::string cellText(const TableEntry& e, ColumnId id, double now) {
    switch (id) {
    case ColumnId::Command: return e.command;
    case ColumnId::Restarts: return std::to_string(e.restarts);
    case ColumnId::State: return e.state.empty() ? "-" : e.state;
    case ColumnId::Last:
        return e.restartKnown ? ageText(now - e.lastRestartWall) : "-";
    case ColumnId::PerMinute: return rateText(e.perMinute);
    case ColumnId::Ended: return e.ending.empty() ? "-" : e.ending;
    case ColumnId::Ran: return runLengthText(e.ranPrecision, e.ranSeconds);
    case ColumnId::Source: return e.source;
    }
    return {};
}

/* Sort and filter */
namespace {

// A column's value for sorting; nothing known sorts after every value.
struct SortKey {
    bool known = true;
    double number = 0;
    // A view into the TableEntry's string, so a key must not outlive the entry it was made from.
    std::string_view text;
    bool isText = false;
};

SortKey keyOf(const TableEntry& e, ColumnId id) {
    switch (id) {
    case ColumnId::Command: return {true, 0, e.command, true};
    case ColumnId::Restarts: return {true, static_cast<double>(e.restarts), {}, false};
    case ColumnId::State: return {!e.state.empty(), 0, e.state, true};
    // Sorts on the restart time, not the age shown, so descending puts the newest first and the
    // order doesn't depend on now.
    case ColumnId::Last: return {e.restartKnown, e.lastRestartWall, {}, false};
    case ColumnId::PerMinute: return {e.perMinute >= 0, e.perMinute, {}, false};
    case ColumnId::Ended: return {!e.ending.empty(), 0, e.ending, true};
    case ColumnId::Ran: return {e.ranPrecision != 0, e.ranSeconds, {}, false};
    case ColumnId::Source: return {!e.source.empty(), 0, e.source, true};
    }
    return {false, 0, {}, false};
}

// -1, 0 or 1 as a's value is below, equal to or above b's.
int compareKeys(const SortKey& a, const SortKey& b) {
    // Looks at a's isText alone: both keys must come from the same column.
    if (a.isText) return a.text < b.text ? -1 : (b.text < a.text ? 1 : 0);
    return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lowerAscii(text[i + k]) == lowerAscii(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

}  // namespace

bool comesBefore(const TableEntry& a, const TableEntry& b, const TableOrder& order) {
    const SortKey ka = keyOf(a, order.column), kb = keyOf(b, order.column);
    // Decided before the direction is applied, so unknown values stay at the bottom in ascending
    // and descending order alike.
    if (ka.known != kb.known) return ka.known;
    if (ka.known) {
        int c = compareKeys(ka, kb);
        if (c != 0) return order.descending ? c > 0 : c < 0;
    }
    // These tie-breaks ignore order.descending; the busier command comes first either way. Two
    // unknown values land here too.
    if (a.restarts != b.restarts) return a.restarts > b.restarts;
    return a.command < b.command;
}

bool matchesFilter(const TableEntry& entry, std::string_view filter) {
    return filter.empty() || containsIgnoringCase(entry.command, filter) ||
           containsIgnoringCase(entry.source, filter);
}

std::vector<std::size_t> shownOrder(const std::vector<TableEntry>& entries, const TableOrder& order,
                                    std::string_view filter) {
    std::vector<std::size_t> shown;
    shown.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (matchesFilter(entries[i], filter)) shown.push_back(i);
    // Compares entries through their indexes, so sorting moves small numbers rather than whole
    // TableEntry records.
    auto before = [&](std::size_t a, std::size_t b) { return comesBefore(entries[a], entries[b], order); };
    // Entries come ranked (most restarts first, then by name), which is the
    // usual order: checked in one pass, sorted only when it differs.
    if (!std::is_sorted(shown.begin(), shown.end(), before)) std::sort(shown.begin(), shown.end(), before);
    return shown;
}

namespace {

struct SortWord {
    const char* word;
    ColumnId column;
};
constexpr SortWord SortWords[] = {
    {"restarts", ColumnId::Restarts}, {"command", ColumnId::Command}, {"last", ColumnId::Last},
    {"rate", ColumnId::PerMinute},    {"ended", ColumnId::Ended},     {"ran", ColumnId::Ran},
    {"source", ColumnId::Source},
};

}  // namespace

// The match is exact and case-sensitive; an unlisted word gives nullopt. The columnSpec result is
// dereferenced unchecked, so each column in SortWords must also be in tableColumns.
std::optional<TableOrder> sortOrderOf(std::string_view word) {
    for (const SortWord& w : SortWords)
        if (word == w.word) return TableOrder{w.column, columnSpec(w.column)->descendingFirst};
    return std::nullopt;
}

std::string sortKeyList() {
    std::string list;
    for (const SortWord& w : SortWords) list += (list.empty() ? "" : ", ") + std::string(w.word);
    return list;
}

/* SOURCE */
namespace {

constexpr std::size_t LongIdDigits = 16;
constexpr std::size_t ShownIdDigits = 12;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// text cut from its end, on a character boundary, until it and ".." fit.
std::string cutEnd(XFontStruct* font, std::string_view text, int limit) {
    // Text that fits is returned whole, without the marker.
    if (textWidth(font, text) <= limit) return std::string(text);
    std::size_t bytes = text.size();
    while (bytes > 0) {
        // Asking for one byte less each round makes the loop end; utf8Prefix may step back further
        // to avoid splitting a character.
        std::string_view kept = utf8Prefix(text, bytes - 1);
        bytes = kept.size();
        std::string candidate = std::string(kept) + "..";
        if (textWidth(font, candidate) <= limit) return candidate;
    }
    // Reached when not even the marker fits, so the result can be wider than limit.
    return "..";
}

}  // namespace

std::string shortenIds(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    std::size_t i = 0;
    while (i < source.size()) {
        std::size_t run = 0;
        while (i + run < source.size() && isHex(source[i + run])) ++run;
        // Only a run that stands alone: not the hex-looking end of a word.
        bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1]))) &&
                     (i + run == source.size() ||
                      !std::isalnum(static_cast<unsigned char>(source[i + run])));
        // In "docker-" plus 64 hex digits plus ".scope" the id stands between punctuation and is
        // cut to 12. A 16-digit run followed directly by "z" is copied whole.
        if (run >= LongIdDigits && alone) {
            out.append(source.substr(i, ShownIdDigits));
        } else if (run > 0) {
            out.append(source.substr(i, run));
        } else {
            out.push_back(source[i]);
            // A character that isn't hex advances the scan by one; with run left at 0 the loop
            // would never end.
            run = 1;
        }
        i += run;
    }
    return out;
}

std::string fitSource(XFontStruct* font, std::string_view source, int limit) {
    std::string shortened = shortenIds(source);
    if (textWidth(font, shortened) <= limit) return shortened;
    std::string_view text = shortened;
    // The last " < " is taken, so any earlier one belongs to the place and may be cut.
    const std::size_t parent = text.rfind(" < ");
    if (parent == std::string_view::npos || parent == 0) return cutEnd(font, text, limit);
    std::string_view tail = text.substr(parent);
    // At 8 pixels a byte and a limit of 160, "nginx.service < systemd" needs 184. The tail takes
    // 80, leaving room 80, and the place is cut to "nginx.se..", which fills the column exactly.
    const int room = limit - textWidth(font, tail);
    // The place keeps at least a character and the marker, or goes whole.
    if (room < textWidth(font, "x..")) return cutEnd(font, text.substr(parent + 1), limit);
    return cutEnd(font, text.substr(0, parent), room) + std::string(tail);
}
