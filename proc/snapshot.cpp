#include "proc/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "proc/proc_file.h"

namespace {

// Tokens after the ')': field N of the stat file is token N - 2.
constexpr int StateToken = 1;
constexpr int PpidToken = 2;
constexpr int PgidToken = 3;
constexpr int SessionToken = 4;
constexpr int ForegroundToken = 6;
constexpr int FlagsToken = 7;
constexpr int StartTimeToken = 20;
constexpr int WaitChannelToken = 33;
constexpr int ExitSignalToken = 36;
constexpr int ExitCodeToken = 50;
// The largest wait status wait(2) can give.
constexpr std::uint64_t MaxWaitStatus = 0xffff;

// Leading decimal digits of text; saturates rather than wrapping.
std::uint64_t leadingDecimal(std::string_view text) {
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (Max - digit) / 10) return Max;
        value = value * 10 + digit;
    }
    return value;
}

// Leading optionally signed decimal of text as an int32; 0 when it does not fit.
std::int32_t leadingSigned(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::uint64_t magnitude = leadingDecimal(negative ? text.substr(1) : text);
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    std::int32_t value = static_cast<std::int32_t>(magnitude);
    return negative ? -value : value;
}

// The whole token as a decimal (a line's last one ends in its newline);
// false for anything else.
bool wholeDecimal(std::string_view text, std::uint64_t& value) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Running out of descriptors or memory makes the reader blind, not the
// process gone: such a failure fails the whole table.
bool starved(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

bool failRead(std::string* error, const std::string& root, int err) {
    if (error) *error = "cannot read the process table " + root + ": " + std::strerror(err);
    return false;
}

int openStat(int dirFd, const char* name) { return openPidFile(dirFd, std::string_view(name), "stat"); }

// The first MaxStatBytes of an open stat file; 0 when the read fails (the
// process has gone) or the file is empty.
std::size_t readStatText(int fd, char* buf) { return readBounded(fd, buf, MaxStatBytes); }

// Appends the entry of one stat text; false when it does not parse.
bool appendEntry(Snapshot& out, std::int32_t pid, const char* text, std::size_t len) {
    if (len == 0) return false;
    std::optional<StatFields> fields = parseStatLine(std::string_view(text, len));
    if (!fields) return false;
    out.push_back(entryOf(*fields, pid));
    return true;
}

// Descriptors left below the soft limit for the rest of the program.
constexpr long SpareDescriptors = 64;

} // namespace

std::optional<StatFields> parseStatLine(std::string_view text) {
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields fields;
    fields.command = text.substr(open + 1, close - open - 1);

    std::string_view rest = text.substr(close + 1);
    std::size_t i = 0;
    bool zombie = false;
    std::uint64_t waitChannel = 0, waitStatus = 0;
    bool waitChannelRead = false;
    for (int token = 1;; ++token) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i == rest.size()) {
            if (token <= StartTimeToken) return std::nullopt;
            break;  // the exit signal is optional: older kernels stop earlier
        }
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ' ') ++end;
        std::string_view value = rest.substr(i, end - i);
        switch (token) {
        case StateToken:
            fields.state = value[0];
            zombie = value == "Z";
            break;
        case PpidToken: fields.ppid = leadingSigned(value); break;
        case PgidToken: fields.pgid = leadingSigned(value); break;
        case SessionToken: fields.session = leadingSigned(value); break;
        case ForegroundToken: fields.foregroundGroup = leadingSigned(value); break;
        case FlagsToken: fields.flags = static_cast<std::uint32_t>(leadingDecimal(value)); break;
        case StartTimeToken: fields.startTime = leadingDecimal(value); break;
        case ExitSignalToken: fields.exitSignal = leadingSigned(value); break;
        case WaitChannelToken:
            if (zombie) waitChannelRead = wholeDecimal(value, waitChannel);
            break;
        case ExitCodeToken:
            if (waitChannelRead && wholeDecimal(value, waitStatus) && waitStatus <= MaxWaitStatus &&
                (waitStatus != 0 || waitChannel != 0)) {
                fields.waitStatusShown = true;
                fields.waitStatus = static_cast<std::int32_t>(waitStatus);
            }
            break;
        default: break;
        }
        // Only a zombie's wait status is worth the longer walk.
        if (token == ExitCodeToken || (token == ExitSignalToken && !zombie)) break;
        i = end;
    }
    return fields;
}

ProcEntry entryOf(const StatFields& fields, std::int32_t pid) {
    ProcEntry entry{std::string(fields.command), pid, fields.startTime, fields.ppid, fields.session, fields.flags};
    entry.pgid = fields.pgid;
    entry.foregroundGroup = fields.foregroundGroup;
    entry.state = fields.state;
    entry.waitStatus = fields.waitStatus;
    return entry;
}

bool parsePidName(std::string_view name, std::int32_t* pid) {
    if (name.empty()) return false;
    std::int64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    *pid = static_cast<std::int32_t>(value);
    return true;
}

std::optional<StatFields> readStat(int rootFd, std::int32_t pid, StatBuffer& text) {
    std::size_t len = readPidFile(rootFd, pid, "stat", text.data(), text.size());
    if (len == 0) return std::nullopt;
    return parseStatLine(std::string_view(text.data(), len));
}

std::optional<StatFields> readStatAt(const std::string& root, std::int32_t pid, StatBuffer& text) {
    std::size_t len = readPidFileAt(root, pid, "stat", text.data(), text.size());
    if (len == 0) return std::nullopt;
    return parseStatLine(std::string_view(text.data(), len));
}

/* SnapshotReader */

SnapshotReader::SnapshotReader(long maxKept) : maxKept_(maxKept) {}

SnapshotReader::~SnapshotReader() { closeKept(); }

std::size_t SnapshotReader::keptFiles() const { return kept_.size(); }

void SnapshotReader::closeKept() {
    for (const auto& [pid, file] : kept_) close(file.fd);
    kept_.clear();
    seenOnce_.clear();
}

// Kept descriptors go at FD_SETSIZE and above, so the room is what the soft
// limit leaves there, less a spare for the program's later needs.
void SnapshotReader::settleBudget() {
    if (budgetSettled_) return;
    budgetSettled_ = true;
    budget_ = 0;
    // Raised even when nothing is kept: a low soft limit would otherwise make
    // the table unreadable while the hard one leaves room.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = limit.rlim_max;
    }
    constexpr rlim_t Ceiling = rlim_t{1} << 24;
    const long soft = static_cast<long>(std::min(limit.rlim_cur, Ceiling));
    const long room = std::max(soft - static_cast<long>(FD_SETSIZE) - SpareDescriptors, 0L);
    budget_ = maxKept_ < 0 ? room : std::min(maxKept_, room);
}

// A file is kept from a process's second read on: most processes that are
// new at a read are gone by the next, and keeping them would cost more
// calls than it saves and hold places that longer ones could use.
bool SnapshotReader::keepNow(std::int32_t pid, std::uint64_t startTime) {
    if (static_cast<long>(kept_.size()) >= budget_) return false;
    auto seen = seenOnce_.find(pid);
    if (seen != seenOnce_.end() && seen->second == startTime) return true;
    seenNow_[pid] = startTime;
    return false;
}

bool SnapshotReader::read(Snapshot& out, const std::string& root, std::string* error) {
    if (root != root_) {
        closeKept();
        root_ = root;
    }
    settleBudget();
    DIR* dir = opendir(root.c_str());
    if (!dir) return failRead(error, root, errno);
    ++round_;
    next_.clear();
    next_.reserve(out.size());
    int dirFd = dirfd(dir);
    char text[MaxStatBytes];
    while (const dirent* entry = readdir(dir)) {
        std::int32_t pid;
        if (!parsePidName(entry->d_name, &pid)) continue;
        if (auto found = kept_.find(pid); found != kept_.end()) {
            Kept& file = found->second;
            const std::size_t len = readStatText(file.fd, text);
            const std::size_t before = next_.size();
            if (appendEntry(next_, pid, text, len)) {
                if (next_.back().startTime == file.startTime) {
                    file.round = round_;
                    continue;
                }
                next_.resize(before);  // a new process: read it through a new open
            }
            close(file.fd);
            kept_.erase(found);
        }
        int fd = openStat(dirFd, entry->d_name);
        if (fd < 0 && starved(errno) && !kept_.empty()) {
            // Someone else needs the descriptors: give back what is kept and
            // read without keeping from now on.
            closeKept();
            budget_ = 0;
            fd = openStat(dirFd, entry->d_name);
        }
        if (fd < 0) {
            if (!starved(errno)) continue;
            int err = errno;
            closedir(dir);
            return failRead(error, root, err);
        }
        const std::size_t len = readStatText(fd, text);
        if (!appendEntry(next_, pid, text, len) || !keepNow(pid, next_.back().startTime)) {
            close(fd);
            continue;
        }
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(FD_SETSIZE));
        close(fd);
        if (high < 0) {
            budget_ = static_cast<long>(kept_.size());  // no room left up there
            continue;
        }
        kept_[pid] = Kept{high, next_.back().startTime, round_};
    }
    closedir(dir);
    seenOnce_.swap(seenNow_);
    seenNow_.clear();
    std::erase_if(kept_, [this](const auto& entry) {
        if (entry.second.round == round_) return false;
        close(entry.second.fd);  // not listed: the process has gone
        return true;
    });
    out.swap(next_);
    return true;
}

/* The last pid */

std::optional<std::int32_t> parseLastPid(std::string_view loadavg) {
    std::size_t i = 0;
    for (int field = 1; field <= 5; ++field) {
        while (i < loadavg.size() && loadavg[i] == ' ') ++i;
        std::size_t end = i;
        while (end < loadavg.size() && loadavg[end] != ' ' && loadavg[end] != '\n') ++end;
        if (end == i) return std::nullopt;
        if (field == 5) {
            std::int32_t pid;
            if (!parsePidName(loadavg.substr(i, end - i), &pid)) return std::nullopt;
            return pid;
        }
        i = end;
    }
    return std::nullopt;
}

/* Zombies */

// A zombie still waiting for its parent tells its status to a reader the
// kernel permits; the start time makes sure it is the same process.
std::optional<std::uint32_t> readZombieStatus(int rootFd, std::int32_t pid, std::uint64_t startTicks) {
    StatBuffer text;
    std::optional<StatFields> fields = readStat(rootFd, pid, text);
    if (!fields || fields->startTime != startTicks || !fields->waitStatusShown) return std::nullopt;
    return static_cast<std::uint32_t>(fields->waitStatus);
}
