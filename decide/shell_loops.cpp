#include "decide/shell_loops.h"

#include <algorithm>

#include "decide/restart_rules.h"

namespace {

bool isSleep(std::string_view command) { return command == "sleep"; }

// A program a shell may run again and again without keeping it running.
bool workNotService(std::string_view command) {
    return isSleep(command) || shellName(command) || buildOrPeriodicName(command);
}

bool startsBefore(const LoopChild& a, const LoopChild& b) {
    return a.startTicks != b.startTicks ? a.startTicks < b.startTicks : a.pid < b.pid;
}

} // namespace

bool keptAlive(std::span<const LoopChild> children, std::size_t previous, std::size_t next) {
    if (previous >= next || next >= children.size()) return false;
    const LoopChild& run = children[previous];
    if (children[next].command != run.command || workNotService(run.command)) return false;
    if (next == previous + 1) return false; // no pause between
    for (std::size_t i = previous + 1; i < next; ++i)
        if (!isSleep(children[i].command)) return false;
    return children[previous + 1].startTicks >= run.startTicks + MinKeptAliveTicks;
}

void ShellChildren::note(std::int32_t shell, LoopChild child) {
    std::vector<LoopChild>& children = byShell_[shell];
    auto at = std::lower_bound(children.begin(), children.end(), child, startsBefore);
    if (at != children.end() && at->pid == child.pid && at->startTicks == child.startTicks) return;
    children.insert(at, std::move(child));
    if (children.size() > MaxLoopChildren) children.erase(children.begin());
}

bool ShellChildren::keptAlive(std::int32_t shell, std::int32_t previousPid, std::int32_t nextPid) const {
    auto found = byShell_.find(shell);
    if (found == byShell_.end()) return false;
    const std::vector<LoopChild>& children = found->second;
    auto position = [&](std::int32_t pid) {
        auto it = std::find_if(children.rbegin(), children.rend(), [&](const LoopChild& c) { return c.pid == pid; });
        return it == children.rend() ? children.size() : static_cast<std::size_t>(children.rend() - it - 1);
    };
    return ::keptAlive(children, position(previousPid), position(nextPid));
}
