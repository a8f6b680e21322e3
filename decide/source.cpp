#include "decide/source.h"

#include <algorithm>
#include <optional>

#include "proc/cgroup_text.h"
#include "base/utf8_text.h"

namespace {

constexpr std::string_view ContainerRuntimes[] = {"docker", "cri-containerd", "crio", "libpod"};
constexpr std::size_t ShortIdDigits = 8;
constexpr std::size_t MinContainerIdDigits = 12;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "docker-<id>.scope" and the like: "docker 3f2a1b9c".
std::string containerScope(std::string_view part) {
    if (!endsWith(part, ".scope")) return {};
    std::string_view stem = part.substr(0, part.size() - 6);
    for (std::string_view runtime : ContainerRuntimes) {
        if (stem.size() <= runtime.size() + 1 || stem.substr(0, runtime.size()) != runtime ||
            stem[runtime.size()] != '-')
            continue;
        std::string_view id = stem.substr(runtime.size() + 1);
        if (id.size() >= MinContainerIdDigits && isHex(id))
            return std::string(runtime) + " " + std::string(id.substr(0, ShortIdDigits));
    }
    return {};
}

bool isUnit(std::string_view part) {
    return (endsWith(part, ".service") && part.size() > 8) ||
           (endsWith(part, ".scope") && part.size() > 6);
}

// The non-empty parts of a '/'-separated path, in order.
std::vector<std::string_view> pathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

struct CgroupLine {
    std::string_view controllers;
    std::string_view path;
    bool unified = false;
};

// "ID:controllers:path"; the path keeps any further ':'.
std::optional<CgroupLine> parseCgroupLine(std::string_view line) {
    std::size_t first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view id = line.substr(0, first);
    CgroupLine parsed{line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    if (!isDigits(id) || parsed.path.empty() || parsed.path[0] != '/') return std::nullopt;
    parsed.unified = id == "0" && parsed.controllers.empty();
    return parsed;
}

bool namesSystemd(std::string_view controllers) {
    std::size_t i = 0;
    while (i <= controllers.size()) {
        std::size_t end = controllers.find(',', i);
        if (end == std::string_view::npos) end = controllers.size();
        if (controllers.substr(i, end - i) == "name=systemd") return true;
        i = end + 1;
    }
    return false;
}

bool isRoot(std::string_view path) { return pathParts(path).empty(); }

} // namespace

/* Parsing */

std::string_view cgroupPath(std::string_view text) {
    std::string_view systemd, other;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        if (end == std::string_view::npos) end = text.size();
        std::optional<CgroupLine> line = parseCgroupLine(text.substr(i, end - i));
        i = end + 1;
        if (!line || isRoot(line->path)) continue;
        if (line->unified) return line->path;
        if (namesSystemd(line->controllers)) {
            if (systemd.empty()) systemd = line->path;
        } else if (other.empty()) {
            other = line->path;
        }
    }
    return systemd.empty() ? other : systemd;
}

std::string cgroupPlace(std::string_view path) {
    std::vector<std::string_view> parts = pathParts(path);
    for (std::size_t k = parts.size(); k-- > 0;) {
        std::string container = containerScope(parts[k]);
        if (!container.empty()) return container;
        // cgroupfs driver: /docker/<64 hex digits>
        if (k > 0 && parts[k - 1] == "docker" && parts[k].size() >= MinContainerIdDigits &&
            isHex(parts[k]))
            return "docker " + std::string(parts[k].substr(0, ShortIdDigits));
        if (isUnit(parts[k])) return std::string(parts[k]);
    }
    return parts.empty() ? std::string() : std::string(parts.back());
}

std::string cgroupSource(std::string_view cgroupText) { return cgroupPlace(cgroupPath(cgroupText)); }

/* Composition */

bool isKernelThread(std::uint32_t flags, std::int32_t ppid, std::string_view parentCommand) {
    // kthreadd is pid 2 outside a pid namespace; a process naming itself so
    // elsewhere does not make its children kernel threads.
    return (flags & TaskKernelThread) != 0 || (ppid == 2 && parentCommand == "kthreadd");
}

std::string composeSource(const SourceParts& parts) {
    if (parts.kernelThread) return "kernel thread";
    bool showParent =
        !parts.parentCommand.empty() && parts.ppid > InitPid && parts.parentCommand != "systemd";
    std::string parent = showParent ? "< " + parts.parentCommand : std::string();
    // The place gives way to the parent, which is short (a command name):
    // both are kept, the place cut on a character boundary.
    std::size_t room = MaxSourceBytes;
    if (!parent.empty()) room -= std::min(room, parent.size() + (parts.place.empty() ? 0 : 1));
    std::string text(utf8Prefix(parts.place, room));
    if (!parent.empty()) {
        if (!text.empty()) text += ' ';
        text += parent;
    }
    return std::string(utf8Prefix(text, MaxSourceBytes));
}

/* The book */

void SourceBook::record(const std::string& command, std::string source, bool complete) {
    if (source.empty()) return;
    auto it = entries_.find(command);
    if (it == entries_.end()) {
        entries_.emplace(command, Entry{std::move(source), complete, false});
        return;
    }
    Entry& entry = it->second;
    if (!complete) {
        if (!entry.complete) entry.last = std::move(source);
        return;
    }
    if (entry.complete && entry.last != source) entry.several = true;
    entry.last = std::move(source);
    entry.complete = true;
}

void SourceBook::forget(std::string_view command) {
    auto it = entries_.find(command);
    if (it != entries_.end()) entries_.erase(it);
}

std::string SourceBook::sourceOf(std::string_view command) const {
    auto it = entries_.find(command);
    if (it == entries_.end()) return {};
    return it->second.several ? it->second.last + std::string(SeveralSourcesMark) : it->second.last;
}
