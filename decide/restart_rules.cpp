/*
 * Tells service restarts from ordinary jobs, and links each new run of a command to the gone run
 * it replaces. Name and command line tests sort a process and its parent into kinds, and judgeRun
 * combines these with task flags, session and group into a verdict. For the generations of one
 * command, markStarts fills in startParent and quiet, which chainRuns then reads when it matches
 * them against a pool of gone runs. GoneCommands is a bounded memory of such gone runs, handed out
 * in the form that pool takes.
 */
#include "decide/restart_rules.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/utf8_text.h"

namespace {

// Keep the array size equal to the number of names: a larger one pads the table with empty names,
// and an empty command would then match. The same holds for the tables below.
constexpr std::array<std::string_view, 14> Shells = {
    "sh", "bash", "dash", "ash", "zsh", "ksh", "mksh", "pdksh", "yash", "fish", "csh", "tcsh", "busybox", "rbash"};
// Build tools and their drivers, runners of periodic or one-off jobs, and
// package managers (their maintainer scripts and unpackers).
constexpr std::array<std::string_view, 30> Runners = {
    "make", "gmake", "ninja", "cmake", "ctest", "cc", "c++", "gcc", "g++", "clang", "clang++", "collect2",
    "cargo", "rustc", "go", "watch", "cron", "crond", "anacron", "atd", "xargs", "parallel",
    "apt", "apt-get", "aptitude", "dpkg", "unattended-upgr", "rpm", "dnf", "yum"};
// Supervisors whose plain children are services (the 15-byte kernel names).
constexpr std::array<std::string_view, 17> Supervisors = {
    "runsv", "supervise", "s6-supervise", "supervise-daemo", "tini", "dumb-init", "catatonit", "docker-init",
    "conmon", "containerd-shim", "supervisord", "systemd", "init", "procd", "dinit", "runit", "s6-svscan"};
// Listed without version numbers, as interpreterOf strips trailing digits and dots before the
// comparison.
constexpr std::array<std::string_view, 9> Interpreters = {
    "python", "perl", "ruby", "node", "nodejs", "php", "lua", "tclsh", "Rscript"};

// Commands that start another one: handOverWrapped gives their children to the wrapper's own
// parent, and judgeRun never counts the wrapper itself as a service.
constexpr std::array<std::string_view, 20> Wrappers = {
    "setsid", "sudo", "su", "runuser", "timeout", "flock", "nice", "ionice", "chpst", "nohup",
    "taskset", "chrt", "setpriv", "env", "stdbuf", "setuidgid", "softlimit", "s6-setuidgid", "doas", "numactl"};

bool oneOf(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view baseName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The interpreter's own name of a command: "python3.11" and "python3" are
// python, "perl5.36" perl; a name already carrying its script keeps the
// part before the space.
std::string_view interpreterOf(std::string_view command) {
    command = command.substr(0, command.find(' '));
    std::size_t end = command.size();
    while (end > 0 && ((command[end - 1] >= '0' && command[end - 1] <= '9') || command[end - 1] == '.')) --end;
    return command.substr(0, end);
}

} // namespace

bool shellName(std::string_view command) { return oneOf(command, Shells); }

bool interpreterName(std::string_view command) {
    return oneOf(interpreterOf(command), Interpreters);
}

bool buildOrPeriodicName(std::string_view command) { return oneOf(command, Runners); }

bool jobRunnerName(std::string_view command) {
    return shellName(command) || buildOrPeriodicName(command) || interpreterName(command);
}

bool wrapperName(std::string_view command) { return oneOf(command, Wrappers); }

WrapperParents handOverWrapped(std::span<ProcEntry* const> runs, const WrapperParents& earlier) {
    WrapperParents found;
    // The wrappers are collected before any ppid is rewritten, because a child may stand before
    // its wrapper in runs. With sudo as pid 200 under parent 100, found maps 200 to 100, and a
    // child with ppid 200 ends up with ppid 100.
    for (const ProcEntry* p : runs)
        if (wrapperName(p->command)) found[p->pid] = p->ppid;
    if (found.empty() && earlier.empty()) return found;
    auto parentOf = [&](std::int32_t pid) -> const std::int32_t* {
        if (auto at = found.find(pid); at != found.end()) return &at->second;
        auto at = earlier.find(pid);
        return at != earlier.end() ? &at->second : nullptr;
    };
    // Wrappers nest, as in sudo over timeout over nice, which takes three steps. The limit also
    // ends the walk when reused pids make two wrappers name each other as parent.
    constexpr int MaxDepth = 4;
    for (ProcEntry* p : runs)
        for (int depth = 0; depth < MaxDepth; ++depth) {
            const std::int32_t* wrapperParent = parentOf(p->ppid);
            if (!wrapperParent || *wrapperParent == p->ppid || p->ppid == p->pid) break;
            p->ppid = *wrapperParent;
        }
    return found;
}

bool supervisorName(std::string_view command) { return oneOf(command, Supervisors); }

// The arguments are views into cmdline and live no longer than it does. A closing zero byte adds
// no empty argument, but two zero bytes in a row in the middle do.
std::vector<std::string_view> commandArguments(std::string_view cmdline) {
    std::vector<std::string_view> args;
    while (!cmdline.empty()) {
        std::size_t end = cmdline.find('\0');
        if (end == std::string_view::npos) end = cmdline.size();
        args.push_back(cmdline.substr(0, end));
        // The last argument may lack its zero byte; end + 1 would then pass the end, and
        // remove_prefix must not be given more than the size.
        cmdline.remove_prefix(std::min(cmdline.size(), end + 1));
    }
    return args;
}

// For python3 run with -u and /opt/app/main.py the result is "python3 main.py". A command that
// already contains a space carries its script and gets an empty answer, so a name is not extended
// twice.
std::string scriptRunName(std::string_view command, std::string_view cmdline) {
    if (!interpreterName(command) || command.find(' ') != std::string_view::npos) return {};
    std::vector<std::string_view> args = commandArguments(cmdline);
    std::string_view script;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // The module name stands in for the script: python3 -m http.server becomes "python3
        // http.server". It is taken whole, without baseName.
        if (arg == "-m" && i + 1 < args.size()) {
            script = args[i + 1];
            break;
        }
        if (arg == "-c" || arg == "-e" || arg == "-" || arg == "--") break; // code, not a script
        if (arg.empty() || arg[0] == '-') continue;
        script = baseName(arg);
        break;
    }
    if (script.empty()) return {};
    std::string name(command);
    name += ' ';
    // Cut between characters: half a character would show as a replacement
    // mark, longer than the bound.
    name.append(utf8Prefix(script, MaxRunNameBytes > name.size() ? MaxRunNameBytes - name.size() : 0));
    return name;
}

std::string fullProgramName(std::string_view command, std::string_view cmdline) {
    // Only a name that fills the kernel's limit can have been cut short. For containerd-shim, an
    // argument /usr/bin/containerd-shim-runc-v2 gives back containerd-shim-runc-v2. Every argument
    // is tried, so a script behind its interpreter is found as well.
    if (command.size() != KernelNameBytes) return {};
    for (std::string_view arg : commandArguments(cmdline)) {
        std::string_view name = baseName(arg);
        if (name.size() > command.size() && name.substr(0, command.size()) == command)
            return std::string(name.substr(0, MaxRunNameBytes));
    }
    return {};
}

// Tests the conditions under which runNameOf can return a name at all, without needing the command
// line. Change it together with scriptRunName and fullProgramName.
bool namedByCommandLine(std::string_view command) {
    bool script = interpreterName(command) && command.find(' ') == std::string_view::npos;
    return script || command.size() == KernelNameBytes;
}

std::string runNameOf(std::string_view command, std::string_view cmdline) {
    std::string name = scriptRunName(command, cmdline);
    return name.empty() ? fullProgramName(command, cmdline) : name;
}

bool runByShell(std::string_view command, std::string_view cmdline) {
    if (shellName(command)) return true;
    std::vector<std::string_view> args = commandArguments(cmdline);
    // Catches a script that goes by its own name while a shell runs it, such as deploy.sh with
    // /bin/sh as its first argument.
    return !args.empty() && shellName(baseName(args[0])) && baseName(args[0]) != command;
}

ParentKind parentKindOf(std::int32_t ppid, const std::string* parentCommand) {
    if (ppid == 0) return ParentKind::NotKnown;
    if (!parentCommand) return ParentKind::Gone;
    // Shells are tested first because jobRunnerName accepts them too and would hide the Shell
    // kind, which judgeRun treats differently.
    if (shellName(*parentCommand)) return ParentKind::Shell;
    if (jobRunnerName(*parentCommand)) return ParentKind::JobRunner;
    return supervisorName(*parentCommand) ? ParentKind::Supervisor : ParentKind::Daemon;
}

ParentKind parentKindByCommandLine(ParentKind byName, std::string_view command, std::string_view cmdline) {
    // Only Daemon, the kind left over when no name matched, is judged again. A parent named deploy
    // turns into Shell if its first argument is /bin/bash and into JobRunner if it is python3.
    if (byName != ParentKind::Daemon) return byName;
    std::vector<std::string_view> args = commandArguments(cmdline);
    if (args.empty()) return byName;
    std::string_view first = baseName(args[0]);
    if (first == command) return byName;
    if (shellName(first)) return ParentKind::Shell;
    return interpreterName(first) ? ParentKind::JobRunner : byName;
}

bool ownRun(const ProcEntry& process, bool thread, bool pastExecWindow) {
    if (thread || (process.flags & TaskKernelThread)) return false;
    // A child without an exec may just be between fork and exec, so it counts as a run of its own
    // only once it is detached and the exec window has passed.
    if (!(process.flags & TaskForkNoExec)) return true;
    bool detached = process.session == process.pid || process.ppid == InitPid;
    return detached && pastExecWindow;
}

std::int32_t settledParent(const ProcEntry& process) {
    // A child that never exec'd is matched as init's, even while its ppid still names the process
    // that forked it, so its parent reads the same before and after that process exits.
    return (process.flags & TaskForkNoExec) ? InitPid : process.ppid;
}

namespace {

// Detached from its parent's jobs: a session or a group of its own (not a
// terminal's foreground job), or init's, or a daemon's never-exec'd child.
bool detachedRun(const ProcEntry& p, ParentKind parent) {
    bool leadsSession = p.session == p.pid;
    bool leadsGroup = p.pgid == p.pid;
    // A shell with job control gives each job its own group, so leading a group proves nothing
    // under a shell or in the terminal's foreground.
    bool job = parent == ParentKind::Shell || p.foregroundGroup == p.pgid;
    if (leadsSession || (leadsGroup && !job)) return true;
    return p.ppid == InitPid || (p.flags & TaskForkNoExec);
}

} // namespace

bool needsCommandLine(const RunFacts& facts) {
    if (facts.byShell || facts.daemonized) return false;
    if (!ownRun(facts.process, facts.thread, facts.pastExecWindow) || detachedRun(facts.process, facts.parent)) return false;
    // For the runs that get this far, byShell turns judgeRun's Service into Job only under these
    // two kinds of parent. Under a Daemon, JobRunner or Gone parent the verdict is Job either way,
    // and the command line need not be read.
    return facts.parent == ParentKind::Supervisor || facts.parent == ParentKind::NotKnown;
}

RunVerdict judgeRun(const RunFacts& facts) {
    const ProcEntry& p = facts.process;
    if (!ownRun(p, facts.thread, facts.pastExecWindow)) return RunVerdict::NotARun;
    // Must come before the detached test: a setsid or sudo that leads its own session would
    // otherwise pass as a service.
    if (wrapperName(p.command)) return RunVerdict::Job; // its child is the service
    if (facts.daemonized || detachedRun(p, facts.parent)) return RunVerdict::Service;
    // Under a shell a run is a job until the same loop has restarted it at least once.
    if (facts.parent == ParentKind::Shell) return facts.loopRestarts > 0 ? RunVerdict::Service : RunVerdict::Job;
    if (facts.byShell) return RunVerdict::Job;
    bool supervised = facts.parent == ParentKind::Supervisor || facts.parent == ParentKind::NotKnown;
    return supervised ? RunVerdict::Service : RunVerdict::Job;
}

std::size_t restartsOfService(const RunFacts& facts) {
    bool byLoopAlone = facts.parent == ParentKind::Shell && !detachedRun(facts.process, facts.parent);
    // For an undetached run under a shell, loopRestarts of 1 gives 1, and 2 or more gives 2, never
    // higher. Other runs count 1 whatever the loop did.
    return byLoopAlone && facts.loopRestarts > 1 ? 2 : 1;
}

bool ownGeneration(const ProcEntry& process, bool thread) {
    return !thread && !(process.flags & TaskForkNoExec);
}

bool supervisedProcess(const ProcEntry& process, bool thread, bool groupLeader) {
    if (thread || (process.flags & TaskKernelThread)) return false;
    // Leading a group counts only when the caller asks for it: isSupervisedCandidate does, while
    // supervisedGeneration does not and so is the stricter test.
    return process.session == process.pid || process.ppid == InitPid || (groupLeader && process.pgid == process.pid);
}

bool supervisedGeneration(const ProcEntry& process, bool thread) {
    return ownGeneration(process, thread) && supervisedProcess(process, thread, false);
}

bool isSupervisedCandidate(const ProcEntry& process, bool thread) {
    return supervisedProcess(process, thread, true);
}

// 0 stands for a parent that is not known and matches any other. The relation is therefore not
// transitive: 0 matches both 5 and 7, but 5 does not match 7.
bool sameParent(std::int32_t a, std::int32_t b) { return a == 0 || b == 0 || a == b; }

Continuation continuationOf(std::span<const Generation> chain, std::size_t i, std::span<const ProcEntry> earlier) {
    const ProcEntry& child = chain[i].process;
    if (chain[i].thread || !(child.flags & TaskForkNoExec)) return {};
    auto exact = [&](const ProcEntry& p) { return p.pid == child.ppid; };
    // If a known run has the child's ppid, only that run can be the starter. Otherwise the child
    // was handed on, and closeness of start times has to decide.
    bool byParent = std::any_of(chain.begin(), chain.end(), [&](const Generation& g) { return exact(g.process); }) ||
                    std::any_of(earlier.begin(), earlier.end(), exact);
    auto forked = [&](const ProcEntry& p) {
        // A starter cannot be younger than its child. Turning those away here also keeps the
        // unsigned subtraction below from wrapping.
        if (p.pid == child.pid || p.startTime > child.startTime) return false;
        if (byParent) return exact(p); // also a first fork of a daemon that forks twice
        // Handed on (to init or a subreaper): by the time it started.
        return !(p.flags & TaskForkNoExec) && child.startTime - p.startTime <= DaemonForkTicks;
    };
    Continuation found;
    std::uint64_t latest = 0;
    // The starter that began last wins. Within the chain a tie goes to the later entry; an earlier
    // process must be strictly younger to replace a starter found in the chain.
    for (std::size_t j = 0; j < chain.size(); ++j)
        if (j != i && !chain[j].thread && forked(chain[j].process) &&
            (found.kind == Continuation::NoStarter || chain[j].process.startTime >= latest)) {
            found = Continuation{Continuation::InChain, j, matchedParent(chain[j])};
            latest = chain[j].process.startTime;
        }
    for (const ProcEntry& p : earlier)
        if (forked(p) && (found.kind == Continuation::NoStarter || p.startTime > latest)) {
            found = Continuation{Continuation::Earlier, 0, p.ppid};
            latest = p.startTime;
        }
    return found;
}

void markStarts(std::span<Generation> chain, std::span<const ProcEntry> earlier,
                const std::function<bool(const ProcEntry&)>& shellStarted) {
    // In start order, so a starter is marked before its children are.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (!ownRun(chain[i].process, chain[i].thread, chain[i].pastExecWindow)) continue;
        Continuation c = continuationOf(chain, i, earlier);
        const ProcEntry& p = chain[i].process;
        bool handedOn = (p.flags & TaskForkNoExec) && (p.ppid == InitPid || p.ppid == 0);
        // A daemon whose start went unseen: whoever started it is not known.
        if (c.kind == Continuation::NoStarter && handedOn) chain[i].startParent = UnknownStartParent;
        if (c.kind == Continuation::NoStarter) continue;
        if (c.kind == Continuation::InChain && shellStarted && shellStarted(chain[c.at].process)) continue;
        // The starter was marked before, so its matched parent is already settled. If A under
        // parent 50 forks B and B forks C, B gets 50 and C takes the same 50 from B.
        chain[i].startParent = c.startParent;
        // A quiet generation carries on its starter's run, so chainRuns makes no link for it.
        chain[i].quiet = true;
        if (c.kind == Continuation::InChain) chain[c.at].daemonized = true;
    }
}

std::int32_t matchedParent(const Generation& generation) {
    // Unknown becomes 0, which sameParent matches with any parent, while a startParent of 0 means
    // unset and falls back to the process's own parent.
    if (generation.startParent == UnknownStartParent) return 0;
    return generation.startParent ? generation.startParent : settledParent(generation.process);
}

std::vector<ChainLink> chainRuns(std::vector<GoneProcess> pool, std::span<const Generation> generations) {
    std::vector<ChainLink> links;
    for (std::size_t i = 0; i < generations.size(); ++i) {
        const Generation& next = generations[i];
        if (!ownRun(next.process, next.thread, next.pastExecWindow)) continue;
        std::int32_t parent = matchedParent(next);
        // Each gone run is used up by the first generation it fits, so one exit explains at most
        // one restart. If pids 10, 11 and 12 ran in turn under one parent, 11 is linked to 10 and
        // 12 to 11.
        for (auto it = pool.begin(); it != pool.end() && !next.quiet; ++it) {
            // A process seen again later is not its own successor.
            if (!sameParent(it->ppid, parent) || it->pid == next.process.pid) continue;
            links.push_back(ChainLink{i, *it});
            pool.erase(it);
            break;
        }
        // Added after its own matching, so that only later generations can replace it. A quiet
        // generation that ended goes in too.
        if (!next.alive)
            pool.push_back(GoneProcess{next.process.pid, parent, next.seenAt});
    }
    return links;
}

GoneCommands::GoneCommands(std::size_t capacity, double keepSeconds)
    : capacity_(capacity), keepSeconds_(keepSeconds) {}

unsigned GoneCommands::countGone(std::string_view command) {
    // Ages before adding, so the new count is not halved with the old ones. A count of 1 drops to
    // 0, and that command is then treated as gone for the first time again.
    if (++sinceAging_ >= capacity_ * GoneAgingFactor) {
        timesGone_.halve();
        sinceAging_ = 0;
    }
    return timesGone_.add(command);
}

void GoneCommands::erase(Order::iterator entry) {
    // The name is removed from the map first, while the entry that holds it still exists.
    byName_.erase(entry->command);
    (entry->repeats ? repeating_ : once_).erase(entry);
}

void GoneCommands::remember(std::string_view command, const GoneProcess& last) {
    std::vector<GoneProcess> runs;
    auto found = byName_.find(command);
    // The old entry is taken out before the capacity test, so a command already remembered does
    // not push out another one and moves to the back of its list.
    if (found != byName_.end()) {
        runs = std::move(found->second->runs);
        erase(found->second);
    }
    // With no capacity the eviction below would erase from two empty lists.
    if (capacity_ == 0) return;
    const bool repeats = countGone(command) > 1;
    // One run is kept per parent, the newest at the back, so the front is the one to drop when
    // there are too many.
    std::erase_if(runs, [&](const GoneProcess& run) { return run.ppid == last.ppid; });
    runs.push_back(last);
    if (runs.size() > MaxGonePerCommand) runs.erase(runs.begin());
    // Commands gone once are evicted before repeating ones, and within a list the one remembered
    // longest ago, so a flood of one-off names does not push out a crash loop.
    if (byName_.size() >= capacity_) erase(once_.empty() ? repeating_.begin() : once_.begin());
    Order& order = repeats ? repeating_ : once_;
    order.push_back(Entry{std::string(command), std::move(runs), repeats});
    byName_.emplace(order.back().command, std::prev(order.end()));
}

std::vector<GoneProcess> GoneCommands::takeAll(std::string_view command, double now) {
    auto found = byName_.find(command);
    if (found == byName_.end()) return {};
    std::vector<GoneProcess> runs = std::move(found->second->runs);
    // Taking removes the whole entry, including runs too old to be returned. A run exactly
    // keepSeconds_ old is still handed out.
    erase(found->second);
    std::erase_if(runs, [&](const GoneProcess& run) { return now - run.goneAt > keepSeconds_; });
    return runs;
}

void GoneCommands::clear() {
    byName_.clear();
    once_.clear();
    repeating_.clear();
    timesGone_.clear();
    sinceAging_ = 0;
}
