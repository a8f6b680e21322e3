/*
 * Looks up what counted restarts lack, the parent's command and the cgroup, and turns the result
 * into source records. KernelReads opens the root at the first read that needs it, and its reads
 * share that descriptor until the destructor closes it. readRestartContexts comes first and gives
 * one context per restart; recordSources then pairs the two lists by index.
 */
#include "run/enrich.h"

#include <unistd.h>

#include <unordered_set>

#include "decide/source.h"
#include "proc/cgroup_text.h"
#include "proc/proc_file.h"

KernelReads::~KernelReads() {
    if (rootFd_ >= 0) close(rootFd_);
}

int KernelReads::rootFd() {
    // opened_ is set even when the open fails, so a bad root is tried once and later calls get the
    // same result.
    if (!opened_) {
        rootFd_ = openProcRoot(root_);
        opened_ = true;
    }
    return rootFd_;
}

std::string KernelReads::command(std::int32_t pid) {
    if (pid <= 0 || rootFd() < 0) return {};
    StatBuffer text;
    std::optional<StatFields> fields = readStat(rootFd(), pid, text);
    // The parsed command views into text, which ends with this call, so it is copied out.
    return fields ? std::string(fields->command) : std::string();
}

std::string KernelReads::cgroup(std::int32_t pid) {
    if (pid <= 0 || rootFd() < 0) return {};
    return readCgroupText(rootFd(), pid);
}

std::optional<std::uint32_t> KernelReads::zombieStatus(std::int32_t pid, std::uint64_t startTicks) {
    if (pid <= 0 || rootFd() < 0) return std::nullopt;
    return readZombieStatus(rootFd(), pid, startTicks);
}

std::vector<RestartContext> readRestartContexts(const std::vector<CountedRestart>& counted,
                                                const Snapshot& current, KernelReads& reads) {
    std::vector<RestartContext> contexts(counted.size());
    if (counted.empty()) return contexts;
    // Parents are few (a supervisor restarts many): one pass over the
    // snapshot for them, then each one missing from it read once.
    std::unordered_map<std::int32_t, std::string> parents;
    // emplace leaves a pid that is already there alone, so restarts sharing a parent make one
    // entry.
    for (const CountedRestart& r : counted) parents.emplace(r.process.ppid, std::string());
    std::unordered_set<std::int32_t> listed;
    for (const ProcEntry& e : current) {
        auto it = parents.find(e.pid);
        // Being listed is tracked apart from the name, so a listed parent with an empty command is
        // not read again.
        if (it != parents.end() && listed.insert(e.pid).second) it->second = e.command;
    }
    for (auto& [ppid, name] : parents)
        if (!listed.count(ppid)) name = reads.command(ppid);
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const CountedRestart& restart = counted[i];
        const ProcEntry& process = restart.process;
        RestartContext& context = contexts[i];
        // Each ppid was entered above, so this finds an entry and adds none.
        context.parentCommand = parents[process.ppid];
        context.kernelThread = isKernelThread(process.flags, process.ppid, context.parentCommand);
        context.cgroup = restart.cgroup.empty() ? reads.cgroup(process.pid) : restart.cgroup;
    }
    return contexts;
}

void recordSources(SourceBook& book, const std::vector<CountedRestart>& counted,
                   const std::vector<RestartContext>& contexts) {
    for (std::size_t i = 0; i < counted.size() && i < contexts.size(); ++i) {
        const CountedRestart& restart = counted[i];
        const RestartContext& context = contexts[i];
        SourceParts parts;
        parts.ppid = restart.process.ppid;
        parts.parentCommand = restart.process.ppid > InitPid ? context.parentCommand : std::string();
        parts.kernelThread = context.kernelThread;
        // A kernel thread's source is that whatever its cgroup.
        bool complete = true;
        if (!parts.kernelThread) {
            // An empty cgroup text still gives a record, marked as incomplete.
            complete = !context.cgroup.empty();
            parts.place = cgroupSource(context.cgroup);
        }
        book.record(restart.command, composeSource(parts), complete);
    }
}
