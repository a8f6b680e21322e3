// The restart comparison written as the plain nested walk over the previous
// snapshot: slow, obviously right, and the reference the fast comparison is
// checked against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "proc/snapshot.h"

inline bool nestedWalkPidPresent(const Snapshot& snapshot, std::int32_t pid) {
    for (const ProcEntry& entry : snapshot)
        if (entry.pid == pid) return true;
    return false;
}

inline bool nestedWalkSameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// True when some entry of snapshot, of any command, is the same process as e.
inline bool nestedWalkAlreadyThere(const Snapshot& snapshot, const ProcEntry& e) {
    for (const ProcEntry& q : snapshot)
        if (q.pid == e.pid && q.startTime == e.startTime) return true;
    return false;
}

// Adds the restarts of current against previous to counts. An entry that
// previous already held is never a restart; another is one when any
// same-named entry of previous had its pid, or has a pid gone from current.
inline void nestedWalkCount(const Snapshot& previous, const Snapshot& current,
                            std::map<std::string, std::int32_t>& counts) {
    std::vector<std::string> counted;
    if (current.empty()) return;
    for (const ProcEntry& e : current) {
        bool listed = false;
        for (const std::string& name : counted)
            if (nestedWalkSameName(name, e.command)) listed = true;
        if (listed) continue;
        if (nestedWalkAlreadyThere(previous, e)) continue;
        bool restart = false;
        for (const ProcEntry& q : previous) {
            if (!nestedWalkSameName(q.command, e.command)) continue;
            if (q.pid == e.pid || !nestedWalkPidPresent(current, q.pid)) {
                restart = true;
                break;
            }
        }
        if (!restart) continue;
        counts[e.command] += 1;
        if (counted.size() < 64) counted.push_back(e.command);
    }
}
