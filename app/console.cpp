#include "app/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "proc/proc_file.h"
#include "run/watch_run.h"

namespace {

// A pipe or a terminal opened again through /proc gets a file description
// of its own, so it can be non-blocking without making the one shared with
// the shell (or whoever else writes there) non-blocking too.
int nonBlockingTwin(int fd) { return reopenOwnFd(fd, O_WRONLY | O_NONBLOCK | O_NOCTTY); }

}  // namespace

Console::Console(int fd) : fd_(fd), writeFd_(fd), socket_(false), toggle_(false) {
    struct stat info{};
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return;
    if (S_ISSOCK(info.st_mode)) {
        socket_ = true;  // a journal's stream: O_NONBLOCK per call through send
        return;
    }
    int twin = (fcntl(fd, F_GETFL) & O_NONBLOCK) ? -1 : nonBlockingTwin(fd);
    if (twin >= 0) writeFd_ = twin;
    else toggle_ = !(fcntl(fd, F_GETFL) & O_NONBLOCK);
}

Console::~Console() {
    if (writeFd_ != fd_) close(writeFd_);
}

std::size_t Console::writeSome(std::string_view text) {
    std::size_t done = 0;
    int flags = toggle_ ? fcntl(writeFd_, F_GETFL) : 0;
    if (toggle_) fcntl(writeFd_, F_SETFL, flags | O_NONBLOCK);
    while (done < text.size()) {
        ssize_t n = socket_ ? send(writeFd_, text.data() + done, text.size() - done,
                                   MSG_DONTWAIT | MSG_NOSIGNAL)
                            : write(writeFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOTSOCK && socket_) {
            socket_ = false;
            continue;
        }
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (toggle_) fcntl(writeFd_, F_SETFL, flags);
    return done;
}

bool Console::flushQueue() {
    if (queue_.empty()) return true;
    std::size_t n = writeSome(queue_);
    queue_.erase(0, n);
    return queue_.empty();
}

void Console::print(std::string_view text) {
    if (text.empty()) return;
    // A broken output (a closed pipe, EIO) takes nothing either: its lines
    // are dropped like those of a full one, and the watch goes on.
    if (flushQueue()) {
        std::size_t n = writeSome(text);
        text.remove_prefix(n);
        if (text.empty()) return;
        if (n > 0) {
            // The rest of a line begun must follow, or the output tears.
            queue_.append(text);
            return;
        }
    }
    if (queue_.size() + text.size() > ConsoleQueueBytes) {
        ++dropped_;
        return;
    }
    queue_.append(text);
}

void Console::print(const ConsoleLine& line) {
    if (quiet && line.kind == ConsoleKind::Snapshot) return;
    print(std::string_view(line.text));
}

bool Console::finish(double seconds) {
    double end = monotonicSeconds() + seconds;
    while (!flushQueue()) {
        double left = end - monotonicSeconds();
        if (left <= 0) break;
        pollfd wait{writeFd_, POLLOUT, 0};
        int ready = poll(&wait, 1, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    if (queue_.empty()) return true;
    std::size_t lines = 0;
    for (char c : queue_) lines += c == '\n';
    dropped_ += lines > 0 ? lines : 1;
    queue_.clear();
    return false;
}

ConsoleSink Console::sink() {
    return [this](const ConsoleLine& line) { print(line); };
}

void neverBlockOn(int fd) {
    struct stat info{};
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode)) return;
    if (fcntl(fd, F_GETFL) & O_NONBLOCK) return;
    int twin = nonBlockingTwin(fd);
    if (twin < 0) return;
    dup2(twin, fd);  // without O_CLOEXEC: children still inherit it
    close(twin);
}

bool namesStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat named{}, out{};
    return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

Console& standardConsole() {
    static Console* console = new Console(STDOUT_FILENO);  // lives with the process
    return *console;
}

void endConsole(Console& console, int errorFd) {
    console.finish(ConsoleFinishSeconds);
    if (console.droppedLines() == 0) return;
    Console errors(errorFd);
    errors.print("flapscan: " + std::to_string(console.droppedLines()) +
                 " console lines dropped: standard output did not take them\n");
    errors.finish(0);
}
