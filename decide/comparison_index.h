// Working tables for comparing a snapshot with the previous one in linear
// time: one table by pid (is it in the current snapshot, where is it first in
// the previous one), the previous entries grouped by command, and a side
// table for pids that the previous snapshot holds more than once. The tables
// are kept between comparisons, so a warm comparison does not build them anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "proc/snapshot.h"

/* Records */

// The previous entries of one command, as far as a comparison needs them.
struct CommandGroup {
    std::uint32_t first;           // position of its first entry in previous
    std::uint32_t firstGone;       // position of its first entry whose pid left, or NoPosition
    bool remembered = false;       // already counted in this comparison
    bool present = false;          // the command has an entry in current
    bool wanted = false;           // its gone entries are asked for
    std::int32_t* count = nullptr; // the command's slot in the counts, once it has one
};

// What the previous snapshot says about one current entry.
struct EntryLookup {
    std::uint32_t group;   // group of the same-named previous entries, or NoGroup
    std::uint32_t samePid; // first position of a same-named previous entry with its pid, or NoPosition
    bool fresh;            // no previous entry, of any command, has its pid and start time
};

/* Index */

class ComparisonIndex {
public:
    static constexpr std::uint32_t NoPosition = UINT32_MAX;
    static constexpr std::uint32_t NoGroup = UINT32_MAX;

    // Indexes previous against current. Both must stay valid and unchanged
    // while the index is used.
    void build(const Snapshot& previous, const Snapshot& current);

    EntryLookup lookup(const ProcEntry& entry) const;
    // True when no previous entry has the pid and start time of process.
    bool fresh(const ProcEntry& process) const;
    // Position in current of the first entry with pid, or NoPosition.
    std::uint32_t currentPosition(std::int32_t pid) const;
    // Position in previous of the first entry with pid, or NoPosition.
    std::uint32_t previousPosition(std::int32_t pid) const;
    // True when pid is in current.
    bool inCurrent(std::int32_t pid) const;
    std::uint32_t findGroup(std::string_view command) const;
    std::uint32_t groupOf(std::uint32_t previousPosition) const { return groupOf_[previousPosition]; }
    CommandGroup& group(std::uint32_t id) { return groups_[id]; }
    std::size_t groupCount() const { return groups_.size(); }

private:
    // info: InCurrent | DuplicateInPrevious | (first position in previous + 1).
    // A slot with info 0 is free.
    struct PidSlot {
        std::int32_t pid = 0;
        std::uint32_t info = 0;
        std::uint32_t current = 0; // first position in current + 1; 0 when not there
    };
    struct NameSlot {
        std::uint32_t hash = 0;  // high bits of the name's hash
        std::uint32_t group = 0; // group id + 1; 0 marks a free slot
    };

    PidSlot& pidSlot(std::int32_t pid);
    void growPids();
    void growNames();
    const PidSlot* findPid(std::int32_t pid) const;
    std::uint32_t groupFor(std::string_view command, std::uint32_t position);
    void noteDuplicate(std::uint32_t group, std::int32_t pid, std::uint32_t position);

    const Snapshot* previous_ = nullptr;
    // The name table is sized from the last comparison and doubles at half
    // load, so a snapshot of few commands keeps it in the first-level cache.
    std::vector<PidSlot> pids_;
    std::size_t pidsUsed_ = 0;
    std::vector<NameSlot> names_;
    std::vector<std::uint32_t> groupOf_; // group of each previous entry
    std::vector<CommandGroup> groups_;
    // (group, pid) to first position, only for pids repeated in previous,
    // which a real process table never has.
    std::unordered_map<std::uint64_t, std::uint32_t> duplicates_;
    // (pid, start time) of the entries whose pid previous repeats, sorted.
    std::vector<std::pair<std::int32_t, std::uint64_t>> duplicateStarts_;
};
