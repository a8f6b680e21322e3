// The watch's counts in the Prometheus text exposition format, for the node
// exporter's textfile collector: which commands get a series of their own,
// and the text itself. Pure; metrics_file.h writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Series of restart counters, in two pools so that what one user runs
// cannot push a service out of its series: processes that run outside
// every user's slice (system services and containers; only root places a
// process there) share MaxCommandSeries - MaxUserSeries series, all the
// others (in a user's slice, or where flapscan could not tell)
// MaxUserSeries. Restarts beyond a pool's series are summed under
// OtherCommandsLabel, so one machine cannot flood the monitoring server.
constexpr std::size_t MaxCommandSeries = 500;
constexpr std::size_t MaxUserSeries = 100;
// Endings counted apart per series; the rest as OtherEndingLabel.
constexpr std::size_t MaxEndingsPerSeries = 8;
// 16 bytes: longer than any process name (15 bytes), so no command has it.
inline constexpr std::string_view OtherCommandsLabel = "(other commands)";
inline constexpr std::string_view OtherEndingLabel = "other";
// The owner of processes outside every user's slice.
inline constexpr std::string_view SystemOwner = "system";

/* Records */
// The labels of one series; empty ones are left out of the text.
struct SeriesLabels {
    std::string command;    // the process's bytes, as counted
    std::string owner;      // "system", "user-1000", "unknown"
    std::string unit;       // systemd unit
    std::string container;  // container runtime and id
    std::string parent;     // the parent's command
};
struct CommandSeries {
    SeriesLabels labels;
    std::int64_t restarts = 0;
    // How the runs before the restarts ended, by label ("exit_1"), in the
    // order first seen; at most MaxEndingsPerSeries and OtherEndingLabel.
    std::vector<std::pair<std::string, std::int64_t>> exits;
    std::int64_t lastRestartSeconds = 0; // wall clock of the latest, whole seconds since the epoch
};
struct MetricsSample {
    std::vector<CommandSeries> commands;  // one series each, in this order
    CommandSeries other;                  // commands beyond the bound (labels unused)
    bool hasOther = false;                // write the OtherCommandsLabel series
    std::int64_t snapshots = 0;           // taken since the watch started
    std::uint64_t processes = 0;          // in the last snapshot
    double lastSnapshotSeconds = 0;       // wall clock, seconds since the Unix epoch
    std::string version;                  // flapscan_build_info; empty: not written
};

/* Series bound */
// A series is the command with its owner: another user's process of the
// same name gets a series of its own and never sets the labels of the
// service's. Series are given in the order of their first restart, with the
// labels of that restart, and kept for the whole watch, so every counter
// only grows; clear() when the watch starts again.
class CommandSeriesBook {
public:
    void clear();
    // One counted restart, how the run before it ended, and when (wall
    // clock, seconds since the epoch).
    void count(const SeriesLabels& labels, std::string_view ending, double wallSeconds = 0);
    void fill(MetricsSample& sample) const;
    std::size_t size() const { return series_.size(); }

private:
    std::vector<CommandSeries> series_;
    CommandSeries other_;
    bool hasOther_ = false;
    std::size_t userSeries_ = 0;
    std::unordered_map<std::string, std::size_t> byKey_;  // command, NUL, owner
};

/* Text */
// The text between the quotes of a label value: backslash, double quote
// and newline escaped; every other control character (safe_text.h) and every
// byte that begins no well-formed UTF-8 sequence one U+FFFD.
std::string labelValue(std::string_view bytes);
// The whole file: flapscan_restarts_total{command,owner,unit,container,parent},
// flapscan_last_restart_timestamp_seconds with the same labels,
// flapscan_exits_total{command,owner,ending}, flapscan_snapshots_total,
// flapscan_processes, flapscan_last_snapshot_timestamp_seconds and
// flapscan_build_info{version}, each with HELP and TYPE. Series whose labels
// become equal once replaced share one series (their counts add up).
std::string metricsText(const MetricsSample& sample);
