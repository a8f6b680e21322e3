/*
 * Turns counted restarts and state changes into JSON Lines records and ties their output to the
 * run's snapshots. connectEventsFile picks the destination once, console or file, and subscribes
 * to snapshotTaken. At each snapshot the subscriber walks countedFacts and then stateChanges, so a
 * snapshot's restarts come before its state changes. Both formatters write a fixed set of keys in
 * a fixed order and share isoTime for their times.
 */
#include "app/restart_events.h"

#include <cmath>
#include <ctime>
#include <memory>

#include "app/console.h"
#include "telemetry/json_line.h"
#include "telemetry/json_lines_file.h"

namespace {

std::string isoTime(double wallSeconds) {
    double whole = std::floor(wallSeconds);
    std::time_t when = static_cast<std::time_t>(whole);
    int millis = static_cast<int>((wallSeconds - whole) * 1000.0);
    // For a tiny negative time such as -1e-20 the difference rounds to 1.0, so millis would be
    // 1000 and print four digits.
    if (millis > 999) millis = 999;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[48];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", millis);
    return text;
}

// Empty text counts as unknown; the key is still written, so records keep the same shape.
void optionalText(JsonObject& json, std::string_view key, const std::string& value) {
    if (value.empty()) json.null(key);
    else json.text(key, value);
}

}  // namespace

std::string restartEventLine(const RestartFacts& facts) {
    JsonObject json;
    json.text("time", isoTime(facts.wallSeconds)).text("command", facts.command).integer("count", facts.count);
    json.integer("pid", facts.pid).integer("ppid", facts.ppid);
    optionalText(json, "parent", facts.parentCommand);
    optionalText(json, "unit", facts.source.unit);
    optionalText(json, "container", facts.source.container);
    optionalText(json, "cgroup", facts.source.cgroup);
    json.text("owner", facts.source.owner);
    optionalText(json, "source", facts.sourceText);
    if (facts.previousPid > 0) json.integer("previous_pid", facts.previousPid);
    else json.null("previous_pid");
    if (facts.timing.ran == RunTiming::Unknown) json.null("ran_seconds");
    else json.number("ran_seconds", facts.timing.ranSeconds);
    // True marks ran_seconds as an upper bound; a run of unknown length gives false beside a null
    // ran_seconds.
    json.boolean("ran_at_most", facts.timing.ran == RunTiming::AtMost);
    if (facts.timing.downKnown) json.number("down_seconds", facts.timing.downSeconds);
    else json.null("down_seconds");
    json.text("ending", endingText(facts.ending));
    if (facts.ending.kind == Ending::Exited) json.integer("exit_code", facts.ending.code);
    else json.null("exit_code");
    if (facts.ending.kind == Ending::Signaled) {
        // A signal without a known name is written as its number, so a reader of "signal" must
        // accept text, integer and null.
        std::string_view name = signalName(facts.ending.signal);
        if (name.empty()) json.integer("signal", facts.ending.signal);
        else json.text("signal", name);
    } else {
        json.null("signal");
    }
    json.boolean("core_dumped", facts.ending.kind == Ending::Signaled && facts.ending.coreDumped);
    return json.line();
}

std::string stateEventLine(const StateChange& change, std::int32_t count, double wallSeconds,
                           double lastRestartWall) {
    JsonObject json;
    json.text("time", isoTime(wallSeconds)).text("command", change.command);
    json.text("state", stateName(change.state)).integer("count", count);
    json.text("last_restart", isoTime(lastRestartWall));
    return json.line();
}

std::string stateEventLine(const WatchRun& run, const StateChange& change) {
    auto count = run.tracker().counts.find(change.command);
    // A command the tracker holds no count for is reported with count 0.
    return stateEventLine(change, count == run.tracker().counts.end() ? 0 : count->second, wallSeconds(),
                          run.wallTimeOf(change.lastRestart));
}

bool connectEventsFile(WatchRun& run, const std::string& path, std::string& error) {
    if (namesStandardOutput(path)) {
        run.view.snapshotTaken.add([](WatchRun& r) {
            for (const RestartFacts& facts : r.countedFacts()) standardConsole().print(restartEventLine(facts));
            for (const StateChange& change : r.stateChanges()) standardConsole().print(stateEventLine(r, change));
        });
        return true;
    }
    // Lives as long as the run's subscriber holding it.
    auto file = std::make_shared<JsonLinesFile>();
    // Opened before subscribing, so a failed open leaves no subscriber on the run.
    if (!file->open(path, error)) return false;
    run.view.snapshotTaken.add([file](WatchRun& r) {
        for (const RestartFacts& facts : r.countedFacts()) file->append(restartEventLine(facts));
        for (const StateChange& change : r.stateChanges()) file->append(stateEventLine(r, change));
    });
    return true;
}
