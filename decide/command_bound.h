// A bound on what is kept per restarted command: any number of distinct
// names (another user can make thousands) must not grow the counts, the
// history and the sources without end. Past the bound the commands with the
// fewest restarts go first, and of those the one that restarted longest ago;
// their restarts stay in the total and in the summary's last row. A command
// forgotten before that restarts again counts its forgotten times too, so a
// slow crash loop is not forgotten at every run among thousands of names
// that restarted once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "decide/name_counters.h"
#include "decide/restart_tracker.h"
#include "decide/source.h"

// Commands kept with their counts, history and source. A history is up to
// MaxHistoryPoints numbers, so this holds the kept state to a few MB.
constexpr std::size_t MaxKeptCommands = 2048;
// Times each command was forgotten, estimated in this many one-byte
// counters (64 KB; 10,000 names forgotten once make about 250 look forgotten
// twice), halved after ForgottenAgingFactor times max commands were
// forgotten so that old ones fade.
constexpr std::size_t ForgottenCounters = std::size_t{1} << 16;
constexpr std::size_t ForgottenAgingFactor = 8;

class CommandBound {
public:
    explicit CommandBound(std::size_t max = MaxKeptCommands) : max_(max) {}

    void clear();
    // After each snapshot's count: notes when each command just counted
    // restarted; then, when more than max commands have counts, forgets as
    // many as bring them down to seven eighths of max (so this is rare, not
    // every snapshot), from tracker.counts and tracker.history and from
    // sources, adding their restarts to tracker.forgottenRestarts.
    void trim(RestartTracker& tracker, SourceBook& sources, std::int32_t snapshotIndex);

    std::int64_t forgottenCommands() const { return forgotten_; }
    std::size_t max() const { return max_; }

private:
    std::size_t max_;
    std::map<std::string, std::int32_t, std::less<>> lastRestart_;  // snapshot index, per command in counts
    NameCounters timesForgotten_{ForgottenCounters};
    std::size_t forgottenSinceAging_ = 0;
    std::int64_t forgotten_ = 0;
};
