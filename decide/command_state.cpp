/*
 * Judges from restart times and a live flag whether a command is flapping, calm or gone, and keeps
 * that judgement per command. A noted restart sets its command flapping at once; a later update
 * marks which kept commands run in the snapshot, judges them again and reports those whose state
 * became calm or gone.
 */
#include "decide/command_state.h"

#include <algorithm>

double flappingWindow(std::span<const double> restartTimes, const StateRule& rule) {
    double window = rule.quietSeconds;
    if (restartTimes.size() >= 2) {
        // With the default rule, restarts at 100 and 400 have a gap of 300 and a window of 600
        // seconds; a gap of 10 gives 20, so the quiet time of 60 wins.
        double gap = restartTimes.back() - restartTimes[restartTimes.size() - 2];
        window = std::max(window, std::min(2 * gap, rule.maxQuietSeconds));
    }
    return window;
}

CommandState judgeState(std::span<const double> restartTimes, bool live, double now, const StateRule& rule) {
    if (!restartTimes.empty() && now - restartTimes.back() <= flappingWindow(restartTimes, rule))
        return CommandState::Flapping;
    return live ? CommandState::Calm : CommandState::Gone;
}

std::string_view stateName(CommandState state) {
    switch (state) {
    case CommandState::Flapping: return "flapping";
    case CommandState::Calm: return "calm";
    case CommandState::Gone: return "gone";
    }
    return "gone";
}

void StateBook::clear() { byCommand_.clear(); }

void StateBook::noteRestart(const std::string& command, double now) {
    CommandStatus& status = byCommand_[command];
    status.previousRestart = status.lastRestart;
    status.lastRestart = now;
    ++status.restarts;
    status.state = CommandState::Flapping;
}

void StateBook::update(const Snapshot& current, double now, std::vector<StateChange>& changes) {
    if (byCommand_.empty()) return;
    for (auto& [command, status] : byCommand_) status.live = false;
    for (const ProcEntry& process : current) {
        auto it = byCommand_.find(process.command);
        if (it != byCommand_.end()) it->second.live = true;
    }
    for (auto& [command, status] : byCommand_) {
        // After a single restart previousRestart is still 0 and would read as a huge gap, so times
        // + 1 passes the last restart alone.
        double times[2] = {status.previousRestart, status.lastRestart};
        std::span<const double> restarts = status.restarts > 1 ? std::span<const double>(times, 2)
                                                               : std::span<const double>(times + 1, 1);
        CommandState state = judgeState(restarts, status.live, now, rule);
        if (state == status.state) continue;
        status.state = state;
        if (state != CommandState::Flapping) changes.push_back({command, state, status.lastRestart});
    }
}

const CommandStatus* StateBook::find(std::string_view command) const {
    auto it = byCommand_.find(std::string(command));
    return it == byCommand_.end() ? nullptr : &it->second;
}
