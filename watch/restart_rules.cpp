/*
 * Decides which new processes of a command are restarts, by pairing each with a gone predecessor,
 * and keeps a bounded memory of gone commands. That memory is a list in order of remembering plus
 * a map from name to list node, and both change together.
 */
#include "watch/restart_rules.h"

namespace {

constexpr std::int32_t InitPid = 1;

} // namespace

bool ownGeneration(const ProcEntry& process, bool thread) {
    return !thread && !(process.flags & TaskForkNoExec);
}

bool supervisedGeneration(const ProcEntry& process, bool thread) {
    if (!ownGeneration(process, thread) || (process.flags & TaskKernelThread)) return false;
    return process.session == process.pid || process.ppid == InitPid;
}

// Zero matches any parent, so an unknown ppid never blocks a pairing.
bool sameParent(std::int32_t a, std::int32_t b) { return a == 0 || b == 0 || a == b; }

std::vector<std::size_t> chainRestarts(std::vector<GoneProcess> pool,
                                       std::span<const Generation> generations) {
    std::vector<std::size_t> restarts;
    for (std::size_t i = 0; i < generations.size(); ++i) {
        const Generation& next = generations[i];
        if (!ownGeneration(next.process, next.thread)) continue;
        bool found = false;
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            if (!sameParent(it->ppid, next.process.ppid)) continue;
            // Each predecessor accounts for one successor at most. With one gone process and two
            // generations of the same parent, the second pairs only if the first died and joined
            // the pool.
            pool.erase(it);
            found = true;
            break;
        }
        // An unsupervised generation still uses up its predecessor but is not reported.
        if (found && supervisedGeneration(next.process, next.thread)) restarts.push_back(i);
        if (!next.alive) pool.push_back(GoneProcess{next.process.pid, next.process.ppid, next.seenAt});
    }
    return restarts;
}

GoneCommands::GoneCommands(std::size_t capacity, double keepSeconds)
    : capacity_(capacity), keepSeconds_(keepSeconds) {}

void GoneCommands::remember(std::string_view command, const GoneProcess& last) {
    // Dropping the old entry first moves a renewed command to the newest end and avoids evicting
    // another when full.
    forget(command);
    if (capacity_ == 0) return;
    if (byName_.size() >= capacity_) {
        // The map's key views the string in the list node, so it must go before the node does.
        byName_.erase(order_.front().command);
        order_.pop_front();
    }
    order_.push_back(Entry{std::string(command), last});
    byName_.emplace(order_.back().command, std::prev(order_.end()));
}

std::optional<GoneProcess> GoneCommands::take(std::string_view command, double now) {
    auto found = byName_.find(command);
    if (found == byName_.end()) return std::nullopt;
    GoneProcess last = found->second->last;
    order_.erase(found->second);
    byName_.erase(found);
    // The entry is gone even when too old to return.
    if (now - last.goneAt > keepSeconds_) return std::nullopt;
    return last;
}

void GoneCommands::forget(std::string_view command) {
    auto found = byName_.find(command);
    if (found == byName_.end()) return;
    order_.erase(found->second);
    byName_.erase(found);
}

void GoneCommands::clear() {
    byName_.clear();
    order_.clear();
}
