#include "watch/comparison_index.h"

#include <functional>

namespace {

// Smallest power of two holding n entries at most half full.
std::size_t tableSize(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    return size;
}

template <class Slot>
void makeRoom(std::vector<Slot>& table, std::size_t n) {
    std::size_t want = tableSize(n);
    if (table.size() < want) table.assign(want, Slot{});
}

template <class Slot>
void clearStamps(std::vector<Slot>& table) {
    for (Slot& slot : table) slot.stamp = 0;
}

// A full 64-bit finaliser: pids in strides of a power of two must not pile
// up in one run of a linear-probing table.
std::size_t mixBits(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// The pid goes through uint32_t first: a negative one would otherwise sign-extend and overwrite
// the group in the high half.
std::uint64_t pairKey(std::uint32_t group, std::int32_t pid) {
    return (static_cast<std::uint64_t>(group) << 32) | static_cast<std::uint32_t>(pid);
}

} // namespace

void ComparisonIndex::build(const Snapshot& previous, const Snapshot& current) {
    makeRoom(pids_, current.size());
    makeRoom(names_, previous.size());
    makeRoom(pairs_, previous.size());
    if (++stamp_ == 0) {
        clearStamps(pids_);
        clearStamps(names_);
        clearStamps(pairs_);
        stamp_ = 1;
    }
    groups_.clear();

    std::size_t mask = pids_.size() - 1;
    for (const ProcEntry& entry : current) {
        std::size_t at = mixBits(static_cast<std::uint32_t>(entry.pid)) & mask;
        while (pids_[at].stamp == stamp_ && pids_[at].pid != entry.pid) at = (at + 1) & mask;
        pids_[at] = PidSlot{entry.pid, stamp_};
    }

    // Within a group only the entries before its first gone one can settle a
    // comparison, so later ones are not indexed.
    for (std::uint32_t i = 0; i < previous.size(); ++i) {
        const ProcEntry& entry = previous[i];
        std::uint32_t id = groupFor(entry.command);
        CommandGroup& group = groups_[id];
        if (group.firstGone != NoPosition) continue;
        if (!currentHasPid(entry.pid))
            group.firstGone = i;
        else
            notePair(id, entry.pid, i);
    }
}

bool ComparisonIndex::currentHasPid(std::int32_t pid) const {
    std::size_t mask = pids_.size() - 1;
    for (std::size_t at = mixBits(static_cast<std::uint32_t>(pid)) & mask; pids_[at].stamp == stamp_;
         at = (at + 1) & mask) {
        if (pids_[at].pid == pid) return true;
    }
    return false;
}

std::uint32_t ComparisonIndex::findGroup(std::string_view command) const {
    if (names_.empty()) return NoGroup;
    std::size_t hash = std::hash<std::string_view>{}(command);
    std::size_t mask = names_.size() - 1;
    for (std::size_t at = hash & mask; names_[at].stamp == stamp_; at = (at + 1) & mask) {
        const NameSlot& slot = names_[at];
        if (slot.hash == hash && groups_[slot.group].command == command) return slot.group;
    }
    return NoGroup;
}

std::uint32_t ComparisonIndex::groupFor(std::string_view command) {
    std::size_t hash = std::hash<std::string_view>{}(command);
    std::size_t mask = names_.size() - 1;
    std::size_t at = hash & mask;
    for (; names_[at].stamp == stamp_; at = (at + 1) & mask) {
        const NameSlot& slot = names_[at];
        if (slot.hash == hash && groups_[slot.group].command == command) return slot.group;
    }
    std::uint32_t id = static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(CommandGroup{command, NoPosition});
    names_[at] = NameSlot{hash, id, stamp_};
    return id;
}

void ComparisonIndex::notePair(std::uint32_t group, std::int32_t pid, std::uint32_t position) {
    std::uint64_t key = pairKey(group, pid);
    std::size_t mask = pairs_.size() - 1;
    std::size_t at = mixBits(key) & mask;
    for (; pairs_[at].stamp == stamp_; at = (at + 1) & mask) {
        if (pairs_[at].key == key) return; // the first one settles; keep it
    }
    pairs_[at] = PairSlot{key, position, stamp_};
}

std::uint32_t ComparisonIndex::firstWithPid(std::uint32_t group, std::int32_t pid) const {
    std::uint64_t key = pairKey(group, pid);
    std::size_t mask = pairs_.size() - 1;
    for (std::size_t at = mixBits(key) & mask; pairs_[at].stamp == stamp_; at = (at + 1) & mask) {
        if (pairs_[at].key == key) return pairs_[at].position;
    }
    return NoPosition;
}
