#include "watch/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr int StartTimeToken = 20; // field 22 counts pid and command too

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

// Reads the first MaxStatBytes of dirFd/name/stat into buf; 0 when the file
// is gone or empty.
std::size_t readStatText(int dirFd, const char* name, char* buf) {
    char path[NAME_MAX + 8];
    std::size_t len = std::strlen(name);
    std::memcpy(path, name, len);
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
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields fields;
    fields.command = text.substr(open + 1, close - open - 1);

    std::string_view rest = text.substr(close + 1);
    std::size_t i = 0;
    for (int token = 1;; ++token) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i == rest.size()) return std::nullopt;
        if (token == StartTimeToken) break;
        while (i < rest.size() && rest[i] != ' ') ++i;
    }
    fields.startTime = leadingDecimal(rest.substr(i));
    return fields;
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

bool readSnapshot(Snapshot& out, const std::string& root) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return false;
    out.clear();
    int dirFd = dirfd(dir);
    char text[MaxStatBytes];
    // The bound is checked before each read, so the rest of the listing is
    // never touched once the snapshot is full.
    while (out.size() < MaxSnapshotEntries) {
        const dirent* entry = readdir(dir);
        if (!entry) break;
        std::int32_t pid;
        if (!parsePidName(entry->d_name, &pid)) continue;
        std::size_t len = readStatText(dirFd, entry->d_name, text);
        if (len == 0) continue;
        std::optional<StatFields> fields = parseStatLine(std::string_view(text, len));
        if (!fields) continue;
        out.push_back(ProcEntry{std::string(fields->command), pid, fields->startTime});
    }
    closedir(dir);
    return true;
}
