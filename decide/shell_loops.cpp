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

std::size_t loopRestarts(std::span<const LoopChild> children, std::size_t previous, std::size_t next) {
    if (next != previous + 2 || next >= children.size()) return 0; // one sleep between
    const std::string& program = children[next].command;
    if (children[previous].command != program || workNotService(program)) return 0;
    // Back to the loop's first remembered run: what the shell ran before the
    // loop began does not matter, but two sleeps in a row hide a run too
    // short to be seen, which a program at work is not.
    std::size_t first = previous;
    while (first >= 2 && isSleep(children[first - 1].command)) {
        if (isSleep(children[first - 2].command)) return 0;
        if (children[first - 2].command != program) break;
        first -= 2;
    }
    // From there on: the program and one sleep in turn, each run lasting
    // MinKeptAliveTicks at least.
    for (std::size_t i = first; i < next; i += 2) {
        if (children[i].command != program || !isSleep(children[i + 1].command)) return 0;
        if (children[i + 1].startTicks < children[i].startTicks + MinKeptAliveTicks) return 0;
    }
    std::size_t inARow = (next - first) / 2;
    if (inARow < MinLoopRestarts) return 0;
    return inARow == MinLoopRestarts ? MinLoopRestarts : 1;
}

void ShellChildren::note(std::int32_t shell, LoopChild child) {
    std::vector<LoopChild>& children = byShell_[shell];
    auto at = std::lower_bound(children.begin(), children.end(), child, startsBefore);
    if (at != children.end() && at->pid == child.pid && at->startTicks == child.startTicks) {
        at->command = std::move(child.command); // seen again later: as it settled
        return;
    }
    children.insert(at, std::move(child));
    if (children.size() > MaxLoopChildren) children.erase(children.begin());
}

std::size_t ShellChildren::loopRestarts(std::int32_t shell, std::int32_t previousPid, std::int32_t nextPid) const {
    auto found = byShell_.find(shell);
    if (found == byShell_.end()) return 0;
    const std::vector<LoopChild>& children = found->second;
    auto position = [&](std::int32_t pid) {
        auto it = std::find_if(children.rbegin(), children.rend(), [&](const LoopChild& c) { return c.pid == pid; });
        return it == children.rend() ? children.size() : static_cast<std::size_t>(children.rend() - it - 1);
    };
    return ::loopRestarts(children, position(previousPid), position(nextPid));
}
