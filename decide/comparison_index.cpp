/*
 * Compares two snapshots through two open-addressing tables, one by pid and one by command name.
 * The build step enters the current pids first, then walks the previous entries, giving each a
 * group and noting pids that left or repeat. Lookups then start from the pid slot, and hash the
 * name only when the slot cannot tell the group. The tables hold positions instead of copies, so
 * names are read back through the pointer to the previous snapshot, which has to outlive the
 * lookups.
 */
#include "decide/comparison_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// The two top bits of info are flags and the low 30 hold a position plus one, which is why build
// asserts a limit on the size of previous.
constexpr std::uint32_t InCurrent = 1u << 31;
constexpr std::uint32_t DuplicateInPrevious = 1u << 30;
constexpr std::uint32_t PositionBits = DuplicateInPrevious - 1;

// Both tables start here and only double, so their sizes stay powers of two and hash & (size - 1)
// is a valid slot.
constexpr std::size_t FirstTableSize = 64;


// Each step can be undone (a shift-xor, or a multiplication by an odd number), so different keys
// never give the same 64-bit result.
std::uint64_t finalise(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ull;
    key ^= key >> 33;
    return key;
}

// Fully mixed: pids in strides of a power of two, or in long ascending runs,
// must not form clusters in a linear-probing table.
std::size_t pidHash(std::int32_t pid) {
    return static_cast<std::size_t>(finalise(static_cast<std::uint32_t>(pid)));
}

// n is at most 8. memcpy allows an address of any alignment, which a cast to a word pointer would
// not.
std::uint64_t loadWord(const char* bytes, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, n);
    return word;
}

// Command names are mostly under 16 bytes: hashed a word at a time, inline.
std::uint64_t nameHash(std::string_view name) {
    const char* bytes = name.data();
    std::size_t n = name.size();
    // The length is part of the seed because a trailing zero byte adds nothing to the tail:
    // without it a name and the same name plus a zero byte would hash alike.
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; bytes += 8, n -= 8) {
        hash = (hash ^ loadWord(bytes, 8)) * 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 31;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i)
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return finalise(hash ^ tail);
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    std::size_t n = a.size();
    for (; n >= 8; x += 8, y += 8, n -= 8)
        if (loadWord(x, 8) != loadWord(y, 8)) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// The pid becomes unsigned before it is widened; a negative one would otherwise spread its sign
// bits over the group in the upper half.
std::uint64_t pairKey(std::uint32_t group, std::int32_t pid) {
    return (static_cast<std::uint64_t>(group) << 32) | static_cast<std::uint32_t>(pid);
}

} // namespace

void ComparisonIndex::build(const Snapshot& previous, const Snapshot& current) {
    assert(previous.size() < PositionBits);
    previous_ = &previous;
    // Most pids are in both snapshots: room for the larger one at half load,
    // growing past three quarters if they turn out to differ.
    std::size_t pidRoom = FirstTableSize;
    while (pidRoom < 2 * std::max(previous.size(), current.size())) pidRoom *= 2;
    // For snapshots of 100 and 90 entries the loop stops at 256, the first doubling of 64 that
    // reaches 200.
    pids_.assign(pidRoom, PidSlot{});
    pidsUsed_ = 0;
    // Successive snapshots hold about as many commands: start where the last
    // comparison ended.
    std::size_t nameRoom = FirstTableSize;
    while (nameRoom < 2 * groups_.size()) nameRoom *= 2;
    names_.assign(nameRoom, NameSlot{});
    // Cleared only now, since its old size has just set the room for the names.
    groups_.clear();
    groupOf_.resize(previous.size());
    duplicates_.clear();
    duplicateStarts_.clear();

    // Current goes in before previous because the second loop reads InCurrent to find each group's
    // first gone entry. A pid repeated in current keeps its first position.
    for (std::uint32_t i = 0; i < current.size(); ++i) {
        PidSlot& slot = pidSlot(current[i].pid);
        slot.info |= InCurrent;
        if (slot.current == 0) slot.current = i + 1;
    }

    for (std::uint32_t i = 0; i < previous.size(); ++i) {
        const ProcEntry& entry = previous[i];
        // Listings put processes started together next to each other, so a
        // run of one command is common: its name needs hashing only once.
        std::uint32_t id = i > 0 && sameName(entry.command, previous[i - 1].command)
                               ? groupOf_[i - 1]
                               : groupFor(entry.command, i);
        groupOf_[i] = id;
        PidSlot& slot = pidSlot(entry.pid);
        std::uint32_t firstPlusOne = slot.info & PositionBits;
        if (firstPlusOne == 0) {
            slot.info |= i + 1;
        } else {
            // At the first repeat the earlier entry is noted too, as nothing marked it as a
            // duplicate when it was read. For one pid at positions 2, 5 and 9, position 5 adds
            // both 2 and 5, and position 9 adds only itself.
            if (!(slot.info & DuplicateInPrevious)) {
                slot.info |= DuplicateInPrevious;
                noteDuplicate(groupOf_[firstPlusOne - 1], entry.pid, firstPlusOne - 1);
                duplicateStarts_.emplace_back(entry.pid, previous[firstPlusOne - 1].startTime);
            }
            noteDuplicate(id, entry.pid, i);
            duplicateStarts_.emplace_back(entry.pid, entry.startTime);
        }
        // Taken after groupFor, whose push_back can move the groups and leave an older reference
        // dangling.
        CommandGroup& group = groups_[id];
        if (group.firstGone == NoPosition && !(slot.info & InCurrent)) group.firstGone = i;
    }
    // fresh searches this list by halves, so it must be sorted before the first lookup.
    std::sort(duplicateStarts_.begin(), duplicateStarts_.end());
}

bool ComparisonIndex::fresh(const ProcEntry& process) const {
    const PidSlot* slot = findPid(process.pid);
    // A slot that only current filled has a flag but no position, so its pid counts as new just
    // like a pid without a slot.
    std::uint32_t firstPlusOne = slot ? slot->info & PositionBits : 0;
    if (firstPlusOne == 0) return true;
    if (!(slot->info & DuplicateInPrevious))
        return (*previous_)[firstPlusOne - 1].startTime != process.startTime;
    return !std::binary_search(duplicateStarts_.begin(), duplicateStarts_.end(),
                               std::make_pair(process.pid, process.startTime));
}

std::uint32_t ComparisonIndex::currentPosition(std::int32_t pid) const {
    const PidSlot* slot = findPid(pid);
    return slot && slot->current ? slot->current - 1 : NoPosition;
}

std::uint32_t ComparisonIndex::previousPosition(std::int32_t pid) const {
    const PidSlot* slot = findPid(pid);
    std::uint32_t firstPlusOne = slot ? slot->info & PositionBits : 0;
    return firstPlusOne ? firstPlusOne - 1 : NoPosition;
}

bool ComparisonIndex::inCurrent(std::int32_t pid) const {
    const PidSlot* slot = findPid(pid);
    return slot && (slot->info & InCurrent);
}

EntryLookup ComparisonIndex::lookup(const ProcEntry& entry) const {
    const PidSlot* slot = findPid(entry.pid);
    std::uint32_t firstPlusOne = slot ? slot->info & PositionBits : 0;
    if (firstPlusOne == 0) return {findGroup(entry.command), NoPosition, true};
    std::uint32_t first = firstPlusOne - 1;
    // The usual case: the pid was there before, once; its entry tells the
    // group without hashing the name.
    if (!(slot->info & DuplicateInPrevious)) {
        const ProcEntry& before = (*previous_)[first];
        bool fresh = before.startTime != entry.startTime;
        if (sameName(before.command, entry.command)) return {groupOf_[first], first, fresh};
        // The pid was there once, under another name, so no entry of this name can have it. The
        // group may still exist through other pids.
        return {findGroup(entry.command), NoPosition, fresh};
    }
    bool isFresh = fresh(entry);
    std::uint32_t id = findGroup(entry.command);
    if (id == NoGroup) return {NoGroup, NoPosition, isFresh};
    auto found = duplicates_.find(pairKey(id, entry.pid));
    return {id, found == duplicates_.end() ? NoPosition : found->second, isFresh};
}

// A free slot is claimed by the caller setting info.
ComparisonIndex::PidSlot& ComparisonIndex::pidSlot(std::int32_t pid) {
    std::size_t mask = pids_.size() - 1;
    std::size_t at = pidHash(pid) & mask;
    while (pids_[at].info != 0) {
        if (pids_[at].pid == pid) return pids_[at];
        at = (at + 1) & mask;
    }
    // Growth comes before the claim: with 64 slots the 48th pid still fits and the 49th doubles
    // the table. The probe then starts over, because growing moves the slots. Some slot must stay
    // free, since only a free one ends the search for an absent pid.
    if (4 * (pidsUsed_ + 1) > 3 * pids_.size()) {
        growPids();
        return pidSlot(pid);
    }
    ++pidsUsed_;
    pids_[at].pid = pid;
    return pids_[at];
}

void ComparisonIndex::growPids() {
    std::vector<PidSlot> old(pids_.size() * 2);
    old.swap(pids_);
    std::size_t mask = pids_.size() - 1;
    for (const PidSlot& slot : old) {
        if (slot.info == 0) continue;
        std::size_t at = pidHash(slot.pid) & mask;
        while (pids_[at].info != 0) at = (at + 1) & mask;
        pids_[at] = slot;
    }
}

void ComparisonIndex::growNames() {
    std::vector<NameSlot> old(names_.size() * 2);
    old.swap(names_);
    std::size_t mask = names_.size() - 1;
    for (const NameSlot& slot : old) {
        if (slot.group == 0) continue;
        // The slot keeps only the high half of the hash while the place comes from its low bits,
        // so the name is hashed again, read from the group's first entry in previous.
        std::size_t at = nameHash((*previous_)[groups_[slot.group - 1].first].command) & mask;
        while (names_[at].group != 0) at = (at + 1) & mask;
        names_[at] = slot;
    }
}

const ComparisonIndex::PidSlot* ComparisonIndex::findPid(std::int32_t pid) const {
    std::size_t mask = pids_.size() - 1;
    for (std::size_t at = pidHash(pid) & mask; pids_[at].info != 0;
         at = (at + 1) & mask) {
        if (pids_[at].pid == pid) return &pids_[at];
    }
    return nullptr;
}

std::uint32_t ComparisonIndex::groupFor(std::string_view command, std::uint32_t position) {
    std::uint64_t hash = nameHash(command);
    std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t mask = names_.size() - 1;
    std::size_t at = hash & mask;
    for (; names_[at].group != 0; at = (at + 1) & mask) {
        const NameSlot& slot = names_[at];
        // The tag comes from hash bits that did not choose the slot in a table of this size, so it
        // turns away most other names before their text is compared.
        if (slot.hash == tag && sameName((*previous_)[groups_[slot.group - 1].first].command, command))
            return slot.group - 1;
    }
    std::uint32_t id = static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(CommandGroup{position, NoPosition});
    names_[at] = NameSlot{tag, id + 1};
    // Checked after the insertion: the 33rd group doubles a table of 64. The new slot may move,
    // but the id returned does not change.
    if (2 * groups_.size() > names_.size()) growNames();
    return id;
}

std::uint32_t ComparisonIndex::findGroup(std::string_view command) const {
    // Before the first build the name table is empty and there is no slot to probe.
    if (!previous_) return NoGroup;
    std::uint64_t hash = nameHash(command);
    std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t mask = names_.size() - 1;
    for (std::size_t at = hash & mask; names_[at].group != 0; at = (at + 1) & mask) {
        const NameSlot& slot = names_[at];
        if (slot.hash == tag && sameName((*previous_)[groups_[slot.group - 1].first].command, command))
            return slot.group - 1;
    }
    return NoGroup;
}

void ComparisonIndex::noteDuplicate(std::uint32_t group, std::int32_t pid, std::uint32_t position) {
    duplicates_.try_emplace(pairKey(group, pid), position); // the first one settles; keep it
}
