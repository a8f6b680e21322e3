#include "look/pid_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "proc/proc_file.h"
#include "decide/restart_rules.h"
#include "proc/sighting.h"

namespace {

std::optional<std::int32_t> readPidMax(int rootFd) {
    int fd = openTableFile(rootFd, "sys/kernel/pid_max");
    if (fd < 0) return std::nullopt;
    char text[32];
    std::size_t len = readBounded(fd, text, sizeof text - 1);
    close(fd);
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text, text + len, value);
    if (ec != std::errc() || ptr == text || value <= 1) return std::nullopt;
    return value;
}

} // namespace

/* Pure rules */

PidSpan pidsSince(std::int32_t last, std::int32_t newest, std::int32_t pidMax, std::int32_t cap) {
    PidSpan span;
    if (newest == last || newest < 0 || cap <= 0) return span;
    PidRange runs[2];
    int count = 0;
    if (newest > last) {
        runs[count++] = {last + 1, newest};
    } else {
        // Wrapped: the pids above last up to the top, then from the restart.
        if (last + 1 <= pidMax - 1) runs[count++] = {last + 1, pidMax - 1};
        std::int32_t restart = newest >= WrapRestartPid ? WrapRestartPid : 1;
        runs[count++] = {restart, newest};
    }
    std::int64_t total = 0;
    for (int r = 0; r < count; ++r) total += std::int64_t(runs[r].last) - runs[r].first + 1;
    std::int64_t drop = total > cap ? total - cap : 0;
    span.skipped = drop;
    for (int r = 0; r < count; ++r) {
        std::int64_t len = std::int64_t(runs[r].last) - runs[r].first + 1;
        if (drop >= len) {
            drop -= len;
            continue;
        }
        runs[r].first += static_cast<std::int32_t>(drop);
        drop = 0;
        span.ranges[span.count++] = runs[r];
    }
    return span;
}

PidStep stepFor(bool visible, bool preExec, bool seenBefore, int invisibleLooks, double watched) {
    if (!visible) {
        if (seenBefore) return PidStep::Report;
        return invisibleLooks < 2 || watched < InvisibleRetrySeconds ? PidStep::LookAgain : PidStep::Forget;
    }
    if (preExec && watched < PreExecWatchSeconds) return PidStep::LookAgain;
    return PidStep::Report;
}

PidStep settleStepFor(bool visible, bool renamed, bool running, double watched, bool interpreter) {
    if (visible && renamed && watched < PreExecWatchSeconds) return PidStep::LookAgain;
    if (visible && interpreter && watched < TitleWatchSeconds) return PidStep::LookAgain;
    // A shell on a loaded machine may take longer to reach its exec.
    if (visible && running && watched < SettleRunningSeconds) return PidStep::LookAgain;
    return PidStep::Report;
}

double settleDelay(int looks) {
    if (looks < 1) looks = 1;
    if (looks > 4) looks = 4;
    return SettleLookSeconds * double(1 << (looks - 1));
}

double followDelay(int looks) {
    if (looks < 1) looks = 1;
    if (looks > 6) return FollowLongestSeconds;
    return std::min(FollowLongestSeconds, FollowFirstSeconds * double(1 << (looks - 1)));
}

/* Reading one task */

TaskRead readTask(int rootFd, std::int32_t pid, ProcEntry& entry, bool& thread) {
    StatBuffer text;
    std::optional<StatFields> fields = readStat(rootFd, pid, text);
    if (!fields) return TaskRead::Gone;  // malformed is skipped like a gone one
    if (fields->flags & TaskKernelThread) return TaskRead::Kernel;
    entry = entryOf(*fields, pid);
    thread = fields->exitSignal == -1;
    return TaskRead::Named;
}

std::string readCmdlineText(int rootFd, std::int32_t pid) {
    return readPidText(rootFd, pid, "cmdline", MaxCmdlineBytes, MaxCmdlineBytes);
}

std::string readCmdlineAt(const std::string& root, std::int32_t pid) {
    return readPidTextAt(root, pid, "cmdline", MaxCmdlineBytes, MaxCmdlineBytes);
}

/* The walk */

PidWalk::PidWalk(std::string procRoot) : root_(std::move(procRoot)) {}

PidWalk::~PidWalk() {
    if (loadavgFd_ >= 0) close(loadavgFd_);
    if (rootFd_ >= 0) close(rootFd_);
}

bool PidWalk::open() {
    if (isOpen()) return true;
    rootFd_ = openProcRoot(root_);
    if (rootFd_ < 0) return false;
    loadavgFd_ = openTableFile(rootFd_, "loadavg");
    std::optional<std::int32_t> newest = loadavgFd_ >= 0 ? readNewest() : std::nullopt;
    if (!newest) {
        if (loadavgFd_ >= 0) close(loadavgFd_);
        close(rootFd_);
        loadavgFd_ = rootFd_ = -1;
        return false;
    }
    pidMax_ = readPidMax(rootFd_).value_or(PidMaxCeiling);
    lastPid_ = *newest;
    return true;
}

std::optional<std::int32_t> PidWalk::readNewest() {
    char text[128];
    std::size_t len = readBounded(loadavgFd_, text, sizeof text);
    return parseLastPid(std::string_view(text, len));
}

double PidWalk::nextFollowAt() const {
    double due = std::numeric_limits<double>::infinity();
    // Settling tasks wait for whatever look comes after their time (a wake
    // of the thread for each of them would cost more than the read), unless
    // none comes for a while.
    for (const Followed& f : followed_)
        if (f.seen) due = std::min(due, f.settling ? f.dueAt + SettleLateSeconds : f.dueAt);
    return due;
}

void PidWalk::look(double now, std::vector<Sighting>& out, bool followAll) {
    if (!isOpen()) return;
    ++stats_.looks;
    // Followed pids first: they are the older allocations.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < followed_.size(); ++i) {
        bool keep = true;
        // An exec wakes the looks at pre-exec children; settling ones keep their time.
        bool wake = followAll && !followed_[i].settling;
        if (wake || followed_[i].dueAt <= now) lookAtFollowed(followed_[i], now, out, keep);
        if (keep) {
            if (kept != i) followed_[kept] = std::move(followed_[i]);
            ++kept;
        }
    }
    followed_.resize(kept);

    std::optional<std::int32_t> newest = readNewest();
    if (!newest) return;
    if (*newest >= pidMax_) pidMax_ = readPidMax(rootFd_).value_or(PidMaxCeiling);
    if (*newest >= pidMax_) pidMax_ = *newest + 1;
    PidSpan span = pidsSince(lastPid_, *newest, pidMax_, MaxPidsPerLook);
    stats_.skipped += span.skipped;
    lastPid_ = *newest;
    for (int r = 0; r < span.count; ++r)
        for (std::int32_t pid = span.ranges[r].first; pid <= span.ranges[r].last; ++pid)
            lookAtNew(pid, now, out);
}

TaskRead PidWalk::readPid(std::int32_t pid, ProcEntry& entry, bool& thread) {
    ++stats_.statsRead;
    return readTask(rootFd_, pid, entry, thread);
}

std::string PidWalk::readCgroup(std::int32_t pid) {
    ++stats_.cgroupsRead;
    return readCgroupText(rootFd_, pid);
}

void PidWalk::report(const ProcEntry& entry, bool thread, std::string cgroup, double now,
                     std::vector<Sighting>& out, bool pastExecWindow, bool visible, std::string cmdline,
                     bool renamed) {
    out.push_back(Sighting{entry, thread, now, std::move(cgroup), pastExecWindow, std::move(cmdline)});
    // An interpreter's run is named by its script, a cut name by its whole
    // one: read while it runs (once, unless it was renamed since).
    if (visible && !thread && namedByCommandLine(entry.command) && (out.back().cmdline.empty() || renamed)) {
        ++stats_.cmdlinesRead;
        std::string text = readCmdlineText(rootFd_, entry.pid);
        if (!text.empty()) out.back().cmdline = std::move(text);
    }
}

// An exec'd task is named when its name has settled (see SettleLookSeconds).
void PidWalk::followSettling(std::int32_t pid, double now, ProcEntry entry, bool thread, std::string cgroup) {
    Followed f;
    f.pid = pid;
    f.firstAt = now;
    f.dueAt = now + SettleLookSeconds;
    f.looks = 1;
    f.seen = true;
    f.settling = true;
    f.thread = thread;
    f.last = std::move(entry);
    f.cgroup = std::move(cgroup);
    followed_.push_back(std::move(f));
}

void PidWalk::lookAtNew(std::int32_t pid, double now, std::vector<Sighting>& out) {
    ProcEntry entry;
    bool thread = false;
    TaskRead read = readPid(pid, entry, thread);
    if (read == TaskRead::Kernel) return;
    bool visible = read == TaskRead::Named;
    bool preExec = visible && !thread && (entry.flags & TaskForkNoExec);
    PidStep step = stepFor(visible, preExec, false, visible ? 0 : 1, 0.0);
    bool candidate = visible && isSupervisedCandidate(entry, thread);
    if (step == PidStep::Report) {
        std::string cgroup = candidate ? readCgroup(pid) : std::string();
        if (visible && !thread && followed_.size() < MaxFollowedPids)
            followSettling(pid, now, std::move(entry), thread, std::move(cgroup));
        else
            report(entry, thread, std::move(cgroup), now, out, true, visible);
        return;
    }
    if (step == PidStep::Forget) return;
    if (followed_.size() >= MaxFollowedPids) {
        // No room to follow: name a pre-exec child as it is now.
        if (visible) report(entry, thread, candidate ? readCgroup(pid) : std::string(), now, out, true, true);
        return;
    }
    Followed f;
    f.pid = pid;
    f.firstAt = now;
    f.looks = 1;
    f.invisibleLooks = visible ? 0 : 1;
    // An invisible pid is most likely gone already: retried by whatever
    // look comes next, never by a look of its own.
    f.dueAt = visible ? now + followDelay(1) : now;
    f.seen = visible;
    f.thread = thread;
    if (visible) {
        // A short run may be gone before it execs: keep its cgroup now.
        if (candidate) f.cgroup = readCgroup(pid);
        f.last = std::move(entry);
    }
    followed_.push_back(std::move(f));
}

void PidWalk::lookAtFollowed(Followed& f, double now, std::vector<Sighting>& out, bool& keep) {
    ProcEntry entry;
    bool thread = false;
    TaskRead read = readPid(f.pid, entry, thread);
    // A pid reused by another start since (it wrapped) is not the one followed.
    if (read == TaskRead::Named && f.seen && entry.startTime != f.last.startTime) read = TaskRead::Gone;
    if (read == TaskRead::Kernel) {
        keep = false;
        return;
    }
    bool visible = read == TaskRead::Named;
    ++f.looks;
    if (!visible) ++f.invisibleLooks;
    if (f.settling) {
        lookAtSettling(f, visible, std::move(entry), thread, now, out, keep);
        return;
    }
    bool preExec = visible && !thread && (entry.flags & TaskForkNoExec);
    PidStep step = stepFor(visible, preExec, f.seen, f.invisibleLooks, now - f.firstAt);
    if (visible) {
        bool candidate = isSupervisedCandidate(entry, thread);
        // Read again once exec'd or moved: a supervisor may place the child
        // in its cgroup between fork and exec.
        if (candidate && (!preExec || f.cgroup.empty())) f.cgroup = readCgroup(f.pid);
        if (!candidate) f.cgroup.clear();
        f.last = std::move(entry);
        f.thread = thread;
        f.seen = true;
    }
    if (step == PidStep::LookAgain) {
        f.dueAt = now + followDelay(f.looks);
        return;
    }
    if (step == PidStep::Report && visible && !preExec && !f.thread) {
        // Exec'd at last: followed on until its name settles.
        f.settling = true;
        f.firstAt = now;
        f.dueAt = now + SettleLookSeconds;
        return;
    }
    keep = false;
    // A child that went before its exec window passed never ran as itself.
    bool pastWindow = visible || now - f.firstAt >= PreExecWatchSeconds;
    if (step == PidStep::Report) report(f.last, f.thread, std::move(f.cgroup), now, out, pastWindow, visible);
}

void PidWalk::lookAtSettling(Followed& f, bool visible, ProcEntry entry, bool thread, double now,
                             std::vector<Sighting>& out, bool& keep) {
    bool renamed = visible && entry.command != f.last.command;
    bool running = visible && (entry.state == 'R' || entry.state == 'D');
    if (visible) {
        bool candidate = isSupervisedCandidate(entry, thread);
        if (candidate && (renamed || f.cgroup.empty())) f.cgroup = readCgroup(f.pid);
        if (!candidate) f.cgroup.clear();
        f.last = std::move(entry);
        f.thread = thread;
    }
    bool interpreter = visible && !f.thread && interpreterName(f.last.command);
    if (interpreter && f.cmdlineOf != f.last.command) {
        // Followed a while longer (a title it may set): read while it runs.
        ++stats_.cmdlinesRead;
        f.cmdline = readCmdlineText(rootFd_, f.pid);
        f.cmdlineOf = f.last.command;
    }
    if (settleStepFor(visible, renamed, running, now - f.firstAt, interpreter) == PidStep::LookAgain) {
        f.dueAt = now + (renamed ? SettleLookSeconds : settleDelay(++f.settleLooks));
        return;
    }
    keep = false;
    // The command line read while it kept an interpreter's name, for a run
    // that has gone by now; read again if its name changed since.
    bool retitled = f.cmdlineOf != f.last.command;
    report(f.last, f.thread, std::move(f.cgroup), now, out, true, visible, retitled ? std::string() : std::move(f.cmdline),
           retitled);
}
