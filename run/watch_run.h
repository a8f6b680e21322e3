// The watch run: the one live-or-example watch of the program. It takes the
// snapshots, drives the restart detector, hands its progress and summary to
// the console writer as lines and its state to the view after every change.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/subscribers.h"
#include "base/clock.h"
#include "decide/command_bound.h"
#include "decide/command_state.h"
#include "run/console_line.h"
#include "look/looker.h"
#include "run/enrich.h"
#include "run/restart_facts.h"
#include "decide/restart_tracker.h"
#include "look/run_follower.h"
#include "proc/snapshot.h"
#include "decide/source.h"

constexpr std::size_t StatusTextBytes = 256;  // buffer of the status text, terminator included
constexpr std::size_t SummaryTextBytes = 512; // buffer of the summary text and the stop message

// The four built-in snapshots of the example run; they hold three restarts.
extern const std::array<Snapshot, 4> ExampleSnapshots;

/* View hand-overs */

class WatchRun;

// What the app connects to the run (the window, the console, the events and
// metrics files, the verbose report); each event calls its subscribers in
// the order they were added, none when there are none.
struct WatchView {
    Subscribers<WatchRun&> showState;   // after startLive, tick and runExample
    Subscribers<WatchRun&> showStopped; // after stop
    // After each live snapshot: once per restart it counted, then once for the snapshot.
    Subscribers<WatchRun&, const CountedRestart&> restarted;
    Subscribers<WatchRun&> snapshotTaken;
    // After snapshotTaken: once per command that turned calm or gone.
    Subscribers<WatchRun&, const StateChange&> stateChanged;
};

/* Watch run */

// Console lines go to console, one call per line. Command names are given
// with control bytes as '?'.
class WatchRun {
public:
    explicit WatchRun(std::string procRoot = "/proc", ConsoleSink console = {});

    // A live watch still running is ended first, with its summary and stop
    // line, as by stop; then reset, announce, show, and the first snapshot at once.
    void startLive();
    void tick();         // one live snapshot; nothing unless watching
    void stop();         // end a live watch with its summary; nothing unless watching
    // Ends a live watch as startLive does, then replays ExampleSnapshots and
    // prints the self-test verdict.
    void runExample();
    // The ranked table, or the no-restarts line; commands forgotten to keep
    // the state bounded are summed in a last row "(forgotten commands)".
    void printSummary();

    // Driving a live watch from an event loop: wait until secondsUntilDue(now)
    // have passed, then call service(now). Times are monotonic seconds.
    // service takes the snapshot when its second is due (with the sightings
    // the looker's thread queued meanwhile); a late tick is taken once, not
    // caught up. Calling service early does nothing.
    double secondsUntilDue(double now) const;
    void service(double now);

    // Where the restarts of command come from, as one short text; empty when unknown.
    std::string sourceOf(std::string_view command) const;
    // A few lines on command for the window's details strip: source, last
    // restart, the last runs' lengths and endings, restarts per minute.
    std::string detailsOf(std::string_view command) const;
    // The same as one line, for the strip under the table.
    std::string detailsLineOf(std::string_view command) const;
    // The facts of each restart the latest tick counted, in the order of
    // tracker().counted; factsOf finds the one of a counted restart.
    const std::vector<RestartFacts>& countedFacts() const { return countedFacts_; }
    // The commands the latest snapshot saw turn calm or gone.
    const std::vector<StateChange>& stateChanges() const { return stateChanges_; }
    const RestartFacts* factsOf(const CountedRestart& restart) const;
    const FactsBook& facts() const { return factsRecorder_.book(); }

    // Flapping, calm or gone as of the latest snapshot; null for a command
    // that has not restarted.
    const CommandStatus* stateOf(std::string_view command) const { return states_.find(command); }
    // "flapping", "calm 4m12s" (since its last restart), "gone"; empty when unknown.
    std::string stateTextOf(std::string_view command) const;
    // The wall clock (seconds since the epoch) of a monotonic time of this
    // watch, as of the latest snapshot.
    double wallTimeOf(double monotonic) const;
    // The quiet time after which a command that restarted no more is calm
    // or gone (from the next reset on).
    StateRule stateRule;
    // The summary gets a STATE column (the console watch; the window's
    // summary keeps its two columns).
    bool summaryStates = false;

    bool watching() const { return watching_; }
    bool live() const { return live_; }
    std::int32_t snapshotCount() const { return snapshotCount_; }
    // True when a live watch tried to read the process table and never
    // could, in any watch of this run: nothing it said is about the machine,
    // so the program ends with a failure.
    bool neverReadTable() const { return tableReadTried_ && !tableEverRead_; }
    // The last snapshot's processes as counted (zombies left out).
    const Snapshot& current() const { return current_; }
    // Processes the last snapshot read, zombies included: the number its
    // console line and the status text give, and the metrics gauge.
    std::size_t processCount() const { return processCount_; }
    const RestartTracker& tracker() const { return tracker_; }
    const std::string& statusText() const { return statusText_; }
    const std::string& summaryText() const { return summaryText_; }
    // Cut to SummaryTextBytes - 1 bytes, never inside a UTF-8 character.
    void setSummaryText(std::string_view text);

    WatchView view;
    std::string procRoot; // the process table read by tick
    // How the looker of the next live watch works; its root is procRoot.
    LookerSettings lookerSettings;
    // Count every replacement the comparison of consecutive snapshots finds,
    // job churn and all, without the looker (from the next reset on).
    bool literalCount = false;
    // Follow the runs that may count to their end where the connector does
    // not run (from the next live watch on); off only to measure its cost.
    bool followRuns = true;
    ConsoleSink console;  // where the console lines go
    // The order of the summary's rows; empty: rankedCounts (most restarts first).
    std::function<std::vector<RankedRow>(const WatchRun&)> summaryOrder;
    // How the watch ends, for the start line; the app knows, the run does not.
    std::string stopHint = "Stop to finish";
    // The looker of the live watch; null when none runs or it could not open.
    const ProcessLooker* looker() const { return looker_.get(); }
    // Follows the runs that may count to their end where the connector does not run.
    const RunFollower& follower() const { return follower_; }
    std::FILE* errors = stderr; // where a process table that cannot be read is told

private:
    void reset();
    void endLive();
    void setStatusText(std::string_view text);
    void say(ConsoleKind kind, std::string text);
    void enrichCounted(const Snapshot& before, bool unwatched);
    void takeExits();
    // The snapshot step the live tick and the example run share: the
    // tracker's step (the count of the interval that current ends, then
    // previous = current and the history point); then the snapshot line.
    void countSnapshot(double now);
    void recordSnapshot(std::size_t processes);
    void judgeStates(double now);
    std::string summaryRow(const RankedRow& row) const;
    void startLooking();
    void stopLooking();
    void takeSightings();
    void startFollowing();
    void followCounted();

    bool watching_ = false;
    bool live_ = false;
    double nextTickAt_ = 0.0; // monotonic seconds
    double lastReadAt_ = 0.0; // monotonic seconds of the last snapshot read; 0: none yet
    std::int32_t snapshotCount_ = 0;
    std::size_t processCount_ = 0;
    Snapshot current_;
    // Reads the table each tick, keeping the stat files open between ticks
    // (closed when the watch stops); the table error is told once a watch.
    SnapshotReader reader_;
    bool tableErrorTold_ = false;
    bool tableReadTried_ = false;  // not reset by a new watch
    bool tableEverRead_ = false;
    RestartTracker tracker_;
    SourceBook sources_; // per restarted command
    CommandBound bound_; // keeps the per-command state of tracker_ and sources_ bounded
    RestartFactsRecorder factsRecorder_;
    std::vector<RestartFacts> countedFacts_;
    std::vector<ExitRecord> exits_; // the connector's, this tick's and the one before
    std::vector<ExitRecord> freshExits_; // the connector's since the last tick
    // Fed by the looker's thread: declared before it, so it outlives it.
    RunFollower follower_;
    // Looks between the snapshots while a live watch runs; none when it
    // cannot work here. What it saw waits for the next tick.
    std::unique_ptr<ProcessLooker> looker_;
    std::vector<Sighting> sightings_;
    StateBook states_;
    std::vector<StateChange> stateChanges_; // the latest snapshot's
    double stateMonotonic_ = 0; // when the states were last judged
    double stateWall_ = 0;      // the wall clock then
    std::string statusText_ = "starting live watch...";
    std::string summaryText_;
};

/* Time as text */

// "2026-12-22T10:00:07Z", whole seconds.
std::string utcStamp(double wallSeconds);
// "45s", "4m12s", "1h05m".
std::string elapsedText(long seconds);


