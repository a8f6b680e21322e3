// The watch's counts in the Prometheus text exposition format, for the node
// exporter's textfile collector: which commands get a series of their own,
// and the text itself. Pure; metrics_file.h writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Commands with a series of their own; later ones are summed under
// OtherCommandsLabel, so one machine cannot flood the monitoring server.
constexpr std::size_t MaxCommandSeries = 500;
// 16 bytes: longer than any process name (15 bytes), so no command has it.
inline constexpr std::string_view OtherCommandsLabel = "(other commands)";

/* Records */
struct CommandSeries {
    std::string command;     // the process's bytes, as counted
    std::string source;      // empty: no source label
    std::int64_t restarts = 0;
};
struct MetricsSample {
    std::vector<CommandSeries> commands;  // one series each, in this order
    std::int64_t otherRestarts = 0;       // commands beyond the bound
    bool hasOther = false;                // write the OtherCommandsLabel series
    std::int64_t snapshots = 0;           // taken since the watch started
    std::uint64_t processes = 0;          // in the last snapshot
    double lastSnapshotSeconds = 0;       // wall clock, seconds since the Unix epoch
};

/* Series bound */
// Commands keep the series they were given (in the order they first
// restarted, with the source they had then) for the whole watch, so every
// counter only grows; clear() when the watch starts again.
class CommandSeriesBook {
public:
    void clear();
    // Gives command a series while fewer than MaxCommandSeries are given.
    void admit(std::string_view command, std::string_view source);
    // The series for these counts; commands not yet admitted are admitted
    // in key order (without a source) while there is room.
    void fill(const std::map<std::string, std::int32_t>& counts, MetricsSample& sample);
    std::size_t size() const { return order_.size(); }

private:
    std::vector<CommandSeries> order_;  // restarts unused here
    std::unordered_set<std::string> given_;
};

/* Text */
// bytes with every byte that does not begin a well-formed UTF-8 sequence (an
// overlong form, a surrogate, beyond U+10FFFF, a stray or cut-off byte)
// replaced by U+FFFD, one per byte.
std::string validUtf8(std::string_view bytes);
// A label value inside its double quotes: backslash, double quote and
// newline escaped, everything else as it is.
std::string escapeLabelValue(std::string_view utf8);
// The whole file: flapscan_restarts_total{command,source}, flapscan_snapshots_total,
// flapscan_processes and flapscan_last_snapshot_timestamp_seconds, each with
// HELP and TYPE. Commands that become equal once made valid share one series.
std::string metricsText(const MetricsSample& sample);
