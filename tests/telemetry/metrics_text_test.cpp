// The Prometheus text of the watch's counts: UTF-8 repair and label escaping
// as tables, whole files for small samples, the series bound, and the
// ecosystem's own checker (promtool) on names no process could choose.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "telemetry/metrics_text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Fffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEveryByteThatBeginsNoWellFormedSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // two bytes
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                  // euro sign, three bytes
        {"\xF0\x9F\x92\xA5", "\xF0\x9F\x92\xA5"},          // four bytes
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF, the last code point
        {"\xC2\x85", "\xC2\x85"},                          // a C1 control is valid UTF-8
        {"a\xFF" "b", "a" + Fffd + "b"},                   // never valid
        {"\x80", Fffd},                                    // stray continuation
        {"\xC3", Fffd},                                    // cut off at the end
        {"\xE2\x82", Fffd + Fffd},                         // cut off: one per byte
        {"\xE2\x82x", Fffd + Fffd + "x"},
        {"\xC0\xAF", Fffd + Fffd},                         // overlong '/'
        {"\xE0\x80\xAF", Fffd + Fffd + Fffd},              // overlong, three bytes
        {"\xF0\x8F\xBF\xBF", Fffd + Fffd + Fffd + Fffd},   // overlong, four bytes
        {"\xED\xA0\x80", Fffd + Fffd + Fffd},              // a surrogate
        {"\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd},   // beyond U+10FFFF
        {"\xF5\x80\x80\x80", Fffd + Fffd + Fffd + Fffd},
        {"\xC3\xA9\xA9", "\xC3\xA9" + Fffd},               // one continuation too many
    };
    for (const Case& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(LabelValue, EscapesBackslashQuoteAndNewlineOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},  // a backslash before an n stays two characters
        {"tab\there\r", "tab\there\r"},
        {")))", ")))"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeLabelValue(c.in), c.out) << c.in;
}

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

const std::string RestartsHeader =
    "# HELP flapscan_restarts_total Restarts counted per command since the watch started.\n"
    "# TYPE flapscan_restarts_total counter\n";

TEST(MetricsText, WholeFiles) {
    struct Case {
        std::string name;
        MetricsSample sample;
        std::string series;  // the restart lines between the header and the tail
    } cases[] = {
        {"no restarts yet", {{}, 0, false, 1, 230, 1766397600.25}, ""},
        {"in the given order, source where known",
         {{{"nginx", "", 3}, {"crashy", "unit crashy.service", 12}}, 0, false, 40, 231, 1766397600.25},
         "flapscan_restarts_total{command=\"nginx\"} 3\n"
         "flapscan_restarts_total{command=\"crashy\",source=\"unit crashy.service\"} 12\n"},
        {"hostile bytes escaped and repaired",
         {{{"q\"b\\n\nx", "", 1}, {"bad\xFF", "s\"", 2}}, 0, false, 2, 9, 1766397600.25},
         "flapscan_restarts_total{command=\"q\\\"b\\\\n\\nx\"} 1\n"
         "flapscan_restarts_total{command=\"bad" + Fffd + "\",source=\"s\\\"\"} 2\n"},
        {"names equal once repaired share one series",
         {{{"a\xFE", "", 2}, {"b", "", 1}, {"a\xFF", "", 5}}, 0, false, 3, 9, 1766397600.25},
         "flapscan_restarts_total{command=\"a" + Fffd + "\"} 7\n"
         "flapscan_restarts_total{command=\"b\"} 1\n"},
        {"the rest summed last",
         {{{"x", "", 4}}, 17, true, 5, 9, 1766397600.25},
         "flapscan_restarts_total{command=\"x\"} 4\n"
         "flapscan_restarts_total{command=\"(other commands)\"} 17\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(metricsText(c.sample),
                  RestartsHeader + c.series +
                      tail(c.sample.snapshots, c.sample.processes, "1766397600.250"))
            << c.name;
    }
}

std::map<std::string, std::int32_t> manyCounts(int commands, int first = 0) {
    std::map<std::string, std::int32_t> counts;
    for (int i = first; i < first + commands; ++i) counts["cmd" + std::to_string(i)] = 1 + i % 3;
    return counts;
}

TEST(SeriesBook, KeepsEachCommandsSeriesAndSumsTheRestBeyondTheBound) {
    CommandSeriesBook book;
    book.admit("late", "src");  // admitted first: first in the file, with its source
    std::map<std::string, std::int32_t> counts = manyCounts(600);
    counts["late"] = 9;
    MetricsSample sample;
    book.fill(counts, sample);
    ASSERT_EQ(sample.commands.size(), MaxCommandSeries);
    EXPECT_EQ(sample.commands[0].command, "late");
    EXPECT_EQ(sample.commands[0].source, "src");
    EXPECT_EQ(sample.commands[0].restarts, 9);
    std::int64_t total = 0, given = 0;
    for (const auto& entry : counts) total += entry.second;
    for (const CommandSeries& c : sample.commands) given += c.restarts;
    EXPECT_TRUE(sample.hasOther);
    EXPECT_EQ(given + sample.otherRestarts, total);

    // A command that comes later never takes a series from one that has it,
    // so no counter of the file ever goes down.
    std::vector<std::string> before;
    for (const CommandSeries& c : sample.commands) before.push_back(c.command);
    std::int64_t otherBefore = sample.otherRestarts;
    counts["aaa-new"] = 50;  // sorts first, restarts most
    book.fill(counts, sample);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(sample.commands[i].command, before[i]);
    EXPECT_EQ(sample.otherRestarts, otherBefore + 50);

    book.clear();
    book.fill(manyCounts(3), sample);
    EXPECT_EQ(sample.commands.size(), 3u);
    EXPECT_FALSE(sample.hasOther);
    EXPECT_EQ(sample.otherRestarts, 0);
}

TEST(SeriesBook, AdmitsOncePerCommand) {
    CommandSeriesBook book;
    book.admit("a", "first");
    book.admit("a", "second");  // the series keeps the source it started with
    MetricsSample sample;
    book.fill({{"a", 2}}, sample);
    ASSERT_EQ(sample.commands.size(), 1u);
    EXPECT_EQ(sample.commands[0].source, "first");
}

// Names a process cannot take (longer than 15 bytes, a NUL, a long source)
// next to the ones it can; the checker of the ecosystem must accept the file.
TEST(MetricsText, PromtoolAcceptsHostileNames) {
    MetricsSample sample;
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    sample.commands = {
        {"quote\"", "", 1},          {"back\\slash", "", 2},      {"new\nline", "", 3},
        {"bad\xFF\xFE utf8", "", 4}, {std::string(15, ')'), "", 5}, {everyByte, everyByte, 6},
        {std::string("nul\0byte", 8), "", 7}, {std::string(4000, 'x'), std::string(4000, '"'), 8},
        {"\xE2\x82", "\xED\xA0\x80", 9},
    };
    sample.hasOther = true;
    sample.otherRestarts = 10;
    sample.snapshots = 11;
    sample.processes = 12;
    sample.lastSnapshotSeconds = 1766397600.5;
    testsupport::TempDir dir;
    std::string path = dir / "hostile.prom";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string text = metricsText(sample);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    auto [status, out] = testsupport::runCommand({"sh", "-c", "promtool check metrics < " + path + " 2>&1"},
                                                 std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << "promtool (Debian package prometheus) said: " << out;
}

}  // namespace
