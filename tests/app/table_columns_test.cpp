// The restart table's pure rules: which columns fit a width, the cells'
// texts, the order of a sort by each column with its ties, the filter, the
// SOURCE text cut with its parent kept, and the details strip fitted to its
// width. Without a font: 8 pixels a byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/details_strip.h"
#include "app/table_columns.h"
#include "toolkit/text.h"

namespace {

// Goes through columnSpec for the titles, so a failing case prints the column names from left to
// right instead of ids.
std::vector<std::string> titlesAt(int available, bool withState) {
    std::vector<std::string> titles;
    for (const PlacedColumn& c : placeColumns(available, withState)) titles.push_back(columnSpec(c.id)->title);
    return titles;
}

int sumOf(const std::vector<PlacedColumn>& columns) {
    int sum = 0;
    for (const PlacedColumn& c : columns) sum += c.width;
    return sum;
}

// The cases pin the order in which columns leave as the width shrinks: RAN, PER MIN, ENDED, LAST,
// then STATE. COMMAND, RESTARTS and SOURCE stay at every width tried. The pair 738 and 737 sits on
// an edge: one pixel less and RAN is gone.
TEST(TableColumns, ColumnsGiveWayInTheirOrderAndSourceTakesTheRest) {
    using V = std::vector<std::string>;
    struct Case {
        int available;
        bool withState;
        V titles;
    } cases[] = {
        {904, false, {"COMMAND", "RESTARTS", "LAST", "PER MIN", "ENDED", "RAN", "SOURCE"}},  // 960 px
        {904, true, {"COMMAND", "RESTARTS", "STATE", "LAST", "PER MIN", "ENDED", "RAN", "SOURCE"}},
        {738, false, {"COMMAND", "RESTARTS", "LAST", "PER MIN", "ENDED", "RAN", "SOURCE"}},
        {737, false, {"COMMAND", "RESTARTS", "LAST", "PER MIN", "ENDED", "SOURCE"}},
        {665, false, {"COMMAND", "RESTARTS", "LAST", "ENDED", "SOURCE"}},
        {584, false, {"COMMAND", "RESTARTS", "LAST", "SOURCE"}},  // 640 px
        {584, true, {"COMMAND", "RESTARTS", "STATE", "SOURCE"}},
        {400, true, {"COMMAND", "RESTARTS", "SOURCE"}},
        {100, true, {"COMMAND", "RESTARTS", "SOURCE"}},  // never fewer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.available) + (c.withState ? " with state" : ""));
        EXPECT_EQ(titlesAt(c.available, c.withState), c.titles);
        const std::vector<PlacedColumn> placed = placeColumns(c.available, c.withState);
        EXPECT_EQ(placed.back().id, ColumnId::Source);
        // At 100 the three remaining columns cannot fit, since RESTARTS and SOURCE alone need 76 +
        // 150 = 226, so the sum and the least SOURCE width are checked only from 400 up.
        if (c.available >= 400) {
            EXPECT_EQ(sumOf(placed), c.available);  // SOURCE fills the width
            EXPECT_GE(placed.back().width, 150);
        }
    }
    // Before the last columns go, COMMAND gives up what it can spare.
    const std::vector<PlacedColumn> tight = placeColumns(400, true);
    // With RESTARTS at 76 and SOURCE at its least width of 150, COMMAND is left with 174 of the
    // 400 pixels. The next check makes sure that this is not below its own minimum.
    EXPECT_EQ(tight[0].width, 400 - 76 - 150);
    EXPECT_GE(tight[0].width, columnSpec(ColumnId::Command)->minWidth);
}

TEST(TableColumns, CellTexts) {
    // Ages are cut down to the whole unit, not rounded: 59.9 stays 59s and 3599 stays 59m. A
    // negative age, as when the wall clock was set back, reads as zero.
    struct Age {
        double seconds;
        const char* text;
    } ages[] = {{0, "0s ago"}, {-3, "0s ago"}, {59.9, "59s ago"}, {60, "1m ago"}, {3599, "59m ago"},
                {3600, "1h ago"}, {86399, "23h ago"}, {86400 * 3, "3d ago"}};
    for (const Age& a : ages) EXPECT_EQ(ageText(a.seconds), a.text) << a.seconds;
    // A negative rate means unknown and shows a dash, unlike a true 0. The number of decimals
    // follows the value before rounding: 9.96 is below ten, so it keeps one decimal and reads
    // 10.0, while 12.4 becomes 12.
    struct Rate {
        double perMinute;
        const char* text;
    } rates[] = {{-1, "-"}, {0, "0"}, {0.2, "0.2"}, {2.5, "2.5"}, {9.96, "10.0"}, {12.4, "12"}, {120, "120"}};
    for (const Rate& r : rates) EXPECT_EQ(rateText(r.perMinute), r.text) << r.perMinute;
    // The precision selects the form: 0 is unknown and gives a dash even with seconds set, 1 is a
    // plain value, and 2 is an upper bound shown with "<". Longer runs change unit: 1500 s is 25
    // min and 90000 s is 25 h, not a day.
    struct Run {
        int precision;
        double seconds;
        const char* text;
    } runs[] = {{0, 3, "-"}, {1, 0.05, "0.05 s"}, {2, 0.98, "< 0.98 s"}, {1, 42.4, "42 s"},
                {1, 1500, "25 min"}, {1, 90000, "25 h"}};
    for (const Run& r : runs) EXPECT_EQ(runLengthText(r.precision, r.seconds), r.text) << r.seconds;

    // The entry has a restart count but nothing known about the last restart, so the cells that
    // depend on it must show a dash instead of an age counted from zero.
    TableEntry e;
    e.command = "nginx";
    e.restarts = 7;
    EXPECT_EQ(cellText(e, ColumnId::Last, 1000), "-");
    EXPECT_EQ(cellText(e, ColumnId::Ended, 1000), "-");
    EXPECT_EQ(cellText(e, ColumnId::State, 1000), "-");
    e.restartKnown = true;
    // The last argument of cellText is the current wall time, so 1000 - 988 gives 12s.
    e.lastRestartWall = 988;
    e.ending = "SIGSEGV";
    EXPECT_EQ(cellText(e, ColumnId::Last, 1000), "12s ago");
    EXPECT_EQ(cellText(e, ColumnId::Ended, 1000), "SIGSEGV");
    EXPECT_EQ(cellText(e, ColumnId::Restarts, 1000), "7");
}

TEST(TableColumns, RatePerMinuteOverTheLastFiveMinutes) {
    // A rate needs two points to span any time. With fewer the result is negative, the value
    // rateText shows as a dash.
    EXPECT_LT(recentPerMinute({}), 0);
    EXPECT_LT(recentPerMinute({4}), 0);
    // The history holds running totals, one point a second: three points span two seconds, and one
    // restart in them makes 1 * 60 / 2 = 30.
    EXPECT_DOUBLE_EQ(recentPerMinute({0, 1, 1}), 30);  // one in two seconds
    // 400 points: only the last 300 seconds count (60 restarts in them).
    std::vector<std::int32_t> history(400, 0);
    // The total climbs by one a second up to index 99, then by one every five seconds. The window
    // runs from history[99] = 99 to history[399] = 159, so 60 restarts in 300 s make 12 a minute.
    // Counting the fast start as well would give about 24, so a wrong window shows.
    for (int i = 0; i < 400; ++i) history[i] = i < 100 ? i : 100 + (i - 100) / 5;
    EXPECT_DOUBLE_EQ(recentPerMinute(history), (history[399] - history[99]) * 60.0 / 300);
}

// alpha and beta share 9 restarts to force a tie. gamma has no last restart, rate, ending, run
// length or source, which makes it the unknown row in each of those columns.
std::vector<TableEntry> sampleEntries() {
    auto entry = [](const char* command, long restarts, double last, double rate, const char* ending,
                    int precision, double ran, const char* source) {
        TableEntry e;
        e.command = command;
        e.restarts = restarts;
        // A last time of 0 stands for no known restart; cells and sorting go by the flag, so it
        // must be set along with the time.
        e.restartKnown = last > 0;
        e.lastRestartWall = last;
        e.perMinute = rate;
        e.ending = ending;
        e.ranPrecision = precision;
        e.ranSeconds = ran;
        e.source = source;
        return e;
    };
    // No two columns sort these alike.
    return {
        entry("beta", 9, 500, 3, "exit 1", 1, 4.0, "b.service"),
        entry("alpha", 9, 300, 0.5, "SIGSEGV", 2, 0.5, "z.service < runsv"),
        entry("gamma", 30, 0, -1, "", 0, 0, ""),
        entry("delta", 2, 900, 12, "exit 2", 1, 0.1, "a.service"),
    };
}

// shownOrder returns indices into entries, already filtered and sorted, and leaves the entries
// where they are. Joining the commands makes one string that is easy to compare; an empty string
// means that no row passed.
std::string orderText(const std::vector<TableEntry>& entries, TableOrder order, std::string_view filter = {}) {
    std::string text;
    for (std::size_t i : shownOrder(entries, order, filter)) text += (text.empty() ? "" : " ") + entries[i].command;
    return text;
}

// Turning the direction round is not the same as reversing the list: gamma stays last both ways
// wherever its value is unknown, and the tie between alpha and beta keeps its name order. Only
// Command and Restarts, where gamma has real values, move it to the other end.
TEST(TableColumns, SortByEachColumnBothWaysWithUnknownsLast) {
    const std::vector<TableEntry> entries = sampleEntries();
    struct Case {
        ColumnId column;
        const char* down;  // largest first
        const char* up;
    } cases[] = {
        {ColumnId::Command, "gamma delta beta alpha", "alpha beta delta gamma"},
        // Ties by restarts, then by name: alpha before beta either way.
        {ColumnId::Restarts, "gamma alpha beta delta", "delta alpha beta gamma"},
        {ColumnId::Last, "delta beta alpha gamma", "alpha beta delta gamma"},
        {ColumnId::PerMinute, "delta beta alpha gamma", "alpha beta delta gamma"},
        {ColumnId::Ended, "delta beta alpha gamma", "alpha beta delta gamma"},  // bytes: "SIGSEGV" < "exit 1"
        {ColumnId::Ran, "beta alpha delta gamma", "delta alpha beta gamma"},
        {ColumnId::Source, "alpha beta delta gamma", "delta beta alpha gamma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(columnSpec(c.column)->title);
        // The second member of the order is true for largest first.
        EXPECT_EQ(orderText(entries, {c.column, true}), c.down);
        EXPECT_EQ(orderText(entries, {c.column, false}), c.up);
    }
}

TEST(TableColumns, FilterByCommandOrSourceIgnoringCase) {
    const std::vector<TableEntry> entries = sampleEntries();
    // A fixed sort shows that filtering only removes rows: those left keep their order by
    // restarts, with alpha still before beta.
    const TableOrder byRestarts{ColumnId::Restarts, true};
    struct Case {
        const char* filter;
        const char* shown;
    } cases[] = {
        {"", "gamma alpha beta delta"}, {"ALP", "alpha"},        {"service", "alpha beta delta"},
        {"RunSV", "alpha"},             {"a", "gamma alpha beta delta"}, {"zzz", ""},
        {"e", "alpha beta delta"},  // alpha by its source
    };
    for (const Case& c : cases) EXPECT_EQ(orderText(entries, byRestarts, c.filter), c.shown) << c.filter;
}

// Only a run of hex digits standing as a word of its own is shortened. A dash, a dot or a space
// ends a word, so the id inside the docker scope name is cut, while the 21 digits after an x are
// left alone. Both ids that are cut here have 32 digits.
TEST(TableColumns, LongIdsShortenedToTwelveDigits) {
    struct Case {
        const char* source;
        const char* shown;
    } cases[] = {
        {"a97bbe4501c2d3e4f5a6b7c8d9e0f1a2 < supervisord", "a97bbe4501c2 < supervisord"},
        {"docker-0123456789abcdef0123456789abcdef.scope", "docker-0123456789ab.scope"},
        {"0123456789abcde < sh", "0123456789abcde < sh"},  // 15 digits: kept
        {"x0123456789abcdef01234", "x0123456789abcdef01234"},  // part of a word
        {"nginx.service", "nginx.service"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shortenIds(c.source), c.shown) << c.source;
}

// At 8 pixels a byte, 200 pixels hold 25 bytes: " < supervisord" takes 14, which leaves 11 for the
// place, nine of its bytes and the two dots. At 100 pixels only 12 bytes fit, fewer than the
// parent needs, so the place goes and the parent itself is cut.
TEST(TableColumns, SourceCutKeepsItsParent) {
    struct Case {
        const char* source;
        int limit;
        const char* shown;
    } cases[] = {
        {"web.service < supervisord", 200, "web.service < supervisord"},
        // The place is cut, the parent stays whole.
        {"very-long-unit-name.service < supervisord", 200, "very-long.. < supervisord"},
        {"a97bbe4501c2d3e4f5a6b7c8d9e0f1a2 < supervisord", 160, "a97b.. < supervisord"},
        // No room for any of the place: the parent alone, cut only when it must be.
        {"web.service < supervisord", 100, "< supervis.."},
        {"kernel thread", 64, "kernel.."},
        {"< runsv", 40, "< r.."},
    };
    for (const Case& c : cases) {
        const std::string shown = fitSource(nullptr, c.source, c.limit);
        EXPECT_EQ(shown, c.shown) << c.source << " in " << c.limit;
        // Checked apart from the text, so that a wrong expectation in the table cannot hide a
        // result wider than its limit.
        EXPECT_LE(textWidth(nullptr, shown), c.limit);
    }
    // Cut on a character boundary: no half of a two-byte character stays.
    EXPECT_EQ(fitSource(nullptr, "d\xc3\xa9j\xc3\xa0-vu.service < sh", 12 * 8), "d\xc3\xa9j.. < sh");
}

// The two dots are taken off the limit first and the rest is shared, the head getting the odd
// byte: 72 pixels are 9 bytes, so 7 remain, 4 in front and 3 behind. The dots are also the least
// result, so a limit of 8 still gives 16 pixels.
TEST(DetailsStrip, CutInTheMiddleKeepsBothEnds) {
    struct Case {
        const char* text;
        int limit;
        const char* fitted;
    } cases[] = {
        {"abcdefghij", 80, "abcdefghij"},
        {"abcdefghij", 72, "abcd..hij"},
        {"abcdefghij", 40, "ab..j"},
        {"abcdefghij", 16, ".."},
        {"abcdefghij", 8, ".."},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 48, "\xc3\xa9..\xc3\xa9"},  // never half a character
    };
    for (const Case& c : cases) EXPECT_EQ(cutMiddle(nullptr, c.text, c.limit), c.fitted) << c.text;
}

TEST(DetailsStrip, OneLineTwoLinesOrCut) {
    const std::string a = "last restart 2026-12-31T17:00:00Z, pid 4242";  // 43 bytes
    const std::string b = "runs: 0.05 s exit 1; 0.05 s exit 1";           // 34
    const std::string c = "per minute, newest first: 0, 99, 0";           // 34
    const std::string sep(DetailsPartSeparator);
    // The lengths set the widths tried below: a and b together have 77 bytes plus a separator and
    // fit in 90, while the whole text has 111 plus two separators and does not.
    const std::string all = a + sep + b + sep + c;
    // Fits: unchanged, one line.
    EXPECT_EQ(fitDetails(nullptr, all, 8 * static_cast<int>(all.size()), 2), all);
    // Two lines, split where the first holds the most parts.
    EXPECT_EQ(fitDetails(nullptr, all, 8 * 90, 2), a + sep + b + "\n" + c);
    // In 50 bytes only a, with 43, fits on the first line. The other two parts need at least 68,
    // so the second line is cut in the middle. The separator at the break is dropped.
    EXPECT_EQ(fitDetails(nullptr, all, 8 * 50, 2), a + "\n" + cutMiddle(nullptr, b + sep + c, 8 * 50));
    // Every line within the width, whatever the width.
    for (int width : {8, 100, 333, 600, 919}) {
        for (int lines : {1, 2}) {
            const std::string fitted = fitDetails(nullptr, all, width, lines);
            std::size_t start = 0, count = 0;
            // Walks the lines by their newlines. The last one has no newline after it and must be
            // measured and counted before the loop ends.
            for (;;) {
                std::size_t end = fitted.find('\n', start);
                std::string line = fitted.substr(start, end == std::string::npos ? std::string::npos : end - start);
                // The floor of 16 is for the width of 8, where the two dots that remain of a cut
                // line are wider than the space.
                EXPECT_LE(textWidth(nullptr, line), std::max(width, 16)) << width << ": " << line;
                ++count;
                if (end == std::string::npos) break;
                start = end + 1;
            }
            EXPECT_LE(count, static_cast<std::size_t>(lines));
        }
    }
}

}  // namespace
