// Restart rules beyond the comparison of consecutive snapshots: which new
// process generations of a command count as restarts, across a pause and
// between snapshots. Pure functions of observations (snapshot entries and
// the looker's sightings alike) and of a bounded memory of gone commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decide/name_counters.h"
#include "proc/snapshot.h"

// A command whose processes all went is remembered this long (five minutes,
// and a few seconds for the ticks that noticed each end).
constexpr double RememberSeconds = 305.0;
// At most this many gone commands are remembered; past it a command seen to
// go only once goes first (the oldest of them), one that went before last.
constexpr std::size_t MaxRememberedCommands = 4096;
// How often each command went, estimated in this many one-byte counters
// (64 KB): with 10,000 one-off names in them two or three in a hundred are
// taken for a repeating one. They are halved every GoneAgingFactor times
// the capacity remembers, so an old repeat fades.
constexpr std::size_t GoneCounters = std::size_t{1} << 16;
constexpr std::size_t GoneAgingFactor = 8;
// Parents remembered per gone command at most.
constexpr std::size_t MaxGonePerCommand = 8;
// Bytes of an interpreter's run name ("python3 billing.py") at most.
constexpr std::size_t MaxRunNameBytes = 64;
// Bytes the kernel keeps of a program's name (comm); a longer one is cut there.
constexpr std::size_t KernelNameBytes = 15;

// Task flag (stat field 9) of a process that is exiting.
constexpr std::uint32_t TaskExiting = 0x00000004;

/* Records */

// One new process generation of a command within a snapshot interval.
struct Generation {
    ProcEntry process;
    bool thread = false;  // a thread of some process, not a process
    bool alive = false;   // still in the snapshot that ends the interval
    double seenAt = 0.0;  // monotonic seconds of the first observation
    std::string cgroup;   // from the looker, when it read one
    // Never exec'd, and watched past the window in which a child execs (in
    // a snapshot, or followed by the looker to its end).
    bool pastExecWindow = true;
    std::string cmdline;  // its command line, when it was read (NULs between arguments)
    // A self-daemonizing start's (markStarts): the parent the start is
    // matched by, 0 for the run's own; quiet: a child the start is counted
    // by its starter; daemonized: a starter whose detached child continues it.
    std::int32_t startParent = 0; // UnknownStartParent: a daemon's child whose start went unseen
    bool quiet = false;
    bool daemonized = false;
};

// The last process of a command that went; what a successor is matched to.
struct GoneProcess {
    std::int32_t pid = 0;
    std::int32_t ppid = 0; // 0: not known
    double goneAt = 0.0;   // monotonic seconds of the observation that found it gone
};

/* Facts about a run */

// Names of programs whose children are jobs by nature: shells, build tools,
// periodic job runners, package managers and script interpreters (agents,
// pools, test runners).
bool shellName(std::string_view command);
bool interpreterName(std::string_view command);
bool buildOrPeriodicName(std::string_view command);
bool jobRunnerName(std::string_view command);
// Wrappers a service is started through (setsid -w, sudo -u, su -c,
// runuser, timeout, flock, nice, ionice, chpst ...): one that forks and
// waits is not the service, and its child is the supervisor's.
bool wrapperName(std::string_view command);
// Names of supervisors whose plain children are the services they keep
// running (runit's runsv, daemontools' supervise, a container's init or
// shim); the kernel's 15-byte cut of a longer name is one too.
bool supervisorName(std::string_view command);

// Arguments of a command line as /proc gives it (NUL after each).
std::vector<std::string_view> commandArguments(std::string_view cmdline);
// The name of an interpreter's run by its script: "python3 billing.py" for
// command python3 and command line "python3\0-u\0/srv/billing.py\0"
// ("python3 -m pkg" by its module); empty when command is not an
// interpreter or no script is named. At most MaxRunNameBytes.
std::string scriptRunName(std::string_view command, std::string_view cmdline);
// The whole name of a program whose name the kernel cut: the base name of
// the first argument of cmdline that starts with command and is longer
// ("prometheus-node-exporter" for "prometheus-node"); empty when command is
// not KernelNameBytes long or no argument tells more. At most MaxRunNameBytes.
std::string fullProgramName(std::string_view command, std::string_view cmdline);
// True when a run's command line may name it better than its command: an
// interpreter's (by its script) or a name the kernel cut.
bool namedByCommandLine(std::string_view command);
// The name a run is counted under when its command line tells one
// (scriptRunName, else fullProgramName); empty: its command as it is.
std::string runNameOf(std::string_view command, std::string_view cmdline);
// True when a shell runs the process: its command is a shell, or its
// command line's first argument names one (a script run by its #! line).
bool runByShell(std::string_view command, std::string_view cmdline);

/* The rule */

enum class ParentKind {
    NotKnown,   // no parent pid (the example data)
    Supervisor, // a supervisor by name (supervisorName)
    Daemon,     // another long-lived program: its plain children are its helpers and checks
    Shell,      // a shell: its jobs may lead groups of their own (job control)
    JobRunner,  // a build tool, periodic runner, package manager or interpreter
    Gone,       // the parent pid is known, its process is not
};
ParentKind parentKindOf(std::int32_t ppid, const std::string* parentCommand);
// A parent its name calls a daemon may be a script: its command line tells
// (a shell's or an interpreter's first argument, as a #! line makes it).
ParentKind parentKindByCommandLine(ParentKind byName, std::string_view command, std::string_view cmdline);

// What the rule is told about a new run that replaced a gone one of the
// same name and parent.
struct RunFacts {
    ProcEntry process;         // as it settled: name, parent, session, group
    bool thread = false;
    bool pastExecWindow = true; // see Generation
    ParentKind parent = ParentKind::NotKnown;
    bool byShell = false;      // runByShell, when its command line was read
    // Restarts a shell's keep-alive loop shows by this run (loopRestarts in
    // shell_loops.h): 1, or 2 with the one before it, told only now.
    std::size_t loopRestarts = 0;
    bool daemonized = false;   // its detached child continues it (see Generation)
};
enum class RunVerdict {
    NotARun, // a thread, a kernel thread, a child between fork and exec, a pool's forked worker
    Job,     // ordinary churn: a shell's, a build's or a periodic runner's job
    Service, // a restart
};
// A service run: one that leads its own session or detached a child that
// never execs (a daemon's start); one that leads its own process group,
// unless a shell is its parent or it is a terminal's foreground job (a
// shell with job control gives each job a group of its own); a child of init; a shell's keep-alive loop's program; a plain child
// of a supervisor unless a shell runs it (runit's finish script). A job
// otherwise: how the run before ended does not count, as only root is told
// that for every run, and a failing job is still a job.
RunVerdict judgeRun(const RunFacts& facts);
// The restarts a run judged a service stands for: two for the second run of
// a keep-alive loop, whose first restart was held back until the loop
// showed itself; one otherwise, also when the run counts without the loop
// (it leads a session of its own: its first restart was counted then).
std::size_t restartsOfService(const RunFacts& facts);
// True when the verdict on facts hangs on byShell alone: a plain child of a
// supervisor whose command line has not told yet.
bool needsCommandLine(const RunFacts& facts);

/* Rules */

// The supervised rule: a process (not a thread, not a kernel thread) that a
// supervisor detached as it starts services: it leads its own session
// (service managers and container runtimes start services in a session of
// their own) or is a child of init. Two callers widen or narrow it:
//   groupLeader: leading its own process group counts too (judgeRun counts
//     such a run where no shell is its parent);
//   exec'd: it must be a process under its own name (ownGeneration), not a
//     child between fork and exec that still carries its parent's name.
bool supervisedProcess(const ProcEntry& process, bool thread, bool groupLeader);

// A generation that may be counted beyond the comparison, and so be the run
// before a counted restart: supervisedProcess, exec'd, no group leaders.
bool supervisedGeneration(const ProcEntry& process, bool thread);

// Whose cgroup a looker reads (it tells where a restart came from): every
// one that may turn out supervised, so supervisedProcess with group leaders
// and before its exec (a supervisor may place a child in its cgroup
// between fork and exec, and a short run may be gone before it execs).
bool isSupervisedCandidate(const ProcEntry& process, bool thread);

// A process under its own name: a generation at all (threads and children
// not yet exec'd are not).
bool ownGeneration(const ProcEntry& process, bool thread);

// A run of its own: exec'd, or never exec'd but detached like a daemon
// (leads its session or was handed to init) and watched past the exec
// window. A pool's forked worker is not.
bool ownRun(const ProcEntry& process, bool thread, bool pastExecWindow);

// The parent a run is matched by: a detached daemon that never exec'd
// was started by whatever forked it, and settles under init.
std::int32_t settledParent(const ProcEntry& process);

// Hands each run started through a forking wrapper to the wrapper's own
// parent (through nested wrappers, a few deep), so its restarts are the
// supervisor's: the ppid of every process of runs whose parent is a
// wrapper of runs or of earlier (wrapper pid to its parent, the last
// observation's) becomes that wrapper's ppid. Returns the wrappers of runs,
// the earlier of the next call. Cheap without wrappers: a name test each.
using WrapperParents = std::unordered_map<std::int32_t, std::int32_t>;
WrapperParents handOverWrapped(std::span<ProcEntry* const> runs, const WrapperParents& earlier);

// Parents match when they are equal or when either is not known.
bool sameParent(std::int32_t a, std::int32_t b);

// A link of the chain: the position of the generation and the predecessor
// it took.
struct ChainLink {
    std::size_t at = 0;
    GoneProcess previous;
};
// Generation::startParent of a daemon's child seen only under init, its
// starter unseen: matched as by a parent not known.
constexpr std::int32_t UnknownStartParent = -1;
// A daemon's detached child (never exec'd) seen only after its starter went
// (under init or a subreaper) is taken for the child of the latest exec'd run of its
// command that started at most this many clock ticks (0.5 s) before it.
constexpr std::uint64_t DaemonForkTicks = 50;

// Which start a never-exec'd run of a command continues: the exec'd run of
// the same command that forked it (its first parent's pid, or by
// DaemonForkTicks once it was handed on), among the chain's
// generations or the command's earlier processes (the last snapshot's).
// earlier: their ppid is the parent each was matched by.
struct Continuation {
    enum Kind { NoStarter, InChain, Earlier } kind = NoStarter;
    std::size_t at = 0;          // InChain: the starter's position
    std::int32_t startParent = 0; // the starter's parent (as matched)
};
Continuation continuationOf(std::span<const Generation> chain, std::size_t i, std::span<const ProcEntry> earlier);
// Marks one start of a self-daemonizing program as one run, in a chain in
// start order: the start is its starter's (daemonized when its child is in
// the chain); the child continuing it is quiet and, once gone, stands for
// the start under the starter's parent. A child whose starter went unseen
// is a run of its own.
// A shell's loop that starts a daemon is left as it was: shellStarted(p)
// tells a starter whose parent is a shell; its child counts on its own.
void markStarts(std::span<Generation> chain, std::span<const ProcEntry> earlier,
                const std::function<bool(const ProcEntry&)>& shellStarted = {});

// The chain of the generations of one command, in the order given (start
// order): each own run (ownRun) takes the first predecessor with the same
// parent (settledParent for its own) from the pool (the command's gone
// processes), never itself; a generation not alive at the end joins the
// pool for the next. Returns every run that found one, for the rule to
// judge. A quiet generation (see markStarts, which a daemon's start needs
// first) takes none; startParent, when set, is the parent it joins under.
std::vector<ChainLink> chainRuns(std::vector<GoneProcess> pool, std::span<const Generation> generations);
// The parent a generation is matched by: its startParent, else settledParent.
std::int32_t matchedParent(const Generation& generation);


/* Memory of gone commands */

// Commands whose processes all went, with the last of them under each
// parent (two supervisors may run one command: two containers of an
// image). Bounded so that thousands of one-off names (jobs with unique
// names) cannot push out a slow crash loop between its runs: past the
// bound the commands seen to go only once are forgotten first, oldest
// first, and those that went before (a loop's) only when none is left.
// How often a command went is counted by name in a small table of
// counters that outlives what is remembered (so a loop forgotten once is
// known again at its next end), a little too high for a few names.
class GoneCommands {
public:
    explicit GoneCommands(std::size_t capacity = MaxRememberedCommands,
                          double keepSeconds = RememberSeconds);

    // Remembers (or renews) command as gone with last, the last under its
    // parent (at most MaxGonePerCommand parents, the oldest dropped).
    void remember(std::string_view command, const GoneProcess& last);
    // Forgets command and returns each parent's last one that went at most
    // keepSeconds before now, oldest first.
    std::vector<GoneProcess> takeAll(std::string_view command, double now);
    std::size_t size() const { return byName_.size(); }
    void clear();

private:
    struct Entry {
        std::string command;
        std::vector<GoneProcess> runs; // one per parent, oldest first
        bool repeats = false;          // went more than once: in repeating_
    };
    using Order = std::list<Entry>;
    void erase(Order::iterator entry);
    unsigned countGone(std::string_view command);
    std::size_t capacity_;
    double keepSeconds_;
    Order once_;      // seen to go once, oldest first
    Order repeating_; // went before, oldest first
    std::unordered_map<std::string_view, Order::iterator> byName_;
    NameCounters timesGone_{GoneCounters};
    std::size_t sinceAging_ = 0;
};
