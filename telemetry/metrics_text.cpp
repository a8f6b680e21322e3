#include "telemetry/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Length of the well-formed sequence at text[i], 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) -> unsigned char {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead: it rules out overlong
    // forms, surrogates and code points beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!continuation(at(k))) return 0;
    return length;
}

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

struct Series {
    std::string labels;  // {...}, already escaped
    std::int64_t restarts = 0;
};

// Appends bytes as a label value: made valid UTF-8, then escaped.
void appendLabelValue(std::string& out, std::string_view bytes) {
    for (char c : validUtf8(bytes)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}

std::string labelsOf(std::string_view command, std::string_view source) {
    std::string labels;
    labels.reserve(16 + command.size() + (source.empty() ? 0 : 12 + source.size()));
    labels += "{command=\"";
    appendLabelValue(labels, command);
    if (!source.empty()) {
        labels += "\",source=\"";
        appendLabelValue(labels, source);
    }
    labels += "\"}";
    return labels;
}

// In the given order. Commands are distinct, so only labels with a U+FFFD
// in them (made valid, or so named) can meet another: those are summed.
std::vector<Series> restartSeries(const MetricsSample& sample) {
    std::vector<Series> series;
    series.reserve(sample.commands.size() + 1);
    std::map<std::string, std::size_t> withReplacement;
    auto add = [&](std::string labels, std::int64_t restarts) {
        if (labels.find(Replacement) != std::string::npos) {
            auto [it, fresh] = withReplacement.try_emplace(labels, series.size());
            if (!fresh) {
                series[it->second].restarts += restarts;
                return;
            }
        }
        series.push_back({std::move(labels), restarts});
    };
    for (const CommandSeries& c : sample.commands) add(labelsOf(c.command, c.source), c.restarts);
    if (sample.hasOther) add(labelsOf(OtherCommandsLabel, {}), sample.otherRestarts);
    return series;
}

// Only labels with bytes beyond ASCII can turn into a U+FFFD.
bool mayMeetAnother(const CommandSeries& c) {
    auto wide = [](std::string_view text) {
        return std::any_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
    };
    return wide(c.command) || wide(c.source);
}

void appendSeries(std::string& out, std::string_view command, std::string_view source, std::int64_t restarts) {
    out += "flapscan_restarts_total{command=\"";
    appendLabelValue(out, command);
    if (!source.empty()) {
        out += "\",source=\"";
        appendLabelValue(out, source);
    }
    out += "\"} ";
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, restarts).ptr;
    out.append(digits, end);
    out += '\n';
}

void sampleLine(std::string& out, const char* name, const std::string& labels, const char* value) {
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

void CommandSeriesBook::clear() {
    order_.clear();
    given_.clear();
}

void CommandSeriesBook::admit(std::string_view command, std::string_view source) {
    if (order_.size() >= MaxCommandSeries) return;
    std::string key(command);
    if (given_.count(key)) return;
    given_.insert(key);
    order_.push_back({std::move(key), std::string(source), 0});
}

void CommandSeriesBook::fill(const std::map<std::string, std::int32_t>& counts, MetricsSample& sample) {
    for (const auto& entry : counts) {
        if (order_.size() >= MaxCommandSeries) break;
        if (!given_.count(entry.first)) admit(entry.first, {});
    }
    sample.commands.clear();
    sample.otherRestarts = 0;
    std::int64_t given = 0;
    for (const CommandSeries& c : order_) {
        auto it = counts.find(c.command);
        std::int64_t restarts = it == counts.end() ? 0 : it->second;
        sample.commands.push_back({c.command, c.source, restarts});
        given += restarts;
    }
    std::int64_t total = 0;
    for (const auto& entry : counts) total += entry.second;
    sample.hasOther = counts.size() > order_.size();
    sample.otherRestarts = total - given;
}

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = sequenceLength(bytes, i);
        if (length == 0) {
            out += Replacement;
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string labelValue(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendLabelValue(out, bytes);
    return out;
}

std::string escapeLabelValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string metricsText(const MetricsSample& sample) {
    std::string out;
    out.reserve(800 + sample.commands.size() * 64);
    char value[64];
    header(out, Restarts);
    if (std::any_of(sample.commands.begin(), sample.commands.end(), mayMeetAnother)) {
        for (const Series& s : restartSeries(sample)) {
            std::snprintf(value, sizeof value, "%lld", static_cast<long long>(s.restarts));
            sampleLine(out, Restarts.name, s.labels, value);
        }
    } else {
        // The usual case, every label distinct: straight into the text.
        for (const CommandSeries& c : sample.commands) appendSeries(out, c.command, c.source, c.restarts);
        if (sample.hasOther) appendSeries(out, OtherCommandsLabel, {}, sample.otherRestarts);
    }
    header(out, Snapshots);
    std::snprintf(value, sizeof value, "%lld", static_cast<long long>(sample.snapshots));
    sampleLine(out, Snapshots.name, {}, value);
    header(out, Processes);
    std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(sample.processes));
    sampleLine(out, Processes.name, {}, value);
    header(out, LastSnapshot);
    std::snprintf(value, sizeof value, "%.3f", sample.lastSnapshotSeconds);
    sampleLine(out, LastSnapshot.name, {}, value);
    return out;
}
