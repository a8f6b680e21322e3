// The restart comparison written as the plain nested walk over the previous
// snapshot: slow, obviously right, and the reference the fast comparison is
// checked against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "watch/snapshot.h"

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

// Adds the restarts of current against previous to counts.
inline void nestedWalkCount(const Snapshot& previous, const Snapshot& current,
                            std::map<std::string, std::int32_t>& counts) {
    std::vector<std::string> counted;
    if (current.empty()) return;
    for (const ProcEntry& e : current) {
        bool listed = false;
        for (const std::string& name : counted)
            if (nestedWalkSameName(name, e.command)) listed = true;
        if (listed) continue;
        bool restart = false;
        for (const ProcEntry& q : previous) {
            if (!nestedWalkSameName(q.command, e.command)) continue;
            if (q.pid == e.pid) {
                restart = q.startTime != e.startTime;
                break;
            }
            if (nestedWalkPidPresent(current, q.pid)) continue;
            restart = true;
            break;
        }
        if (!restart) continue;
        counts[e.command] += 1;
        if (counted.size() < 64) counted.push_back(e.command);
    }
}
