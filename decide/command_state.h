// Is a command still flapping? Per restarted command, one of three states
// from its restart times and whether a process of it runs now: flapping
// (restarted lately), calm since its last restart (it runs and has not
// restarted for a while), gone (nothing of it runs and it has not restarted
// for a while: a supervisor that gave up, a unit stopped). The rule is pure;
// the book keeps what it needs per command and says when a state changes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proc/snapshot.h"

/* The rule */

enum class CommandState { Flapping, Calm, Gone };

// A command flaps while its last restart is at most quietSeconds old, or at
// most twice its last gap between two restarts (capped at maxQuietSeconds):
// a loop that restarts every five minutes is still a loop, whatever the
// quiet time.
struct StateRule {
    double quietSeconds = 60;
    double maxQuietSeconds = 600;
};
inline constexpr double DefaultQuietSeconds = 60;

// How long after restartTimes' last one the command still flaps.
double flappingWindow(std::span<const double> restartTimes, const StateRule& rule);
// restartTimes: oldest first, on the clock of now (only the last two are
// used). live: a process of the command runs now. No restart at all reads as
// calm when live and gone otherwise.
CommandState judgeState(std::span<const double> restartTimes, bool live, double now, const StateRule& rule);

// "flapping", "calm", "gone".
std::string_view stateName(CommandState state);

/* The book */

struct CommandStatus {
    double lastRestart = 0;     // the clock of now
    double previousRestart = 0; // valid when restarts > 1
    long restarts = 0;          // noted since the command's first
    bool live = false;
    CommandState state = CommandState::Flapping;
};

struct StateChange {
    std::string command;
    CommandState state = CommandState::Calm;
    double lastRestart = 0;
};

class StateBook {
public:
    void clear();
    // A restart of command at now: it flaps from now on.
    void noteRestart(const std::string& command, double now);
    // Judges every command again at now, with current telling which ones
    // run; changes to calm or gone are appended to changes (a restart, the
    // way back to flapping, is told by the restart itself). One pass over
    // current, one lookup per process.
    void update(const Snapshot& current, double now, std::vector<StateChange>& changes);
    // Forgets the commands keep says no to (the bound of the counts).
    template <class Keep>
    void retain(Keep keep) {
        for (auto it = byCommand_.begin(); it != byCommand_.end();)
            it = keep(it->first) ? std::next(it) : byCommand_.erase(it);
    }
    const CommandStatus* find(std::string_view command) const;
    std::size_t size() const { return byCommand_.size(); }
    StateRule rule;

private:
    std::unordered_map<std::string, CommandStatus> byCommand_;
};
