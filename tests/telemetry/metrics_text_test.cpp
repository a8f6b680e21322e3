// The Prometheus text of the watch's counts: UTF-8 repair and label escaping
// as tables, whole files for small samples, the series bound, and the
// ecosystem's own checker (promtool) on names no process could choose.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/safe_text.h"
#include "telemetry/metrics_text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks the count-keeping and the printing apart. The book tests feed restarts through count,
// take the result with fill and look at the sample, while the text tests build a sample by hand
// and compare what metricsText makes of it. The sample is thus the only thing the two halves
// share, and each test makes its own book or sample. The helpers below build labels, series and
// samples, and the expected header blocks, so that a table row holds just the lines that differ.
// The constant here is U+FFFD in UTF-8, expected wherever a byte or character is replaced.
const std::string Fffd = "\xEF\xBF\xBD";

// The format escapes backslash, quote and newline; nothing else that acts
// instead of showing gets into a value, and a value is always valid UTF-8.
TEST(LabelValue, EscapesWhatTheFormatEscapesAndReplacesTheRest) {
    // Some literals are split in two because a hex escape takes every hex digit after it: "\x9B1m"
    // in one piece would read 9B1 as a single number. The NUL case passes its length, as a plain
    // literal would end at the NUL. A control character gives one U+FFFD however many bytes it
    // has, so C2 9B becomes one, while the malformed E2 82 becomes two.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},  // a backslash before an n stays two characters
        {")))", ")))"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA5"},
        // Controls: ESC, C1 CSI, U+202E, TAB, CR, DEL, NUL.
        {"esc\x1b[2J", "esc" + Fffd + "[2J"},
        {"csi\xC2\x9B" "1m", "csi" + Fffd + "1m"},
        {"\xE2\x80\xAE" "cod.exe", Fffd + "cod.exe"},
        {"tab\there\r\x7f", "tab" + Fffd + "here" + Fffd + Fffd},
        {std::string("nul\0", 4), "nul" + Fffd},
        // Malformed: one U+FFFD per byte that begins no well-formed sequence.
        {"a\xFF" "b", "a" + Fffd + "b"},
        {"\x85", Fffd},                                   // a stray C1 byte
        {"\xE2\x82x", Fffd + Fffd + "x"},                // cut off: one per byte
        {"\xC0\xAF", Fffd + Fffd},                       // overlong '/'
        {"\xED\xA0\x80", Fffd + Fffd + Fffd},           // a surrogate
        {"\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd},  // beyond U+10FFFF
        {"\xC3\xA9\xA9", "\xC3\xA9" + Fffd},           // one continuation too many
    };
    for (const Case& c : cases) EXPECT_EQ(labelValue(c.in), c.out) << c.in;
}

// The three families that close the file when no version is set. The time comes in as text, not as
// a number, so the caller also pins down how many decimals are printed.
std::string tail(long long snapshots, unsigned long long processes, const char* time) {
    return "# HELP flapscan_snapshots_total Snapshots of the process table taken since the watch "
           "started.\n"
           "# TYPE flapscan_snapshots_total counter\n"
           "flapscan_snapshots_total " + std::to_string(snapshots) + "\n"
           "# HELP flapscan_processes Processes in the last snapshot.\n"
           "# TYPE flapscan_processes gauge\n"
           "flapscan_processes " + std::to_string(processes) + "\n"
           "# HELP flapscan_last_snapshot_timestamp_seconds Time of the last snapshot, in seconds "
           "since the Unix epoch.\n"
           "# TYPE flapscan_last_snapshot_timestamp_seconds gauge\n"
           "flapscan_last_snapshot_timestamp_seconds " + time + "\n";
}

// Each family's HELP and TYPE lines stand once, before its samples, and are expected even when
// there are none, as in the case without restarts.
const std::string RestartsHeader =
    "# HELP flapscan_restarts_total Restarts counted per command since the watch started.\n"
    "# TYPE flapscan_restarts_total counter\n";
// Expected after the last-restart block, although it is declared before it; the comparison in
// WholeFiles sets the order.
const std::string ExitsHeader =
    "# HELP flapscan_exits_total How the runs before the counted restarts ended, per command.\n"
    "# TYPE flapscan_exits_total counter\n";

// A gauge, unlike the two counters above: it holds a point in time, so series that merge take the
// latest value instead of a sum.
const std::string LastRestartHeader =
    "# HELP flapscan_last_restart_timestamp_seconds Time of the command's last counted restart, in seconds "
    "since the Unix epoch.\n"
    "# TYPE flapscan_last_restart_timestamp_seconds gauge\n";

// Without exits a series adds no exit lines, but its last restart is still printed, so the default
// of 0 shows up as a line ending in 0.
CommandSeries series(SeriesLabels labels, std::int64_t restarts,
                     std::vector<std::pair<std::string, std::int64_t>> exits = {}, std::int64_t last = 0) {
    return CommandSeries{std::move(labels), restarts, std::move(exits), last};
}

// Leaves version empty and hasOther unset, so the text has neither a build_info family nor a
// series for the other commands unless a test sets them afterwards.
MetricsSample sampleOf(std::vector<CommandSeries> commands, std::int64_t snapshots, std::uint64_t processes) {
    MetricsSample sample;
    sample.commands = std::move(commands);
    sample.snapshots = snapshots;
    sample.processes = processes;
    // A quarter second is exact in a double, so the expected "1766397600.250" does not hang on
    // rounding and shows that three decimals are written.
    sample.lastSnapshotSeconds = 1766397600.25;
    return sample;
}

TEST(MetricsText, WholeFiles) {
    // Built ahead of the table because sampleOf has no parameter for the summed rest. That series
    // has only a command label; its empty owner must be left out like any other empty label.
    MetricsSample other = sampleOf({series({"x", "system", {}, {}, {}}, 4, {{"exit_1", 4}}, 1766397000)}, 5, 9);
    other.hasOther = true;
    other.other = series({std::string(OtherCommandsLabel), {}, {}, {}, {}}, 17, {{"unknown", 17}}, 1766397500);
    // The case of names equal once repaired: a\xFE, a\xFF and a literal a + U+FFFD all print
    // alike. Their restarts add up to 2 + 5 + 1 = 8, their exit_1 counts to 2 + 5 = 7, and the
    // last restart is the latest of 100, 300 and 200. The merged series stays where its first
    // member stood, before b.
    struct Case {
        std::string name;
        MetricsSample sample;
        std::string restarts;  // the restart lines
        std::string exits;     // the exit lines
        std::string last;      // the last restart's time per series
    } cases[] = {
        {"no restarts yet", sampleOf({}, 1, 230), "", "", ""},
        {"one fact per label, left out when empty, in the given order",
         sampleOf({series({"nginx", "system", {}, {}, {}}, 3, {{"signal_SIGSEGV", 2}, {"unknown", 1}}, 1766397001),
                   series({"crashy", "user-1000", "crashy.service", "docker 3f2a1b9c", "bash"}, 12,
                          {{"exit_3", 12}}, 1766397599)},
                  40, 231),
         "flapscan_restarts_total{command=\"nginx\",owner=\"system\"} 3\n"
         "flapscan_restarts_total{command=\"crashy\",owner=\"user-1000\",unit=\"crashy.service\","
         "container=\"docker 3f2a1b9c\",parent=\"bash\"} 12\n",
         "flapscan_exits_total{command=\"nginx\",owner=\"system\",ending=\"signal_SIGSEGV\"} 2\n"
         "flapscan_exits_total{command=\"nginx\",owner=\"system\",ending=\"unknown\"} 1\n"
         "flapscan_exits_total{command=\"crashy\",owner=\"user-1000\",ending=\"exit_3\"} 12\n",
         "flapscan_last_restart_timestamp_seconds{command=\"nginx\",owner=\"system\"} 1766397001\n"
         "flapscan_last_restart_timestamp_seconds{command=\"crashy\",owner=\"user-1000\",unit=\"crashy.service\","
         "container=\"docker 3f2a1b9c\",parent=\"bash\"} 1766397599\n"},
        {"hostile bytes escaped and repaired",
         sampleOf({series({"q\"b\\n\nx", "system", {}, {}, {}}, 1), series({"bad\xFF", "system", "s\"", {}, {}}, 2)},
                  2, 9),
         "flapscan_restarts_total{command=\"q\\\"b\\\\n\\nx\",owner=\"system\"} 1\n"
         "flapscan_restarts_total{command=\"bad" + Fffd + "\",owner=\"system\",unit=\"s\\\"\"} 2\n",
         "",
         "flapscan_last_restart_timestamp_seconds{command=\"q\\\"b\\\\n\\nx\",owner=\"system\"} 0\n"
         "flapscan_last_restart_timestamp_seconds{command=\"bad" + Fffd + "\",owner=\"system\",unit=\"s\\\"\"} 0\n"},
        {"names equal once repaired share one series",
         sampleOf({series({"a\xFE", "system", {}, {}, {}}, 2, {{"exit_1", 2}}, 100),
                   series({"b", "system", {}, {}, {}}, 1, {}, 50),
                   series({"a\xFF", "system", {}, {}, {}}, 5, {{"exit_1", 5}}, 300),
                   series({"a" + Fffd, "system", {}, {}, {}}, 1, {}, 200)},
                  3, 9),
         "flapscan_restarts_total{command=\"a" + Fffd + "\",owner=\"system\"} 8\n"
         "flapscan_restarts_total{command=\"b\",owner=\"system\"} 1\n",
         "flapscan_exits_total{command=\"a" + Fffd + "\",owner=\"system\",ending=\"exit_1\"} 7\n",
         // A time is not summed: the latest of the series that met.
         "flapscan_last_restart_timestamp_seconds{command=\"a" + Fffd + "\",owner=\"system\"} 300\n"
         "flapscan_last_restart_timestamp_seconds{command=\"b\",owner=\"system\"} 50\n"},
        {"the rest summed last", other,
         "flapscan_restarts_total{command=\"x\",owner=\"system\"} 4\n"
         "flapscan_restarts_total{command=\"(other commands)\"} 17\n",
         "flapscan_exits_total{command=\"x\",owner=\"system\",ending=\"exit_1\"} 4\n"
         "flapscan_exits_total{command=\"(other commands)\",ending=\"unknown\"} 17\n",
         "flapscan_last_restart_timestamp_seconds{command=\"x\",owner=\"system\"} 1766397000\n"
         "flapscan_last_restart_timestamp_seconds{command=\"(other commands)\"} 1766397500\n"},
    };
    for (const Case& c : cases) {
        // Compares the whole text, so a missing header, a changed family order or a stray line
        // fails as surely as a wrong count. Restarts come first, then last restarts, exits and the
        // tail.
        EXPECT_EQ(metricsText(c.sample), RestartsHeader + c.restarts + LastRestartHeader + c.last + ExitsHeader + c.exits +
                                             tail(c.sample.snapshots, c.sample.processes, "1766397600.250"))
            << c.name;
    }
}

TEST(MetricsText, BuildInfoWhenAVersionIsGiven) {
    MetricsSample sample = sampleOf({}, 1, 1);
    sample.version = "1.2.3";
    // The three lines must follow one another directly, but may stand anywhere in the file.
    EXPECT_NE(metricsText(sample).find("# HELP flapscan_build_info The flapscan build; always 1.\n"
                                       "# TYPE flapscan_build_info gauge\n"
                                       "flapscan_build_info{version=\"1.2.3\"} 1\n"),
              std::string::npos);
    // With an empty version the family is gone altogether, headers included, unlike the restart
    // families, which keep theirs when empty.
    EXPECT_EQ(metricsText(sampleOf({}, 1, 1)).find("build_info"), std::string::npos);
}

// Container and parent stay empty; tests that need them write out all five labels.
SeriesLabels labels(std::string command, std::string owner, std::string unit = {}) {
    return SeriesLabels{std::move(command), std::move(owner), std::move(unit), {}, {}};
}

// Command and owner are both needed to find a series, since the same command can be there once per
// owner. The -1 tells a missing series from any real count.
std::int64_t restartsOf(const MetricsSample& sample, std::string_view command, std::string_view owner) {
    for (const CommandSeries& c : sample.commands)
        if (c.labels.command == command && c.labels.owner == owner) return c.restarts;
    return -1;
}

// The rest counts only when hasOther is set. Comparing this sum with the number of count calls
// shows that no restart was lost or counted twice at the bound.
std::int64_t total(const MetricsSample& sample) {
    std::int64_t sum = sample.hasOther ? sample.other.restarts : 0;
    for (const CommandSeries& c : sample.commands) sum += c.restarts;
    return sum;
}

TEST(SeriesBook, KeepsTheTimeOfEachSeriesLastRestart) {
    CommandSeriesBook book;
    book.count(labels("a", "system"), "unknown", 1000.7);
    book.count(labels("b", "system"), "unknown", 1001.0);
    // The second restart of a moves its time from 1000.7 to 1005.2, kept as the whole second 1005,
    // and leaves b alone. The series stay in the order they were first counted.
    book.count(labels("a", "system"), "exit_1", 1005.2);
    MetricsSample sample;
    book.fill(sample);
    ASSERT_EQ(sample.commands.size(), 2u);
    EXPECT_EQ(sample.commands[0].lastRestartSeconds, 1005);
    EXPECT_EQ(sample.commands[1].lastRestartSeconds, 1001);
}

TEST(SeriesBook, KeepsEachSeriesAndSumsTheRestBeyondTheBound) {
    CommandSeriesBook book;
    book.count(labels("late", "system", "late.service"), "exit_1");  // first in the file, with its labels
    // Together with late this makes 601 different series, more than the book keeps for system
    // commands.
    for (int i = 0; i < 600; ++i) book.count(labels("cmd" + std::to_string(i), "system"), "unknown");
    // A different unit does not open a new series: command and owner decide, so this lands on late
    // and brings it to 2.
    book.count(labels("late", "system", "other.service"), "exit_1");  // labels stay as they were
    MetricsSample sample;
    book.fill(sample);
    // Every command here belongs to the system, and still they fill only the part not set aside
    // for users; the users' room is not lent out. It is an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ(sample.commands.size(), MaxCommandSeries - MaxUserSeries);
    EXPECT_EQ(sample.commands[0].labels.command, "late");
    EXPECT_EQ(sample.commands[0].labels.unit, "late.service");
    EXPECT_EQ(sample.commands[0].restarts, 2);
    EXPECT_TRUE(sample.hasOther);
    // 1 + 600 + 1 calls of count, whether they ended in a series of their own or in the rest.
    EXPECT_EQ(total(sample), 602);

    // A command that comes later never takes a series from one that has it,
    // so no counter of the file ever goes down.
    std::int64_t otherBefore = sample.other.restarts;
    // The name sorts before the others, so a book that picked its series by name would push one
    // out. The series are already full, so all 50 must go to the rest.
    for (int k = 0; k < 50; ++k) book.count(labels("aaa-new", "system"), "unknown");
    MetricsSample after;
    book.fill(after);
    ASSERT_EQ(after.commands.size(), sample.commands.size());
    // Compares by position: the second fill must give the same commands in the same places, with
    // counts that are equal or higher.
    for (std::size_t i = 0; i < sample.commands.size(); ++i) {
        EXPECT_EQ(after.commands[i].labels.command, sample.commands[i].labels.command);
        EXPECT_GE(after.commands[i].restarts, sample.commands[i].restarts);
    }
    EXPECT_EQ(after.other.restarts, otherBefore + 50);

    book.clear();
    book.count(labels("a", "system"), "unknown");
    // Fills the sample used before, so fill has to replace the old commands and reset hasOther,
    // not add to what is there.
    book.fill(after);
    EXPECT_EQ(after.commands.size(), 1u);
    EXPECT_FALSE(after.hasOther);
}

// Another user's junk: 520 names from a user's slice restarted first, and a
// fake "nginx" of that user before the real one. The service still gets its
// own series, with its own labels.
TEST(SeriesBook, AnotherUsersJunkNeitherTakesTheServicesSeriesNorSetsItsLabels) {
    CommandSeriesBook book;
    book.count(labels("nginx", "user-1000", "session-3.scope"), "exit_0");
    for (int i = 0; i < 520; ++i) book.count(labels("junk" + std::to_string(i), "user-1000"), "exit_0");
    // These belong to nobody known, and the owner "unknown" shares the users' bound instead of the
    // system's, as the count of users below shows.
    for (int i = 0; i < 30; ++i) book.count(labels(std::string("x").append(std::to_string(i)), "unknown"), "unknown");
    book.count(labels("nginx", "system", "nginx.service"), "signal_SIGSEGV");
    book.count(labels("nginx", "system", "nginx.service"), "signal_SIGSEGV");
    MetricsSample sample;
    book.fill(sample);
    // Also guards the loop below, which would check nothing if the series were missing; here that
    // would give -1 and fail.
    EXPECT_EQ(restartsOf(sample, "nginx", "system"), 2);
    EXPECT_EQ(restartsOf(sample, "nginx", "user-1000"), 1);
    for (const CommandSeries& c : sample.commands)
        if (c.labels.command == "nginx" && c.labels.owner == "system") {
            EXPECT_EQ(c.labels.unit, "nginx.service");
        }
    std::size_t users = 0;
    // Adds 1 for each owner other than the system, so user-1000 and unknown are held to one bound
    // together.
    for (const CommandSeries& c : sample.commands) users += c.labels.owner != SystemOwner;
    EXPECT_EQ(users, MaxUserSeries);
    // 1 + 520 + 30 + 2 restarts, those beyond the bound included.
    EXPECT_EQ(total(sample), 553);
}

TEST(SeriesBook, EndingsAreBoundedPerSeries) {
    CommandSeriesBook book;
    // Twenty different endings for one series, more than it keeps by name.
    for (int code = 0; code < 20; ++code) book.count(labels("many", "system"), "exit_" + std::to_string(code));
    book.count(labels("many", "system"), "exit_0");
    MetricsSample sample;
    book.fill(sample);
    ASSERT_EQ(sample.commands.size(), 1u);
    const auto& exits = sample.commands[0].exits;
    // The extra entry is the one that sums the endings beyond the bound, and it comes last.
    ASSERT_EQ(exits.size(), MaxEndingsPerSeries + 1);
    EXPECT_EQ(exits[0], (std::pair<std::string, std::int64_t>{"exit_0", 2}));
    // Of 21 restarts, 12 ended in one of the codes 8 to 19, which came after the bound was
    // reached. The other 9 are exit_0 twice and exit_1 to exit_7 once each.
    EXPECT_EQ(exits.back(), (std::pair<std::string, std::int64_t>{std::string(OtherEndingLabel), 12}));
    std::int64_t sum = 0;
    for (const auto& e : exits) sum += e.second;
    EXPECT_EQ(sum, sample.commands[0].restarts);
}

// Names a process cannot take (longer than 15 bytes, a NUL, a long label)
// next to the ones it can; the checker of the ecosystem must accept the file.
TEST(MetricsText, PromtoolAcceptsHostileNames) {
    MetricsSample sample;
    std::string everyByte;
    // Starts at 1 because NUL has its own case below. In rising order no lead byte is followed by
    // a continuation byte, so everything from 0x80 up is malformed.
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    // Set directly instead of through a book, so that neither the bound nor the order of counting
    // decides which names reach the text.
    sample.commands = {
        series(labels("quote\"", "system"), 1, {{"exit_1", 1}}),
        series(labels("back\\slash", "user-1000"), 2, {{"signal_SIGSEGV", 2}}),
        series(labels("new\nline", "unknown"), 3),
        series(labels("bad\xFF\xFE utf8", "system"), 4),
        series(labels(std::string(15, ')'), "system"), 5),
        series({everyByte, "system", everyByte, everyByte, everyByte}, 6, {{"unknown", 6}}),
        series(labels(std::string("nul\0byte", 8), "system"), 7),
        series({std::string(4000, 'x'), "system", std::string(4000, '"'), {}, "p"}, 8),
        series({"\xE2\x82", "system", "\xED\xA0\x80", {}, {}}, 9),
    };
    sample.hasOther = true;
    sample.other = series({std::string(OtherCommandsLabel), {}, {}, {}, {}}, 10, {{"other", 10}});
    sample.snapshots = 11;
    sample.processes = 12;
    sample.lastSnapshotSeconds = 1766397600.5;
    sample.version = "1.0.0";
    testsupport::TempDir dir;
    std::string path = dir / "hostile.prom";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string text = metricsText(sample);
    // Line ends are the only control characters, and nothing is malformed.
    forEachPiece(text, [](const TextPiece& piece) {
        EXPECT_TRUE(piece.kind == PieceKind::Shown || (piece.kind == PieceKind::Control && piece.code == '\n'))
            << "piece " << std::string(piece.bytes);
    });
    std::fwrite(text.data(), 1, text.size(), f);
    // The data may still sit in the stream's buffer; without the close promtool could read a file
    // that is cut short.
    std::fclose(f);
    // A shell is needed for the redirections: promtool reads the metrics from standard input, and
    // its error output is joined to the text shown on failure.
    auto [status, out] = testsupport::runCommand({"sh", "-c", "promtool check metrics < " + path + " 2>&1"},
                                                 std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << "promtool (Debian package prometheus) said: " << out;
}

}  // namespace
