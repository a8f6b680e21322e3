// Keep-alive loops of shells: a script whose whole work is to run one
// program again and again with a pause between (a container's entrypoint
// `while :; do ./app; sleep 1; done`, a tmux session's loop, a unit's
// ExecStart= loop) keeps a service running, where a polling script runs a
// command that ends at once. Told apart by what every watcher sees alike:
// the start times of the shell's exec'd children, in order, and their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A run that started this many clock ticks (10 ms) or more before the
// shell's next child ran at least 30 ms: a program at work. Polling
// commands (grep -q, test, curl to a closed port, ip) end within one or two.
constexpr std::uint64_t MinKeptAliveTicks = 4;
// Exec'd children remembered per shell, and shells at most.
constexpr std::size_t MaxLoopChildren = 16;
constexpr std::size_t MaxLoopShells = 4096;

/* Records */

// One exec'd child of a shell, as it settled.
struct LoopChild {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0; // stat field 22
    std::string command;
};

/* The rule */

// A loop is taken for a keep-alive loop after this many restarts in a row
// that fit (the first is counted with the second): one cycle whose short
// commands all went unseen and whose one seen command took long on a
// loaded machine is not enough.
constexpr std::size_t MinLoopRestarts = 2;

// The restarts that next, a restart of previous, makes known: 0 unless
// both positions of one shell's children (start order) run the same
// program, which is no shell, build tool or sleep, and from the loop's
// first remembered run to next the shell ran the program and one sleep in
// turn (the pause: a loop of the program alone is a loop of jobs, like a
// loop of sleeps), each run lasting MinKeptAliveTicks or more until the
// sleep after it started, MinLoopRestarts times at least; then 1, or 2
// when next is the second (the first was held back). A polling command that
// once took long on a loaded machine is told by its other runs: short
// ones, or unseen ones (two sleeps in a row).
std::size_t loopRestarts(std::span<const LoopChild> children, std::size_t previous, std::size_t next);

/* What each shell ran lately */

class ShellChildren {
public:
    // Adds a child of shell; one already known (pid and start) takes the
    // later name. Kept in start order, the last MaxLoopChildren.
    void note(std::int32_t shell, LoopChild child);
    // loopRestarts for the children previousPid and nextPid of shell.
    std::size_t loopRestarts(std::int32_t shell, std::int32_t previousPid, std::int32_t nextPid) const;
    // Forgets the shells for which alive is false; past MaxLoopShells all.
    template <class Alive>
    void prune(Alive alive) {
        std::erase_if(byShell_, [&](const auto& entry) { return !alive(entry.first); });
        if (byShell_.size() > MaxLoopShells) byShell_.clear();
    }
    std::size_t shells() const { return byShell_.size(); }
    void clear() { byShell_.clear(); }

private:
    std::unordered_map<std::int32_t, std::vector<LoopChild>> byShell_;
};
