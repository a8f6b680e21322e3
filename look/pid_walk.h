// The looker's walk: one look reads the last pid allocated (loadavg), reads
// the stat of every pid allocated since the previous look, and follows for a
// short while the pids it could not name yet. It runs on whatever thread
// calls it and reads only under the process-table root it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/cgroup_text.h"
#include "decide/restart_rules.h"
#include "proc/snapshot.h"

struct Sighting;

/* Pure rules */

// After a wrap the kernel hands out pids again from here (below it only at boot).
constexpr std::int32_t WrapRestartPid = 300;
// Used when pid_max cannot be read: the kernel's own ceiling.
constexpr std::int32_t PidMaxCeiling = 4194304;
// Pids walked in one look at most. A larger jump (a fork storm, a stall)
// walks only the newest ones; the older ones are left to the next snapshot,
// which still sees every one of them that lives.
constexpr std::int32_t MaxPidsPerLook = 512;
// A child still between fork and exec is looked at again for this long.
constexpr double PreExecWatchSeconds = 0.1;
// A child not exec'd yet is looked at again FollowFirstSeconds after it was
// seen, then at twice the wait each time, up to FollowLongestSeconds apart.
constexpr double FollowFirstSeconds = 0.002;
constexpr double FollowLongestSeconds = 0.02;
// A pid allocated but not yet visible is retried this long at most.
constexpr double InvisibleRetrySeconds = 0.005;
// An exec'd task is looked at again this long after a look, until two
// looks in a row find the same name and it is not running (an exec chain
// such as sh -c 'exec prog', setsid prog or an entrypoint ending in exec has
// settled), at most PreExecWatchSeconds after the first; then it is named
// as it settled.
constexpr double SettleLookSeconds = 0.012;
// A task still running under the same name is followed this long at most.
constexpr double SettleRunningSeconds = 0.2;
// An interpreter's run may set its process title a moment after it starts
// (a Node.js manager's process.title): while it keeps an interpreter's name
// it is followed this long, so it is named by its title.
constexpr double TitleWatchSeconds = 0.5;
// A settling task brings a look of its own only this late (the timed looks
// come every 20 ms while anything starts).
constexpr double SettleLateSeconds = 0.05;
// Bytes of a command line read at most (an interpreter's script and a
// program's whole name are early in it).
constexpr std::size_t MaxCmdlineBytes = 512;
// Pids followed at once (pre-exec or not yet visible); beyond it a pre-exec
// pid is reported as it is and an invisible one is not retried.
constexpr std::size_t MaxFollowedPids = 1024;

// Inclusive runs of pids, oldest allocation first.
struct PidRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
};
struct PidSpan {
    PidRange ranges[2];
    int count = 0;             // ranges used: 0, 1, or 2 when the pids wrapped
    std::int64_t skipped = 0;  // pids left out because of the cap
};

// The pids allocated after last up to newest, when pids wrap at pidMax
// (newest < last means they did, and restarted at WrapRestartPid). Only the
// newest cap of them are kept. last == newest: none.
PidSpan pidsSince(std::int32_t last, std::int32_t newest, std::int32_t pidMax, std::int32_t cap);

// What a look does next with one followed pid.
enum class PidStep {
    Report,     // name it now (with what was last read)
    LookAgain,  // follow it for one more look
    Forget,     // nothing to report
};
// visible: its stat was read now; preExec: it still carries TaskForkNoExec;
// seenBefore: an earlier look read it; invisibleLooks: looks, this one
// included, that found no stat; watched: seconds since it was first looked
// at. A pid never read is retried by the next look, and by the looks of
// the next InvisibleRetrySeconds (it may be allocated but not yet visible,
// for longer on a loaded machine); a pre-exec child is followed until it execs, dies or
// PreExecWatchSeconds pass, and is then named with what was last read.
PidStep stepFor(bool visible, bool preExec, bool seenBefore, int invisibleLooks, double watched);

// Delay before the next look at a followed pid after its n-th look (n >= 1):
// short at first, since an exec'd name appears within a few milliseconds.
double followDelay(int looks);

// What a look does with an exec'd pid it follows until its name settles:
// visible: read now; renamed: its name differs from the last look's;
// running: its state is R or D (a shell on its way to its exec runs; a
// settled service mostly sleeps); watched: seconds since first looked at.
// Gone, or the same name while not running, or PreExecWatchSeconds
// (SettleRunningSeconds while it runs; TitleWatchSeconds while
// interpreter, it runs under an interpreter's name): Report.
PidStep settleStepFor(bool visible, bool renamed, bool running, double watched, bool interpreter = false);
// Delay before the next settling look after the n-th (n >= 1): doubling
// from SettleLookSeconds.
double settleDelay(int looks);

/* Reading one task */

enum class TaskRead {
    Gone,     // no stat (gone, not yet visible, or malformed)
    Kernel,   // a kernel thread: never sighted
    Named,    // entry and thread filled
};
// Reads rootFd/pid/stat (readStat). The cgroup is read by readCgroupText
// (cgroup_text.h); only supervised candidates (isSupervisedCandidate) get it read.
TaskRead readTask(int rootFd, std::int32_t pid, ProcEntry& entry, bool& thread);
// The first MaxCmdlineBytes of rootFd/pid/cmdline; empty when it cannot be read.
std::string readCmdlineText(int rootFd, std::int32_t pid);
// The same under the process-table root path.
std::string readCmdlineAt(const std::string& root, std::int32_t pid);

/* The walk */

struct WalkStats {
    std::int64_t looks = 0;
    std::int64_t statsRead = 0;     // stat files opened, found or not
    std::int64_t skipped = 0;       // pids left out by the cap
    std::int64_t cgroupsRead = 0;
    std::int64_t cmdlinesRead = 0;  // command lines of interpreters and cut names
};

class PidWalk {
public:
    explicit PidWalk(std::string procRoot = "/proc");
    ~PidWalk();
    PidWalk(const PidWalk&) = delete;
    PidWalk& operator=(const PidWalk&) = delete;

    // Opens the root, loadavg and pid_max, and starts from the last pid
    // allocated now (what is older is the snapshot's). False when the root
    // or loadavg cannot be read; then every look finds nothing.
    bool open();
    bool isOpen() const { return loadavgFd_ >= 0; }
    // Looks at now: appends a sighting for each task named since the last
    // look, whether newly allocated or followed. followAll: look at every
    // followed pid, due or not (an exec just happened, maybe theirs).
    void look(double now, std::vector<Sighting>& out, bool followAll = false);
    // When a followed pre-exec child is next due; +infinity when none is.
    // (A settling task is looked at by the first look after its time, or
    // SettleLateSeconds after it.)
    // (A pid not yet visible is retried by the next look, whenever it is.)
    double nextFollowAt() const;
    std::size_t followed() const { return followed_.size(); }
    std::int32_t lastPid() const { return lastPid_; }  // as of the last look
    const WalkStats& stats() const { return stats_; }

private:
    struct Followed {
        std::int32_t pid = 0;
        double firstAt = 0.0;
        double dueAt = 0.0;
        int looks = 0;           // looks so far
        int invisibleLooks = 0;  // of those, the ones that found no stat
        bool seen = false;   // last holds what was read
        bool settling = false; // exec'd: followed until its name settles
        int settleLooks = 0;   // settling looks that found it running under the same name
        ProcEntry last;
        bool thread = false;
        std::string cgroup;
        std::string cmdline;   // an interpreter's, read while it was followed
        std::string cmdlineOf; // the name it had then
    };
    TaskRead readPid(std::int32_t pid, ProcEntry& entry, bool& thread);
    std::string readCgroup(std::int32_t pid);
    void lookAtNew(std::int32_t pid, double now, std::vector<Sighting>& out);
    void lookAtFollowed(Followed& f, double now, std::vector<Sighting>& out, bool& keep);
    void lookAtSettling(Followed& f, bool visible, ProcEntry entry, bool thread, double now,
                        std::vector<Sighting>& out, bool& keep);
    void report(const ProcEntry& entry, bool thread, std::string cgroup, double now,
                std::vector<Sighting>& out, bool pastExecWindow = true, bool visible = false,
                std::string cmdline = {}, bool renamed = false);
    void followSettling(std::int32_t pid, double now, ProcEntry entry, bool thread, std::string cgroup);
    std::optional<std::int32_t> readNewest();

    std::string root_;
    int rootFd_ = -1;
    int loadavgFd_ = -1;
    std::int32_t pidMax_ = PidMaxCeiling;
    std::int32_t lastPid_ = 0;
    std::vector<Followed> followed_;
    WalkStats stats_;
};
