#include "telemetry/metrics_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "proc/proc_file.h"
#include "telemetry/write_policy.h"

namespace {

// Writes text from the start of the file and cuts what is left of a longer one.
bool writeWhole(int fd, std::string_view text) {
    off_t at = 0;
    while (!text.empty()) {
        ssize_t n = pwrite(fd, text.data(), text.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return ftruncate(fd, at) == 0;
}

// True when no one else has the file open: only then is a write lease
// granted (given back at once). A reader still holding the copy it opened
// before the last swap therefore keeps it unchanged.
bool unshared(int fd) {
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

// True when name (not followed) is the file open as fd.
bool sameFile(const std::string& name, int fd) {
    struct stat atName{}, open{};
    return fd >= 0 && fstatat(AT_FDCWD, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &open) == 0 && atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

constexpr const char* NotRegular = "not a regular file";

// Why path must not be replaced, or empty. A directory, device, FIFO or socket
// at path is never renamed over; think of /dev/null replaced by a file when
// run as root, or /dev/stdout's link by a regular file.
std::string refusal(const std::string& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
    } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        return NotRegular;
    }
    if (underDeviceTree(path)) return "under /dev or /proc, which is never replaced";
    return outputPathProblem(path, OutputUse::Replace);
}

std::string failure(const std::string& path, const std::string& reason) {
    return "cannot write metrics file " + path + ": " + reason;
}

// A new file with text in it, closed on failure and removed.
NewFile writtenNewFile(const std::string& path, std::string_view text) {
    NewFile made = createBeside(path, MetricsFileMode);
    if (made.fd < 0) return made;
    // Allocated up front, the blocks are not delayed ones, which ext4 would
    // write out at once when the file is renamed over the old one.
    if (!text.empty()) fallocate(made.fd, 0, 0, static_cast<off_t>(text.size()));
    if (writeWhole(made.fd, text)) return made;
    int saved = errno;
    closeFd(made.fd);
    unlink(made.path.c_str());
    errno = saved;
    return {};
}

// A spare a run ended by SIGKILL or a crash left behind: ".NAME." and the
// twelve hex digits of createBeside, a regular file of this user with no
// other link. Another run on the same path loses nothing by it: a spare no
// longer at its name is simply not reused.
bool leftSpare(const std::string& dir, const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + 12 || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])) || std::isupper(static_cast<unsigned char>(entry[i])))
            return false;
    struct stat info{};
    return fstatat(AT_FDCWD, (dir + "/" + entry).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// Removes the spares earlier runs left beside path, so that runs ended
// without their clean-up do not pile files up there.
void removeLeftSpares(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string dir = directoryOf(path), prefix = "." + name + ".";
    DIR* listing = opendir(dir.c_str());
    if (!listing) return;
    std::vector<std::string> left;
    while (dirent* entry = readdir(listing))
        if (leftSpare(dir, entry->d_name, prefix)) left.push_back(entry->d_name);
    closedir(listing);
    for (const std::string& entry : left) unlink((dir + "/" + entry).c_str());
}

}  // namespace

MetricsFileWriter::MetricsFileWriter(std::string path) : path_(std::move(path)) {}

MetricsFileWriter::~MetricsFileWriter() {
    dropSpare();
    closeFd(liveFd_);
    closeFd(dirFd_);
}

std::string MetricsFileWriter::sparePath() const {
    if (spare_.path.empty()) return {};
    return directoryOf(path_) + spare_.path.substr(spare_.path.rfind('/'));
}

// Walks path again, as the policy did just before: the same directory is
// kept, another one (moved, replaced) is held instead, with no spare.
bool MetricsFileWriter::holdDirectory() {
    OutputPlace place = placeOutput(path_, OutputUse::Replace, false);
    if (place.dirFd < 0) {
        errno = place.error ? place.error : ENOENT;
        return false;
    }
    struct stat now{}, held{};
    if (dirFd_ >= 0 && fstat(place.dirFd, &now) == 0 && fstat(dirFd_, &held) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
        return true;
    dropSpare();
    closeFd(liveFd_);
    closeFd(dirFd_);
    dirFd_ = std::exchange(place.dirFd, -1);
    std::string through = ownFdPath(dirFd_);
    // Without /proc the names are taken as given.
    at_ = access(through.c_str(), X_OK) == 0 ? through + "/" + place.name : path_;
    return true;
}

void MetricsFileWriter::dropSpare() {
    if (spare_.fd >= 0 && sameFile(spare_.path, spare_.fd)) unlink(spare_.path.c_str());
    closeFd(spare_.fd);
    spare_.path.clear();
}

// The cheap way: the spare, open nowhere else and still under its own
// name, is rewritten in place and swapped with path, which still holds the
// file written last time.
bool MetricsFileWriter::rewriteSpare(std::string_view text) {
    if (spare_.fd < 0 || !sameFile(at_, liveFd_) || !sameFile(spare_.path, spare_.fd) ||
        !unshared(spare_.fd))
        return false;
    if (!writeWhole(spare_.fd, text) || fchmod(spare_.fd, MetricsFileMode) != 0) return false;
    if (renameat2(AT_FDCWD, spare_.path.c_str(), AT_FDCWD, at_.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    std::swap(liveFd_, spare_.fd);
    return true;
}

// The first time, or when the spare cannot be used: a new file. It is
// swapped with path when path holds the file written last time, which then
// becomes the spare; otherwise it is renamed over whatever path holds.
bool MetricsFileWriter::writeNewFile(std::string_view text) {
    NewFile made = writtenNewFile(at_, text);
    if (made.fd < 0) return false;
    if (sameFile(at_, liveFd_) &&
        renameat2(AT_FDCWD, made.path.c_str(), AT_FDCWD, at_.c_str(), RENAME_EXCHANGE) == 0) {
        dropSpare();
        spare_ = NewFile{liveFd_, made.path};
        liveFd_ = made.fd;
        return true;
    }
    if (rename(made.path.c_str(), at_.c_str()) != 0) {
        int saved = errno;
        closeFd(made.fd);
        unlink(made.path.c_str());
        errno = saved;
        return false;
    }
    dropSpare();
    closeFd(liveFd_);
    liveFd_ = made.fd;
    return true;
}

bool MetricsFileWriter::write(std::string_view text, std::string& error) {
    std::string refused = refusal(path_);
    if (!refused.empty()) {
        error = failure(path_, refused);
        return false;
    }
    if (!holdDirectory()) {
        error = failure(path_, std::strerror(errno));
        return false;
    }
    if (!cleaned_) {
        removeLeftSpares(at_);
        cleaned_ = true;
    }
    if (rewriteSpare(text) || writeNewFile(text)) return true;
    error = failure(path_, std::strerror(errno));
    return false;
}

bool replaceFile(const std::string& path, std::string_view text, std::string& error) {
    std::string refused = refusal(path);
    if (!refused.empty()) {
        error = failure(path, refused);
        return false;
    }
    NewFile made = writtenNewFile(path, text);
    bool ok = made.fd >= 0 && rename(made.path.c_str(), path.c_str()) == 0;
    int saved = errno;
    if (made.fd >= 0) {
        close(made.fd);
        if (!ok) unlink(made.path.c_str());
    }
    if (!ok) error = failure(path, std::strerror(saved));
    return ok;
}

PathProblem metricsPathProblem(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {PathProblem::Directory, {}, 0, {}};
    std::string refused = refusal(path);
    if (refused == NotRegular) return {PathProblem::NotRegular, {}, 0, {}};
    if (!refused.empty()) return {PathProblem::Refused, {}, 0, refused};
    NewFile probe = createBeside(path, MetricsFileMode);
    if (probe.fd < 0) return {PathProblem::NoNewFile, directoryOf(path), errno, {}};
    close(probe.fd);
    unlink(probe.path.c_str());
    return {};
}
