#include "watch/watch_run.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

#include <utility>

namespace {

constexpr double LiveIntervalSeconds = 1.0; // the event loop's fixed wait

Snapshot exampleSnapshot(std::int32_t myapp, std::uint64_t myappStart, std::int32_t nginx,
                         std::uint64_t nginxStart) {
    return Snapshot{{"myapp", myapp, myappStart}, {"nginx", nginx, nginxStart}, {"sshd", 300, 900}};
}

void call(const std::function<void(WatchRun&)>& handOver, WatchRun& run) {
    if (handOver) handOver(run);
}

} // namespace

const std::array<Snapshot, 4> ExampleSnapshots = {
    exampleSnapshot(200, 1500, 100, 1000),
    exampleSnapshot(201, 2500, 100, 1000),
    exampleSnapshot(201, 2500, 101, 3000),
    exampleSnapshot(202, 4000, 101, 3000),
};

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    for (size_t k = 1; k < length; ++k) {
        if (byte(i + k) < low || byte(i + k) > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace

std::string consoleSafeName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        const size_t length = utf8Length(name, i);
        // C0, DEL and C1: C1 both as U+0080..U+009F (C2 80..C2 9F) and as a
        // stray byte 0x80..0x9F, which some terminals take as C1 too.
        const bool control = byte < 0x20 || byte == 0x7F ||
                             (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) ||
                             (length == 0 && byte >= 0x80 && byte <= 0x9F);
        if (control) {
            safe += '?';
            i += length ? length : 1;
        } else {
            const size_t n = length ? length : 1;
            safe.append(name.substr(i, n));
            i += n;
        }
    }
    return safe;
}

WatchRun::WatchRun(std::string procRoot, std::FILE* console)
    : procRoot(std::move(procRoot)), console(console) {}

void WatchRun::reset() {
    tracker_.reset();
    sources_.clear();
    factsRecorder_.clear();
    countedFacts_.clear();
    exits_.clear();
    current_.clear();
    snapshotCount_ = 0;
}

void WatchRun::setStatusText(std::string_view text) {
    statusText_.assign(text.substr(0, StatusTextBytes - 1));
}

void WatchRun::setSummaryText(std::string_view text) {
    summaryText_.assign(text.substr(0, SummaryTextBytes - 1));
}

void WatchRun::startLive() {
    reset();
    live_ = true;
    watching_ = true;
    std::fprintf(console, "flapscan: watching (live, %.2fs apart; Stop to finish)\n",
                 LiveIntervalSeconds);
    std::fflush(console);
    setStatusText("watching live...");
    call(view.showState, *this);
    startLooking();
    nextTickAt_ = monotonicSeconds() + LiveIntervalSeconds;
    tick();
}

// Where the looker cannot work (no loadavg under the process table) the
// watch goes on with snapshots alone.
void WatchRun::startLooking() {
    sightings_.clear();
    LookerSettings settings = lookerSettings;
    settings.procRoot = procRoot;
    looker_ = std::make_unique<ProcessLooker>(settings);
    if (!looker_->open()) looker_.reset();
}

// A looker on a thread of its own needs nothing from the loop between
// ticks: waking the main thread for each of its sightings would cost more
// than it gives, as they are counted at the tick anyway.
bool WatchRun::loopDrivesLooker() const { return looker_ && !lookerSettings.ownThread; }

void WatchRun::stopLooking() {
    looker_.reset();
    sightings_.clear();
}

void WatchRun::takeSightings(double now) {
    if (looker_) looker_->look(now, sightings_);
}

int WatchRun::wakeFd() const { return loopDrivesLooker() ? looker_->wakeFd() : -1; }

double WatchRun::secondsUntilDue(double now) const {
    if (!watching_) return LiveIntervalSeconds;
    double due = nextTickAt_;
    if (loopDrivesLooker()) due = std::min(due, looker_->nextLookAt());
    return due > now ? due - now : 0.0;
}

namespace {

bool readable(int fd) {
    if (fd < 0) return false;
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

} // namespace

void WatchRun::service(double now) {
    if (!watching_) return;
    if (loopDrivesLooker() && (looker_->nextLookAt() <= now || readable(looker_->wakeFd())))
        takeSightings(now);
    if (now < nextTickAt_) return;
    nextTickAt_ += LiveIntervalSeconds;
    if (nextTickAt_ <= now) nextTickAt_ = now + LiveIntervalSeconds; // late: no catching up
    tick();
}

std::string WatchRun::sourceOf(std::string_view command) const {
    return sources_.sourceOf(command);
}

// Only the restarts just counted are read: one small read each, never one
// per process.
void WatchRun::recordCountedSources() {
    recordSources(sources_, tracker_.counted, current_, procRoot);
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

// Exits of the run before a restart may reach the looker just after the
// tick that counts it, so the batch before stays one tick longer.
void WatchRun::recordCountedFacts(const Snapshot& before) {
    std::vector<ExitRecord> fresh;
    if (looker_) looker_->takeRecentExits(fresh);
    std::vector<ExitRecord> exits;
    exits.reserve(exits_.size() + fresh.size());
    for (ExitRecord& x : exits_) exits.push_back(std::move(x));
    std::size_t kept = exits.size();
    for (const ExitRecord& x : fresh) exits.push_back(x);
    factsRecorder_.record(tracker_.counted, before, current_, exits, currentClocks(), procRoot, countedFacts_,
                          looker_ && looker_->usingConnector() ? &looker_->lastExits() : nullptr);
    exits.erase(exits.begin(), exits.begin() + static_cast<std::ptrdiff_t>(kept));
    exits_ = std::move(exits);
}

void WatchRun::countSnapshot(double now) {
    tracker_.counted.clear();
    if (snapshotCount_ > 0 && !tracker_.previous.empty())
        tracker_.countInterval(current_, sightings_, now);
    if (live_) factsRecorder_.noteSightings(sightings_);
    sightings_.clear();
}

void WatchRun::recordSnapshot(std::size_t processes) {
    tracker_.previous = current_;
    std::fprintf(console, "snapshot %ld: %zu processes\n", static_cast<long>(snapshotCount_),
                 processes);
    std::fflush(console);
    tracker_.recordHistory(snapshotCount_);
}

void WatchRun::tick() {
    if (!watching_) return;
    // What the looker saw before the read belongs to this interval; what it
    // sees after, to the next (by then in this snapshot if it still runs).
    double now = monotonicSeconds();
    takeSightings(now);
    // An unreadable process table counts as a snapshot of no processes; the
    // last list stays and compares equal to its own copy.
    std::size_t processes = readSnapshot(current_, procRoot) ? current_.size() : 0;
    countSnapshot(now);
    recordCountedFacts(tracker_.previous);  // first: the sources reuse its cgroup reads
    recordCountedSources();
    recordSnapshot(processes);
    char text[StatusTextBytes];
    std::snprintf(text, sizeof text, "watching live (snapshot %ld: %zu processes)",
                  static_cast<long>(snapshotCount_), processes);
    setStatusText(text);
    ++snapshotCount_;
    if (view.restarted)
        for (const CountedRestart& restart : tracker_.counted) view.restarted(*this, restart);
    call(view.snapshotTaken, *this);
    call(view.showState, *this);
}

void WatchRun::stop() {
    if (!watching_) return;
    watching_ = false;
    stopLooking();
    printSummary();
    char text[SummaryTextBytes];
    std::snprintf(text, sizeof text, "flapscan: stopped after %ld snapshots; %ld restarts detected",
                  static_cast<long>(snapshotCount_), static_cast<long>(tracker_.totalRestarts()));
    std::fprintf(console, "%s\n", text);
    std::fflush(console);
    setStatusText("stopped");
    setSummaryText(text);
    call(view.showStopped, *this);
}

void WatchRun::runExample() {
    watching_ = false;
    live_ = false;
    stopLooking();
    reset();
    std::fprintf(console, "flapscan: watching 4 snapshots, 0.00s apart\n");
    // The replayed snapshots are taken one live interval apart.
    for (std::size_t i = 0; i < ExampleSnapshots.size(); ++i) {
        current_ = ExampleSnapshots[i];
        countSnapshot(static_cast<double>(i) * LiveIntervalSeconds);
        recordSnapshot(current_.size());
        ++snapshotCount_;
    }
    printSummary();
    long total = tracker_.totalRestarts();
    std::fprintf(console, "selftest: %s (%ld restarts detected in mock snapshots, expected 3)\n",
                 total == 3 ? "ok" : "FAIL", total);
    std::fflush(console);
    setStatusText("flapscan (mock data)");
    call(view.showState, *this);
}

void WatchRun::printSummary() {
    if (tracker_.counts.empty()) {
        std::fprintf(console, "flapscan: no restarts detected.\n");
        std::fflush(console);
        return;
    }
    std::fprintf(console, "%-24s %s\n", "COMMAND", "RESTARTS");
    // Names are the processes' own bytes: never let them reach the terminal
    // as control sequences.
    for (const RankedRow& row : tracker_.rankedCounts())
        std::fprintf(console, "%-24s %ld\n", consoleSafeName(row.command).c_str(),
                     static_cast<long>(row.count));
    std::fflush(console);
}
