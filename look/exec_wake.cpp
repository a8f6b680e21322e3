#include "look/exec_wake.h"

#include <link.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double NoLook = std::numeric_limits<double>::infinity();

// The real path of an existing directory; empty when it is not one.
std::string realDirectory(const std::string& path) {
    if (path.empty()) return {};
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return {};
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return resolved;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int collectLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    const char* name = info->dlpi_name;
    if (name && *name) names->push_back(name);
    return 0;
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads every event waiting on fd and hands each to take.
template <typename Take>
void drainEvents(int fd, Take take) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + event->len;
            take(*event);
        }
    }
}

} // namespace

/* Pure parts */

std::vector<std::string> execDirectories(const std::string& path) {
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) candidates.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const char* usual : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin", "/sbin"})
        candidates.push_back(usual);
    std::vector<std::string> dirs;
    for (const std::string& candidate : candidates) {
        std::string dir = realDirectory(candidate);
        if (dir.empty() || std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
        dirs.push_back(dir);
        if (dirs.size() == MaxWakeDirs) break;
    }
    return dirs;
}

std::vector<std::string> libraryFiles(const std::vector<std::string>& loadedObjects) {
    std::vector<std::string> files;
    for (const std::string& object : loadedObjects) {
        if (baseName(object).rfind("libc.so", 0) != 0) continue;
        char resolved[PATH_MAX];
        if (!realpath(object.c_str(), resolved)) continue;
        if (std::find(files.begin(), files.end(), resolved) == files.end()) files.push_back(resolved);
    }
    return files;
}

std::vector<std::string> runningLibraryFiles() {
    std::vector<std::string> loaded;
    dl_iterate_phdr(collectLoaded, &loaded);
    return libraryFiles(loaded);
}

/* The watches */

ExecWake::~ExecWake() { closeAll(); }

void ExecWake::closeAll() {
    for (int fd : {filesFd_, dirsFd_})
        if (fd >= 0) close(fd);
    filesFd_ = dirsFd_ = -1;
    files_.clear();
    libDirWatches_.clear();
    dirWatches_.clear();
}

bool ExecWake::open(const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
    // A looker whose start failed after its watches were set opens them again.
    closeAll();
    if (!files.empty()) filesFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (filesFd_ >= 0) {
        for (const std::string& path : files) {
            FileWatch file{path, baseName(path), -1};
            file.wd = inotify_add_watch(filesFd_, path.c_str(), IN_OPEN);
            if (file.wd < 0) continue;
            files_.push_back(file);
            int wd = inotify_add_watch(filesFd_, parentOf(path).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            if (wd >= 0 && !contains(libDirWatches_, wd)) libDirWatches_.push_back(wd);
        }
        if (files_.empty()) {
            close(filesFd_);
            filesFd_ = -1;
        }
    }
    if (!dirs.empty()) dirsFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (dirsFd_ >= 0) {
        for (const std::string& dir : dirs) {
            int wd = inotify_add_watch(dirsFd_, dir.c_str(), IN_OPEN | IN_ONLYDIR);
            if (wd >= 0 && !contains(dirWatches_, wd)) dirWatches_.push_back(wd);
        }
        if (dirWatches_.empty()) {
            close(dirsFd_);
            dirsFd_ = -1;
        }
    }
    return filesFd_ >= 0 || dirsFd_ >= 0;
}

int ExecWake::fileWatches() const {
    return static_cast<int>(std::count_if(files_.begin(), files_.end(), [](const FileWatch& f) { return f.wd >= 0; }));
}

// Watches the inode now under the file's name; the watch of the inode it
// replaced goes (its opens are of a file no exec opens any more).
void ExecWake::arm(FileWatch& file) {
    int wd = inotify_add_watch(filesFd_, file.path.c_str(), IN_OPEN);
    if (wd < 0 || wd == file.wd) return;
    if (file.wd >= 0) inotify_rm_watch(filesFd_, file.wd);
    file.wd = wd;
    ++rearms_;
}

double ExecWake::readFiles(double now) {
    double lookAt = NoLook;
    if (filesFd_ < 0) return lookAt;
    std::vector<FileWatch*> rearm;
    auto want = [&](FileWatch& file) {
        if (std::find(rearm.begin(), rearm.end(), &file) == rearm.end()) rearm.push_back(&file);
    };
    drainEvents(filesFd_, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            lookAt = now;  // opens were lost: look anyway, and a replacement may be among them
            for (FileWatch& file : files_) want(file);
            return;
        }
        for (FileWatch& file : files_) {
            if (event.wd == file.wd) {
                // IN_IGNORED of a watch removed here names an old wd, never a current one.
                if (event.mask & IN_IGNORED) {
                    file.wd = -1;  // the inode went: the name may hold another by now
                    want(file);
                } else {
                    lookAt = now;
                }
            } else if (contains(libDirWatches_, event.wd) && event.len > 0 && file.name == event.name) {
                want(file);
            }
        }
    });
    for (FileWatch* file : rearm) arm(*file);
    return lookAt;
}

double ExecWake::readDirs(double now) {
    double lookAt = NoLook;
    if (dirsFd_ < 0) return lookAt;
    drainEvents(dirsFd_, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            lookAt = std::min(lookAt, now);
        } else if (event.mask & IN_IGNORED) {
            dirWatches_.erase(std::remove(dirWatches_.begin(), dirWatches_.end(), event.wd), dirWatches_.end());
        } else if (contains(dirWatches_, event.wd)) {
            lookAt = std::min(lookAt, now + ExecOpenDelaySeconds);
        }
    });
    return lookAt;
}
