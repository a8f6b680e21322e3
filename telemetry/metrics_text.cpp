#include "telemetry/metrics_text.h"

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

std::string labelsOf(std::string_view command, std::string_view source) {
    std::string labels = "{command=\"" + escapeLabelValue(validUtf8(command)) + "\"";
    if (!source.empty()) labels += ",source=\"" + escapeLabelValue(validUtf8(source)) + "\"";
    return labels + "}";
}

// In first-seen order; names equal once made valid are summed.
std::vector<Series> restartSeries(const MetricsSample& sample) {
    std::vector<Series> series;
    std::map<std::string, std::size_t> byLabels;
    auto add = [&](std::string labels, std::int64_t restarts) {
        auto [it, fresh] = byLabels.try_emplace(labels, series.size());
        if (fresh) series.push_back({std::move(labels), restarts});
        else series[it->second].restarts += restarts;
    };
    for (const CommandSeries& c : sample.commands) add(labelsOf(c.command, c.source), c.restarts);
    if (sample.hasOther) add(labelsOf(OtherCommandsLabel, {}), sample.otherRestarts);
    return series;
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
    if (!given_.emplace(command).second) return;
    order_.push_back({std::string(command), std::string(source), 0});
}

void CommandSeriesBook::fill(const std::map<std::string, std::int32_t>& counts, MetricsSample& sample) {
    for (const auto& [command, count] : counts) admit(command, {});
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
    out.reserve(128 + sample.commands.size() * 64);
    char value[64];
    header(out, Restarts);
    for (const Series& s : restartSeries(sample)) {
        std::snprintf(value, sizeof value, "%lld", static_cast<long long>(s.restarts));
        sampleLine(out, Restarts.name, s.labels, value);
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
