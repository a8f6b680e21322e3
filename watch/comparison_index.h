// Working tables for comparing a snapshot with the previous one in linear
// time: the current pids as a set, the previous entries grouped by command,
// and for each group the first previous position of each pid. The tables are
// kept between comparisons so a warm tick allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "watch/snapshot.h"

/* Records */

// The previous entries of one command, as far as a comparison needs them.
struct CommandGroup {
    std::string_view command;      // views into the previous snapshot
    std::uint32_t firstGone;       // position of the first entry whose pid left, or NoPosition
    bool remembered = false;       // already counted in this comparison
    std::int32_t* count = nullptr; // the command's slot in the counts, once it has one
};

/* Index */

class ComparisonIndex {
public:
    static constexpr std::uint32_t NoPosition = UINT32_MAX;
    static constexpr std::uint32_t NoGroup = UINT32_MAX;

    // Indexes previous against current. Views into both must stay valid (and
    // unchanged) while the index is used.
    void build(const Snapshot& previous, const Snapshot& current);

    // Group of the previous entries named command, or NoGroup.
    std::uint32_t findGroup(std::string_view command) const;
    CommandGroup& group(std::uint32_t id) { return groups_[id]; }

    // Position in previous of the first entry of the group with this pid, if
    // it comes before the group's first gone entry; NoPosition otherwise.
    std::uint32_t firstWithPid(std::uint32_t group, std::int32_t pid) const;

private:
    struct PidSlot {
        std::int32_t pid = 0;
        std::uint32_t stamp = 0;
    };
    struct NameSlot {
        std::size_t hash = 0;
        std::uint32_t group = 0;
        std::uint32_t stamp = 0;
    };
    struct PairSlot {
        std::uint64_t key = 0;
        std::uint32_t position = 0;
        std::uint32_t stamp = 0;
    };

    bool currentHasPid(std::int32_t pid) const;
    std::uint32_t groupFor(std::string_view command);
    void notePair(std::uint32_t group, std::int32_t pid, std::uint32_t position);

    // A slot is in use only when its stamp equals stamp_: clearing is one
    // increment instead of a pass over every table.
    std::uint32_t stamp_ = 0;
    std::vector<PidSlot> pids_;
    std::vector<NameSlot> names_;
    std::vector<PairSlot> pairs_;
    std::vector<CommandGroup> groups_;
};
