/*
 * Builds the process list from the numeric directories under a root laid out like /proc.
 * readSnapshot drives the rest: parsePidName picks the process directories, readStatText fetches
 * the stat text into one stack buffer, parseStatLine cuts it into fields, and entryOf makes an
 * entry that owns its command name, so the buffer can be reused for the next process. A process
 * that cannot be read or parsed is left out without failing the snapshot. Entries keep the order
 * readdir gives.
 */
#include "watch/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Tokens after the ')': field N of the stat file is token N - 2.
constexpr int StateToken = 1;
constexpr int PpidToken = 2;
constexpr int PgidToken = 3;
constexpr int SessionToken = 4;
constexpr int ForegroundToken = 6;
constexpr int FlagsToken = 7;
constexpr int StartTimeToken = 20;
constexpr int ExitSignalToken = 36;
constexpr int ExitCodeToken = 50;

// Leading decimal digits of text; saturates rather than wrapping.
std::uint64_t leadingDecimal(std::string_view text) {
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Checks before multiplying, because the product itself could wrap. With value
        // 1844674407370955161, digit 5 still fits and gives exactly Max, while digit 6 lowers the
        // limit to ...160 and returns Max.
        if (value > (Max - digit) / 10) return Max;
        value = value * 10 + digit;
    }
    return value;
}

// Leading optionally signed decimal of text as an int32; 0 when it does not fit.
std::int32_t leadingSigned(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::uint64_t magnitude = leadingDecimal(negative ? text.substr(1) : text);
    // The limit is the same for both signs, so "-2147483648" gives 0 although an int32 could hold
    // it.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    std::int32_t value = static_cast<std::int32_t>(magnitude);
    return negative ? -value : value;
}

// Reads the first MaxStatBytes of dirFd/name/stat into buf; 0 when the file
// is gone or empty.
std::size_t readStatText(int dirFd, const char* name, char* buf) {
    char path[NAME_MAX + 8];
    std::size_t len = std::strlen(name);
    std::memcpy(path, name, len);
    // Six bytes, so the terminating NUL is copied too; with the longest name the path needs
    // NAME_MAX + 6.
    std::memcpy(path + len, "/stat", 6);
    int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got;
    do {
        got = read(fd, buf, MaxStatBytes);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

} // namespace

std::optional<StatFields> parseStatLine(std::string_view text) {
    std::size_t open = text.find('(');
    // A command may itself hold spaces and parentheses, so only the last ')' ends it: "7 (a) b) S
    // 1" gives the command "a) b".
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields fields;
    fields.command = text.substr(open + 1, close - open - 1);

    std::string_view rest = text.substr(close + 1);
    std::size_t i = 0;
    for (int token = 1;; ++token) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i == rest.size()) {
            // token is the number of the one found missing: a line with 19 tokens stops here at 20
            // and is rejected, one with 20 stops at 21 and is kept.
            if (token <= StartTimeToken) return std::nullopt;
            break;  // the exit signal is optional: older kernels stop earlier
        }
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ' ') ++end;
        std::string_view value = rest.substr(i, end - i);
        switch (token) {
        // value has at least one byte, as the end of the text was ruled out above.
        case StateToken: fields.state = value[0]; break;
        case PpidToken: fields.ppid = leadingSigned(value); break;
        case PgidToken: fields.pgid = leadingSigned(value); break;
        case SessionToken: fields.session = leadingSigned(value); break;
        case ForegroundToken: fields.foregroundGroup = leadingSigned(value); break;
        case FlagsToken: fields.flags = static_cast<std::uint32_t>(leadingDecimal(value)); break;
        case StartTimeToken: fields.startTime = leadingDecimal(value); break;
        case ExitSignalToken: fields.exitSignal = leadingSigned(value); break;
        case ExitCodeToken: fields.exitCode = leadingSigned(value); break;
        default: break;
        }
        // Only a zombie's wait status is worth the longer walk.
        if (token == ExitCodeToken || (token == ExitSignalToken && fields.state != 'Z')) break;
        i = end;
    }
    return fields;
}

ProcEntry entryOf(const StatFields& fields, std::int32_t pid) {
    ProcEntry entry{std::string(fields.command), pid, fields.startTime, fields.ppid, fields.session, fields.flags};
    entry.pgid = fields.pgid;
    entry.foregroundGroup = fields.foregroundGroup;
    entry.state = fields.state;
    entry.exitCode = fields.exitCode;
    return entry;
}

bool parsePidName(std::string_view name, std::int32_t* pid) {
    if (name.empty()) return false;
    std::int64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        // value is at most INT32_MAX before this step, so ten times it plus a digit fits easily in
        // 64 bits.
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    *pid = static_cast<std::int32_t>(value);
    return true;
}

bool readSnapshot(Snapshot& out, const std::string& root) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return false;
    // Cleared only once the directory is open: on failure the caller keeps its former list, which
    // WatchRun::tick relies on.
    out.clear();
    // This descriptor belongs to dir and closedir ends it, so it must not be closed separately.
    int dirFd = dirfd(dir);
    char text[MaxStatBytes];
    while (const dirent* entry = readdir(dir)) {
        std::int32_t pid;
        if (!parsePidName(entry->d_name, &pid)) continue;
        std::size_t len = readStatText(dirFd, entry->d_name, text);
        // A process can exit between the directory listing and this read; it is then simply
        // absent.
        if (len == 0) continue;
        std::optional<StatFields> fields = parseStatLine(std::string_view(text, len));
        if (!fields) continue;
        out.push_back(entryOf(*fields, pid));
    }
    closedir(dir);
    return true;
}
