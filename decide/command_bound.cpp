/*
 * Caps the commands a restart tracker keeps: past the limit, the lightest leave its counts, its
 * history and the source book together.
 */
#include "decide/command_bound.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

void CommandBound::clear() {
    lastRestart_.clear();
    timesForgotten_.clear();
    forgottenSinceAging_ = 0;
    forgotten_ = 0;
}

void CommandBound::trim(RestartTracker& tracker, SourceBook& sources, std::int32_t snapshotIndex) {
    // Done before the early return, so a later trim knows each command's latest restart.
    for (const CountedRestart& restart : tracker.counted) lastRestart_[restart.command] = snapshotIndex;
    if (tracker.counts.size() <= max_) return;
    struct Candidate {
        std::int64_t weight; // its count, and the times it was forgotten before
        std::int32_t last;
        const std::string* command;
    };
    std::vector<Candidate> all;
    all.reserve(tracker.counts.size());
    for (const auto& [command, count] : tracker.counts) {
        // A command counted once but forgotten three times before weighs 4 and outlasts a newcomer
        // counted 3 times.
        auto seen = lastRestart_.find(command);
        all.push_back({std::int64_t{count} + timesForgotten_.count(command), seen == lastRestart_.end() ? -1 : seen->second,
                       &command});
    }
    // Cutting to seven eighths leaves room before the next trim: with max_ 800 and 801 counts, 101
    // go.
    std::size_t drop = all.size() - max_ / 8 * 7;
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(drop - 1), all.end(),
                     [](const Candidate& a, const Candidate& b) {
                         return std::tie(a.weight, a.last, *a.command) < std::tie(b.weight, b.last, *b.command);
                     });
    // Copies, since the candidates point at keys the erase below destroys.
    std::vector<std::string> going;
    going.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) going.push_back(*all[i].command);
    for (const std::string& command : going) {
        auto it = tracker.counts.find(command);
        // Carried over before the erase, so the overall restart sum is unchanged.
        tracker.forgottenRestarts += it->second;
        tracker.counts.erase(it);
        tracker.history.erase(command);
        lastRestart_.erase(command);
        sources.forget(command);
        timesForgotten_.add(command);
    }
    forgotten_ += static_cast<std::int64_t>(drop);
    forgottenSinceAging_ += drop;
    // Halving makes old evictions weigh less over time.
    if (forgottenSinceAging_ >= max_ * ForgottenAgingFactor) {
        timesForgotten_.halve();
        forgottenSinceAging_ = 0;
    }
}
