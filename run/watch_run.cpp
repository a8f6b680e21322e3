#include "run/watch_run.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/safe_text.h"
#include "base/utf8_text.h"

namespace {

constexpr double LiveIntervalSeconds = 1.0; // the event loop's fixed wait
// A snapshot read this long after the last one follows time nobody watched
// (the process stopped, ticks missed, the table unreadable).
constexpr double UnwatchedGapSeconds = 2 * LiveIntervalSeconds;

Snapshot exampleSnapshot(std::int32_t myapp, std::uint64_t myappStart, std::int32_t nginx,
                         std::uint64_t nginxStart) {
    return Snapshot{{"myapp", myapp, myappStart}, {"nginx", nginx, nginxStart}, {"sshd", 300, 900}};
}

} // namespace

const std::array<Snapshot, 4> ExampleSnapshots = {
    exampleSnapshot(200, 1500, 100, 1000),
    exampleSnapshot(201, 2500, 100, 1000),
    exampleSnapshot(201, 2500, 101, 3000),
    exampleSnapshot(202, 4000, 101, 3000),
};

std::string utcStamp(double wallSeconds) {
    std::time_t when = static_cast<std::time_t>(wallSeconds);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

std::string elapsedText(long seconds) {
    char buffer[48];
    if (seconds < 0) seconds = 0;
    if (seconds < 60)
        std::snprintf(buffer, sizeof buffer, "%lds", seconds);
    else if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%ldm%02lds", seconds / 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", seconds / 3600, seconds % 3600 / 60);
    return buffer;
}

namespace {

// East Asian wide and fullwidth characters and the emoji blocks: a terminal
// gives them two cells.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// Terminal cells of a console-safe name: one per character (a stray byte is
// one), two for a wide one.
std::size_t displayColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8(text, i);
        columns += c.length > 1 && isWide(c.code) ? 2 : 1;
        i += c.length ? c.length : 1;
    }
    return columns;
}

}  // namespace

WatchRun::WatchRun(std::string procRoot, ConsoleSink console)
    : procRoot(std::move(procRoot)), console(std::move(console)) {}

void WatchRun::say(ConsoleKind kind, std::string text) {
    if (console) console(ConsoleLine{kind, std::move(text)});
}

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char* format, ...) {
    char text[SummaryTextBytes + 64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

}  // namespace

void WatchRun::reset() {
    tracker_.reset();
    tracker_.literal = literalCount;
    sources_.clear();
    bound_.clear();
    factsRecorder_.clear();
    countedFacts_.clear();
    exits_.clear();
    freshExits_.clear();
    current_.clear();
    snapshotCount_ = 0;
    processCount_ = 0;
    lastReadAt_ = 0;
    tableErrorTold_ = false;
    states_.clear();
    states_.rule = stateRule;
}

void WatchRun::setStatusText(std::string_view text) {
    statusText_.assign(utf8Prefix(text, StatusTextBytes - 1));
}

void WatchRun::setSummaryText(std::string_view text) {
    summaryText_.assign(utf8Prefix(text, SummaryTextBytes - 1));
}

void WatchRun::startLive() {
    if (watching_) endLive();
    reset();
    tracker_.readCmdline = [root = procRoot](std::int32_t pid) { return readCmdlineAt(root, pid); };
    live_ = true;
    watching_ = true;
    say(ConsoleKind::Start, formatted("flapscan: watching (live, %.2fs apart; %s)\n",
                                      LiveIntervalSeconds, stopHint.c_str()));
    setStatusText("watching live...");
    view.showState(*this);
    startFollowing();
    startLooking();
    if (looker_ && looker_->usingConnector()) follower_.close();  // the connector times every end itself
    nextTickAt_ = monotonicSeconds() + LiveIntervalSeconds;
    tick();
}

// Where the looker cannot work (no loadavg under the process table) the
// watch goes on with snapshots alone.
void WatchRun::startLooking() {
    sightings_.clear();
    if (literalCount) return; // the comparison alone needs no looks between snapshots
    LookerSettings settings = lookerSettings;
    settings.procRoot = procRoot;
    settings.onSightings = [follower = &follower_](const std::vector<Sighting>& batch) { follower->offer(batch); };
    looker_ = std::make_unique<ProcessLooker>(settings);
    if (!looker_->open()) {
        looker_.reset();
        return;
    }
    // Where it is usually there (root on the host), its absence costs the
    // ends of the runs and most short ones: said, with why.
    if (looker_->connectorUnexpectedlyUnused())
        say(ConsoleKind::Notice, "flapscan: the kernel's process connector is not used (" +
                                     safeText(looker_->connectorUnusedBecause()) +
                                     "); new processes are found by a walk of new pids\n");
}

void WatchRun::stopLooking() {
    looker_.reset();
    follower_.close();
    sightings_.clear();
}

// What the looker's thread saw waits for the tick: waking the main thread
// for each sighting would cost more than it gives, as they are counted here.
void WatchRun::takeSightings() {
    if (looker_) looker_->takeSightings(sightings_);
}

double WatchRun::secondsUntilDue(double now) const {
    if (!watching_) return LiveIntervalSeconds;
    return nextTickAt_ > now ? nextTickAt_ - now : 0.0;
}

void WatchRun::service(double now) {
    if (!watching_ || now < nextTickAt_) return;
    nextTickAt_ += LiveIntervalSeconds;
    if (nextTickAt_ <= now) nextTickAt_ = now + LiveIntervalSeconds; // late: no catching up
    tick();
}

std::string WatchRun::sourceOf(std::string_view command) const {
    return sources_.sourceOf(command);
}

std::string WatchRun::detailsLineOf(std::string_view command) const {
    auto points = tracker_.history.find(std::string(command));
    return composeDetailsLine(factsRecorder_.book().find(command), sourceOf(command),
                              points == tracker_.history.end() ? nullptr : &points->second);
}

std::string WatchRun::detailsOf(std::string_view command) const {
    auto points = tracker_.history.find(std::string(command));
    return composeDetails(command, factsRecorder_.book().find(command), sourceOf(command),
                          points == tracker_.history.end() ? nullptr : &points->second);
}

const RestartFacts* WatchRun::factsOf(const CountedRestart& restart) const {
    const CountedRestart* first = tracker_.counted.data();
    std::less_equal<const CountedRestart*> atOrBefore;
    if (!tracker_.counted.empty() && atOrBefore(first, &restart) && atOrBefore(&restart, &tracker_.counted.back())) {
        std::size_t at = static_cast<std::size_t>(&restart - first);
        if (at < countedFacts_.size()) return &countedFacts_[at];
    }
    for (const RestartFacts& facts : countedFacts_)
        if (facts.pid == restart.process.pid && facts.startTicks == restart.process.startTime &&
            facts.command == restart.command)
            return &facts;
    return nullptr;
}

// The one step after the count that goes back to the kernel: only the
// restarts just counted are read, a few small reads each, never one per
// process; the facts, the sources and then the events and metrics take
// what it read. Exits of the run before a restart may reach the looker just
// after the tick that counts it, so the batch before stays one tick longer.
void WatchRun::enrichCounted(const Snapshot& before, bool unwatched) {
    KernelReads reads(procRoot);
    const std::vector<RestartContext> contexts = readRestartContexts(tracker_.counted, current_, reads);
    std::vector<ExitRecord> fresh = std::move(freshExits_);
    freshExits_.clear();
    std::vector<ExitRecord> exits;
    exits.reserve(exits_.size() + fresh.size());
    for (ExitRecord& x : exits_) exits.push_back(std::move(x));
    std::size_t kept = exits.size();
    for (const ExitRecord& x : fresh) exits.push_back(x);
    FactsClocks clocks = currentClocks();
    clocks.unwatched = unwatched;
    factsRecorder_.record(tracker_.counted, contexts, before, current_, exits, clocks, countedFacts_,
                          looker_ && looker_->usingConnector() ? &looker_->lastExits() : nullptr, &reads);
    recordSources(sources_, tracker_.counted, contexts);
    exits.erase(exits.begin(), exits.begin() + static_cast<std::ptrdiff_t>(kept));
    exits_ = std::move(exits);
}

// Only the table of this pid namespace has the pids pidfd_open takes.
void WatchRun::startFollowing() {
    if (followRuns && !literalCount && procRoot == "/proc") follower_.open();
}

// A counted restart's new run is the run before the next one: its end times that.
void WatchRun::followCounted() {
    for (const CountedRestart& r : tracker_.counted) follower_.follow(r.command, r.process.pid, r.process.startTime);
}

// The exits the connector (or the ends the run follower) reported since the
// last tick: how runs ended, for the facts of a counted restart.
void WatchRun::takeExits() {
    freshExits_.clear();
    if (looker_) looker_->takeRecentExits(freshExits_);
    std::vector<ExitRecord> ends;
    follower_.takeEnds(ends);
    for (ExitRecord& x : ends) freshExits_.push_back(std::move(x));
}

void WatchRun::countSnapshot(double now) {
    tracker_.step(current_, sightings_, now, snapshotCount_);
    if (live_) factsRecorder_.noteSightings(sightings_);
    sightings_.clear();
    for (const CountedRestart& restart : tracker_.counted) states_.noteRestart(restart.command, now);
}

// After the bound: a forgotten command has no state either.
void WatchRun::judgeStates(double now) {
    if (states_.size() > tracker_.counts.size())
        states_.retain([this](const std::string& command) { return tracker_.counts.count(command) > 0; });
    stateChanges_.clear();
    states_.update(current_, now, stateChanges_);
    stateMonotonic_ = now;
    stateWall_ = wallSeconds();
}

double WatchRun::wallTimeOf(double monotonic) const { return stateWall_ - (stateMonotonic_ - monotonic); }

std::string WatchRun::stateTextOf(std::string_view command) const {
    const CommandStatus* status = states_.find(command);
    if (!status) return {};
    std::string text(stateName(status->state));
    if (status->state == CommandState::Calm)
        text.append(" ").append(elapsedText(static_cast<long>(stateMonotonic_ - status->lastRestart)));
    return text;
}

void WatchRun::recordSnapshot(std::size_t processes) {
    processCount_ = processes;
    say(ConsoleKind::Snapshot, formatted("snapshot %ld: %zu processes\n",
                                         static_cast<long>(snapshotCount_), processes));
}

void WatchRun::tick() {
    if (!watching_) return;
    // What the looker saw before the read belongs to this interval; what it
    // sees after, to the next (by then in this snapshot if it still runs).
    double now = monotonicSeconds();
    takeSightings();
    // A table that cannot be read is no snapshot: nothing is counted or
    // recorded (so the metrics keep their last values and age), and the
    // reason is told once.
    std::string error;
    tableReadTried_ = true;
    if (!reader_.read(current_, procRoot, &error)) {
        // What the looker saw waits for the next snapshot that is read, but
        // no more of it than one interval's bound.
        if (sightings_.size() > MaxQueuedSightings)
            sightings_.erase(sightings_.begin() + static_cast<std::ptrdiff_t>(MaxQueuedSightings), sightings_.end());
        if (!tableErrorTold_) {
            std::fprintf(errors, "flapscan: error: %s\n", error.c_str());
            std::fflush(errors);
        }
        tableErrorTold_ = true;
        setStatusText("watching live (" + error + ")");
        view.showState(*this);
        return;
    }
    tableEverRead_ = true;
    const bool unwatched = lastReadAt_ > 0 && now - lastReadAt_ > UnwatchedGapSeconds;
    lastReadAt_ = now;
    std::size_t processes = current_.size();
    takeExits();
    countSnapshot(now);
    enrichCounted(tracker_.intervalStart(), unwatched);
    followCounted();
    recordSnapshot(processes);
    bound_.trim(tracker_, sources_, snapshotCount_);
    judgeStates(now);
    char text[StatusTextBytes];
    std::snprintf(text, sizeof text, "watching live (snapshot %ld: %zu processes)",
                  static_cast<long>(snapshotCount_), processes);
    setStatusText(text);
    ++snapshotCount_;
    if (!view.restarted.empty())
        for (const CountedRestart& restart : tracker_.counted) view.restarted(*this, restart);
    view.snapshotTaken(*this);
    if (!view.stateChanged.empty())
        for (const StateChange& change : stateChanges_) view.stateChanged(*this, change);
    view.showState(*this);
}

void WatchRun::stop() {
    if (!watching_) return;
    endLive();
    view.showStopped(*this);
}

// Stop without the view: Refresh and the example end a live watch this way
// first, so its result reaches the console before a new one starts.
void WatchRun::endLive() {
    watching_ = false;
    stopLooking();
    reader_.closeKept();  // a stopped watch holds no stat files
    printSummary();
    char text[SummaryTextBytes];
    std::snprintf(text, sizeof text, "flapscan: stopped after %ld snapshots; %ld restarts detected",
                  static_cast<long>(snapshotCount_), static_cast<long>(tracker_.totalRestarts()));
    say(ConsoleKind::Stopped, std::string(text) + "\n");
    setStatusText("stopped");
    setSummaryText(text);
}

void WatchRun::runExample() {
    if (watching_) endLive();
    watching_ = false;
    live_ = false;
    stopLooking();
    reset();
    tracker_.readCmdline = nullptr; // the example's processes are not this machine's
    say(ConsoleKind::Start, "flapscan: watching 4 snapshots, 0.00s apart\n");
    // The replayed snapshots are taken one live interval apart.
    for (std::size_t i = 0; i < ExampleSnapshots.size(); ++i) {
        current_ = ExampleSnapshots[i];
        countSnapshot(static_cast<double>(i) * LiveIntervalSeconds);
        judgeStates(static_cast<double>(i) * LiveIntervalSeconds);
        recordSnapshot(current_.size());
        ++snapshotCount_;
    }
    printSummary();
    long total = tracker_.totalRestarts();
    say(ConsoleKind::SelfTest,
        formatted("selftest: %s (%ld restarts detected in mock snapshots, expected 3)\n",
                  total == 3 ? "ok" : "FAIL", total));
    setStatusText("flapscan (mock data)");
    view.showState(*this);
}

// Names are the processes' own bytes: never let them reach the terminal as
// control sequences.
std::string WatchRun::summaryRow(const RankedRow& row) const {
    // Padded by what the terminal shows, not by bytes, so a name with
    // accents or wide characters keeps the counts in one column.
    std::string name = safeText(row.command);
    const std::size_t columns = displayColumns(name);
    std::string line = columns < 24 ? name + std::string(24 - columns, ' ') : name;
    line.append(" ").append(std::to_string(row.count));
    const CommandStatus* status = summaryStates ? states_.find(row.command) : nullptr;
    if (!status) return line + "\n";
    std::string count = std::to_string(row.count);
    line.append(count.size() < 8 ? 8 - count.size() : 0, ' ');
    // Appends, not concatenations: GCC 12 at -O3 warns of overlapping copies
    // in those (a false positive, -Wrestrict).
    line.append(" ").append(stateName(status->state));
    if (status->state == CommandState::Calm) line.append(" since ").append(utcStamp(wallTimeOf(status->lastRestart)));
    else if (status->state == CommandState::Gone)
        line.append(", last restart ").append(utcStamp(wallTimeOf(status->lastRestart)));
    return line + "\n";
}

void WatchRun::printSummary() {
    if (tracker_.counts.empty() && tracker_.forgottenRestarts == 0) {
        say(ConsoleKind::Summary, "flapscan: no restarts detected.\n");
        return;
    }
    say(ConsoleKind::Summary, summaryStates ? formatted("%-24s %-8s %s\n", "COMMAND", "RESTARTS", "STATE")
                                            : formatted("%-24s %s\n", "COMMAND", "RESTARTS"));
    for (const RankedRow& row : summaryOrder ? summaryOrder(*this) : tracker_.rankedCounts()) say(ConsoleKind::Summary, summaryRow(row));
    // Sixteen bytes or more in parentheses: no process name can look like it.
    if (tracker_.forgottenRestarts > 0)
        say(ConsoleKind::Summary, formatted("%-24s %lld\n", "(forgotten commands)",
                                            static_cast<long long>(tracker_.forgottenRestarts)));
}
