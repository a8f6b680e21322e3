// The one step after the count that goes back to the kernel: what a counted
// restart needs and the snapshot does not hold (its parent's command when the
// parent is not listed, its cgroup when the looker did not read it, the
// ending of the run before while it is still a zombie), each read once under
// one root. The facts, the source and the events all take it from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "decide/restart_tracker.h"
#include "decide/source.h"
#include "proc/snapshot.h"

/* What a counted restart needs */

struct RestartContext {
    std::string parentCommand; // as read, whatever the parent; empty when unknown
    std::string cgroup;        // the cgroup text; empty when it could not be read
    bool kernelThread = false; // isKernelThread of the process and its parent
};

/* Reading under one root */

// The reads of one tick, under the process-table root opened once (on the
// first read, so a tick that counted nothing opens nothing). A root that
// cannot be opened reads as gone processes.
class KernelReads {
public:
    explicit KernelReads(std::string root) : root_(std::move(root)) {}
    ~KernelReads();
    KernelReads(const KernelReads&) = delete;
    KernelReads& operator=(const KernelReads&) = delete;

    // The command in pid's stat file; empty when it cannot be read or parsed.
    std::string command(std::int32_t pid);
    // pid's cgroup text (readCgroupText); empty when it cannot be read.
    std::string cgroup(std::int32_t pid);
    // The wait status of the run (pid, startTicks) while it is a zombie whose
    // status the kernel shows (readZombieStatus); nullopt otherwise.
    std::optional<std::uint32_t> zombieStatus(std::int32_t pid, std::uint64_t startTicks);

private:
    int rootFd();
    std::string root_;
    int rootFd_ = -1;
    bool opened_ = false;
};

// One context per restart of counted, in its order. A parent is taken from
// current when listed there, else read from its stat file, each parent once;
// the cgroup is the looker's text when the restart carries one, else read.
std::vector<RestartContext> readRestartContexts(const std::vector<CountedRestart>& counted,
                                                const Snapshot& current, KernelReads& reads);

// Records in book the source of every restart in counted, from its context
// (one per restart): a source without a cgroup text (the process was gone)
// is a partial one.
void recordSources(SourceBook& book, const std::vector<CountedRestart>& counted,
                   const std::vector<RestartContext>& contexts);
