/*
 * Counts restarts per command and owner within fixed limits, and renders a sample of those counts
 * in the Prometheus text format. CommandSeriesBook::count gathers the numbers, fill copies them
 * into a MetricsSample, and metricsText turns the sample into text. Rendering has two routes:
 * lines written directly when no two label sets can come out equal, and lines gathered in Samples
 * and merged when they might. Both must give the same families in the same order, so a family
 * added to one belongs in the other too, or in appendTail, which they share.
 */
#include "telemetry/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/safe_text.h"

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

struct Family {
    const char* name;
    const char* type;
    const char* help;
};
constexpr Family Restarts{"flapscan_restarts_total", "counter",
                          "Restarts counted per command since the watch started."};
constexpr Family Snapshots{"flapscan_snapshots_total", "counter",
                           "Snapshots of the process table taken since the watch started."};
constexpr Family Processes{"flapscan_processes", "gauge", "Processes in the last snapshot."};
constexpr Family LastSnapshot{"flapscan_last_snapshot_timestamp_seconds", "gauge",
                              "Time of the last snapshot, in seconds since the Unix epoch."};

// Opens a family; its samples must follow directly, before the next header. The help text is
// appended unescaped, so a Family constant must not hold a newline, which would end the HELP line
// early.
void header(std::string& out, const Family& family) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

constexpr Family LastRestart{"flapscan_last_restart_timestamp_seconds", "gauge",
                             "Time of the command's last counted restart, in seconds since the Unix epoch."};
constexpr Family Exits{"flapscan_exits_total", "counter",
                       "How the runs before the counted restarts ended, per command."};
constexpr Family BuildInfo{"flapscan_build_info", "gauge", "The flapscan build; always 1."};

// Appends bytes as a label value. The format escapes only backslash, quote
// and newline; every other control character and malformed byte becomes one
// U+FFFD, so the value is valid UTF-8 and nothing in it acts on a terminal
// or a dashboard.
void appendLabelValue(std::string& out, std::string_view bytes) {
    forEachPiece(bytes, [&](const TextPiece& piece) {
        if (piece.kind == PieceKind::Shown) {
            for (char c : piece.bytes) {
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
        } else if (piece.kind == PieceKind::Control && piece.code == '\n') {
            out += "\\n";
        } else {
            out += Replacement;
        }
    });
}

void appendLabel(std::string& out, std::string_view name, std::string_view value) {
    // An empty label means the same to Prometheus as an absent one, so it is left out: command
    // "a", no owner and unit "b" give {command="a",unit="b"}.
    if (value.empty()) return;
    // Expects out to hold the opening brace alone before the first label; any greater length means
    // a label is already there and a comma is due.
    out += out.size() > 1 ? "," : "";
    out += name;
    out += "=\"";
    appendLabelValue(out, value);
    out += '"';
}

std::string restartLabels(const SeriesLabels& labels) {
    std::string out = "{";
    appendLabel(out, "command", labels.command);
    appendLabel(out, "owner", labels.owner);
    appendLabel(out, "unit", labels.unit);
    appendLabel(out, "container", labels.container);
    appendLabel(out, "parent", labels.parent);
    return out + "}";
}

// Unit, container and parent are left out here, so series that differ only in those would share an
// exit line. The book prevents that by keeping one series per command and owner.
std::string exitLabels(const SeriesLabels& labels, std::string_view ending) {
    std::string out = "{";
    appendLabel(out, "command", labels.command);
    appendLabel(out, "owner", labels.owner);
    appendLabel(out, "ending", ending);
    return out + "}";
}

// One family's samples in order of first appearance; labels that came out
// equal (controls and malformed bytes replaced) are summed into one.
class Samples {
public:
    // Only labels with a byte beyond printable ASCII can be made equal;
    // without any, every line is distinct and no index is needed.
    // latest: a time, where labels that met keep the later one instead of a sum.
    explicit Samples(bool mayMeet, bool latest = false) : mayMeet_(mayMeet), latest_(latest) {}
    void add(std::string labels, std::int64_t value) {
        if (!mayMeet_) {
            lines_.emplace_back(std::move(labels), value);
            return;
        }
        // The index stores the position the new line is about to take, so it must be read before
        // the line is appended. The key is copied, which leaves labels free to be moved into
        // lines_ below.
        auto [it, fresh] = index_.try_emplace(labels, lines_.size());
        if (!fresh) {
            std::int64_t& kept = lines_[it->second].second;
            // If two commands come out with equal labels, restarts of 2 and 3 become one line of
            // 5, while last restart times of 100 and 200 keep 200. Writing both lines would repeat
            // a series within one exposition.
            kept = latest_ ? std::max(kept, value) : kept + value;
            return;
        }
        lines_.emplace_back(std::move(labels), value);
    }
    void reserve(std::size_t n) { lines_.reserve(n); }
    void write(std::string& out, const char* name) const {
        // The longest 64-bit value, sign included, takes 20 characters. to_chars adds no
        // terminator, hence the append up to its end pointer.
        char digits[24];
        for (const auto& [labels, value] : lines_) {
            out += name;
            out += labels;
            out += ' ';
            auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            out.append(digits, end);
            out += '\n';
        }
    }

private:
    bool mayMeet_;
    bool latest_;
    std::vector<std::pair<std::string, std::int64_t>> lines_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Only labels with a byte that is not printable ASCII can be made equal to
// another's by the replacement.
bool replaceable(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char b) {
        const auto byte = static_cast<unsigned char>(b);
        // Bytes from 0x80 up count even in well-formed text. A needless yes only costs the index,
        // while a missed one could print the same labels twice.
        return byte < 0x20 || byte >= 0x7F;
    });
}

bool mayMeetAnother(const CommandSeries& c) {
    const SeriesLabels& l = c.labels;
    return replaceable(l.command) || replaceable(l.owner) || replaceable(l.unit) || replaceable(l.container) ||
           replaceable(l.parent);
}

void sampleLine(std::string& out, const char* name, const std::string& labels, const char* value) {
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

// Gives the first MaxEndingsPerSeries distinct endings a count of their own and puts later new
// ones under OtherEndingLabel. An ending already listed keeps counting under its own name after
// the limit is reached, and exits never grows past the limit plus one.
void countExit(CommandSeries& series, std::string_view ending) {
    for (auto& [label, count] : series.exits)
        if (label == ending) {
            ++count;
            return;
        }
    if (series.exits.size() < MaxEndingsPerSeries) {
        series.exits.emplace_back(std::string(ending), 1);
        return;
    }
    for (auto& [label, count] : series.exits)
        if (label == OtherEndingLabel) {
            ++count;
            return;
        }
    series.exits.emplace_back(std::string(OtherEndingLabel), 1);
}

}  // namespace

// byKey_ holds positions in series_ and userSeries_ counts entries of it, so these are reset
// together; a stale position would point past the end or at another command.
void CommandSeriesBook::clear() {
    series_.clear();
    other_ = {};
    hasOther_ = false;
    userSeries_ = 0;
    byKey_.clear();
}

// Adds one restart to the series of this command and owner. Unit, container and parent are not
// part of the key: the values seen first stay with the series and later ones are ignored. Each
// call raises restarts and exactly one ending by one, so a series' endings add up to its restarts.
void CommandSeriesBook::count(const SeriesLabels& labels, std::string_view ending, double wallSeconds) {
    std::string key = labels.command;
    // The NUL separates the two parts, so that "ab" with owner "c" and "a" with owner "bc" get
    // different keys.
    key += '\0';
    key += labels.owner;
    auto it = byKey_.find(key);
    CommandSeries* series = nullptr;
    if (it != byKey_.end()) {
        series = &series_[it->second];
    } else {
        const bool system = labels.owner == SystemOwner;
        // System commands and all others have separate quotas that together make MaxCommandSeries,
        // so a flood of user commands cannot take the places of system ones. The subtraction
        // cannot wrap, as each series counted in userSeries_ is also in series_.
        const bool room = system ? series_.size() - userSeries_ < MaxCommandSeries - MaxUserSeries
                                 : userSeries_ < MaxUserSeries;
        if (room) {
            // The size before push_back is the new entry's position. Positions are kept rather
            // than pointers because growing the vector moves its elements.
            byKey_.emplace(std::move(key), series_.size());
            series_.push_back(CommandSeries{labels, 0, {}});
            if (!system) ++userSeries_;
            series = &series_.back();
        } else {
            // The pair is not entered in byKey_, so it has no series of its own and its later
            // restarts land here too, until clear() makes room.
            hasOther_ = true;
            series = &other_;
        }
    }
    ++series->restarts;
    // The fraction is cut off, 100.9 to 100, and a clock set back does not move the time
    // backwards.
    series->lastRestartSeconds = std::max(series->lastRestartSeconds, static_cast<std::int64_t>(wallSeconds));
    // appendLabel would drop an empty ending and leave a line without that label, so it gets a
    // name here.
    countExit(*series, ending.empty() ? std::string_view("unknown") : ending);
}

void CommandSeriesBook::fill(MetricsSample& sample) const {
    sample.commands = series_;
    sample.other = other_;
    // count() never labels other_, so its only label is set on the copy. Snapshots, processes,
    // time and version are left for the caller to fill.
    sample.other.labels = SeriesLabels{std::string(OtherCommandsLabel), {}, {}, {}, {}};
    sample.hasOther = hasOther_;
}

std::string labelValue(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendLabelValue(out, bytes);
    return out;
}

namespace {

// The families after the restart and exit counters.
void appendTail(std::string& out, const MetricsSample& sample) {
    char value[64];
    header(out, Snapshots);
    std::snprintf(value, sizeof value, "%lld", static_cast<long long>(sample.snapshots));
    sampleLine(out, Snapshots.name, {}, value);
    header(out, Processes);
    std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(sample.processes));
    sampleLine(out, Processes.name, {}, value);
    header(out, LastSnapshot);
    std::snprintf(value, sizeof value, "%.3f", sample.lastSnapshotSeconds);
    sampleLine(out, LastSnapshot.name, {}, value);
    // Without a version the whole family is skipped, header included.
    if (!sample.version.empty()) {
        header(out, BuildInfo);
        std::string labels = "{";
        appendLabel(labels, "version", sample.version);
        sampleLine(out, BuildInfo.name, labels + "}", "1");
    }
}

}  // namespace

std::string metricsText(const MetricsSample& sample) {
    std::string out;
    out.reserve(1000 + sample.commands.size() * 128);
    // One label with such a byte sends the whole sample through the merging route.
    const bool mayMeet = std::any_of(sample.commands.begin(), sample.commands.end(), mayMeetAnother);
    if (!mayMeet) {
        // The usual case, every label distinct: straight into the text.
        header(out, Restarts);
        auto restartLine = [&](const CommandSeries& c) {
            out += Restarts.name;
            out += restartLabels(c.labels);
            out += ' ';
            out += std::to_string(c.restarts);
            out += '\n';
        };
        // The format wants a family's lines in one group, so the commands are walked once per
        // family instead of writing all the lines of a command together.
        for (const CommandSeries& c : sample.commands) restartLine(c);
        if (sample.hasOther) restartLine(sample.other);
        header(out, LastRestart);
        auto lastLine = [&](const CommandSeries& c) {
            out += LastRestart.name;
            out += restartLabels(c.labels);
            out += ' ';
            out += std::to_string(c.lastRestartSeconds);
            out += '\n';
        };
        for (const CommandSeries& c : sample.commands) lastLine(c);
        if (sample.hasOther) lastLine(sample.other);
        header(out, Exits);
        auto exitLines = [&](const CommandSeries& c) {
            for (const auto& [ending, count] : c.exits) {
                out += Exits.name;
                out += exitLabels(c.labels, ending);
                out += ' ';
                out += std::to_string(count);
                out += '\n';
            }
        };
        for (const CommandSeries& c : sample.commands) exitLines(c);
        if (sample.hasOther) exitLines(sample.other);
        appendTail(out, sample);
        return out;
    }
    // One walk fills all three, and each is then written under its own header. Merging goes by the
    // finished label text: two commands that come out equal but differ in unit keep separate
    // restart lines, while their exits, which carry no unit, are summed per ending.
    Samples restarts(mayMeet), last(mayMeet, true), exits(mayMeet);
    restarts.reserve(sample.commands.size() + 1);
    last.reserve(sample.commands.size() + 1);
    exits.reserve(sample.commands.size() + 1);
    auto add = [&](const CommandSeries& series) {
        restarts.add(restartLabels(series.labels), series.restarts);
        last.add(restartLabels(series.labels), series.lastRestartSeconds);
        for (const auto& [ending, count] : series.exits) exits.add(exitLabels(series.labels, ending), count);
    };
    for (const CommandSeries& c : sample.commands) add(c);
    if (sample.hasOther) add(sample.other);
    header(out, Restarts);
    restarts.write(out, Restarts.name);
    header(out, LastRestart);
    last.write(out, LastRestart.name);
    header(out, Exits);
    exits.write(out, Exits.name);
    appendTail(out, sample);
    return out;
}
