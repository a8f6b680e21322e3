#include "tests/support/pid_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

namespace {

// A copy of the caller whose parent is the caller's parent, so the test
// stays the parent (waitpid, the exit status) of what an intermediate
// process placed in another namespace.
pid_t forkAsSibling() {
    return static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

bool writeText(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// As a user without privileges: a user namespace where the caller is
// itself, owning the pid and mount namespaces that follow.
bool mapOwnUser(uid_t uid, gid_t gid) {
    if (unshare(CLONE_NEWUSER) != 0) return false;
    return writeText("/proc/self/setgroups", "deny") &&
           writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// In a process of the pid namespace, in a mount namespace of its own:
// /proc as that pid namespace shows it. Private first, or the new /proc
// would show up on the host.
bool mountProc() {
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

bool mountOwnProc() { return unshare(CLONE_NEWNS) == 0 && mountProc(); }

// The namespace's pid 1: its own /proc, then only reaping (an ignored
// SIGCHLD reaps at once) until it is killed.
[[noreturn]] void runInit(int ready) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "fs-test-init");
    int err = mountProc() ? 0 : errno;
    if (write(ready, &err, sizeof err) != sizeof err || err != 0) _exit(1);
    close(ready);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // Held descriptors of the test's other pipes would keep them open.
    syscall(SYS_close_range, 3U, UINT_MAX, 0U);
    if (chdir("/") != 0) {}
    signal(SIGCHLD, SIG_IGN);
    for (;;) pause();
}

struct Ids {
    uid_t uid = 0;
    gid_t gid = 0;
};

// In the child, after a fork: the bare system calls, as the C library's
// wrappers would signal every thread it believes the process has, and a
// copy made by forkAsSibling has only one, whatever the library thinks.
bool become(RunAs as, const Ids& ids) {
    if (as == RunAs::Caller) return true;
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, ids.gid, ids.gid, ids.gid) == 0 &&
           syscall(SYS_setresuid, ids.uid, ids.uid, ids.uid) == 0;
}

std::string linkOf(const std::string& path) {
    char target[128];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Reaps the caller's children that are dead and were in the namespace nsId.
void reapOwnChildrenInside(const std::string& nsId, pid_t init) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const pid_t me = getpid();
    while (const dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == init) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        FILE* stat = std::fopen((dir + "/stat").c_str(), "re");
        if (!stat) continue;
        char line[1024] = "";
        bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int ppid = 0;
        if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == me && state == 'Z' && linkOf(dir + "/ns/pid") == nsId) waitpid(pid, nullptr, WNOHANG);
    }
    closedir(proc);
}

} // namespace

bool nobodyIds(uid_t& uid, gid_t& gid) {
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    if (!user) return false;
    uid = user->pw_uid;
    gid = grp ? grp->gr_gid : user->pw_gid;
    return true;
}

PidNamespace::PidNamespace() {
    int ready[2];
    int reply[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(reply, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    pid_t maker = ::fork();
    if (maker == 0) {
        close(ready[0]);
        close(reply[0]);
        int err = 0;
        if ((uid != 0 && !mapOwnUser(uid, gid)) || unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) err = errno;
        pid_t init = err ? -1 : forkAsSibling();
        if (init == 0) runInit(ready[1]);
        if (init < 0 && !err) err = errno;
        if (write(reply[1], &init, sizeof init) != sizeof init || write(reply[1], &err, sizeof err) != sizeof err)
            _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(reply[1]);
    pid_t init = -1;
    int err = 0;
    bool told = maker > 0 && read(reply[0], &init, sizeof init) == sizeof init && read(reply[0], &err, sizeof err) == sizeof err;
    if (maker > 0) waitpid(maker, nullptr, 0);
    close(reply[0]);
    int mountErr = EPIPE;
    if (told && init > 0 && read(ready[0], &mountErr, sizeof mountErr) != sizeof mountErr) mountErr = EPIPE;
    close(ready[0]);
    if (!told || init <= 0 || mountErr != 0) {
        error_ = std::string("no pid namespace of its own here: ") +
                 std::strerror(!told ? EPIPE : init <= 0 ? err : mountErr);
        if (init > 0) {
            kill(init, SIGKILL);
            waitpid(init, nullptr, 0);
        }
        return;
    }
    const std::string ns = "/proc/" + std::to_string(init) + "/ns/";
    if (uid != 0) userFd_ = open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
    pidFd_ = open((ns + "pid").c_str(), O_RDONLY | O_CLOEXEC);
    id_ = linkOf(ns + "pid");
    init_ = init;
    if (id_.empty() || pidFd_ < 0 || (uid != 0 && userFd_ < 0)) {
        error_ = "cannot open " + ns + ": " + std::strerror(errno);
        end();
    }
}

PidNamespace::~PidNamespace() { end(); }

void PidNamespace::end() {
    if (init_ > 0) {
        kill(init_, SIGKILL);
        // The init's exit waits until every process inside is reaped, the
        // caller's own children among them: reap those it has not yet.
        while (waitpid(init_, nullptr, WNOHANG) == 0) {
            reapOwnChildrenInside(id_, init_);
            usleep(2000);
        }
    }
    for (int fd : {userFd_, pidFd_})
        if (fd >= 0) close(fd);
    userFd_ = pidFd_ = init_ = -1;
}

pid_t forkAs(RunAs as, const PidNamespace* ns) {
    if (ns) return ns->fork(as);
    Ids ids;
    if (as == RunAs::Nobody && !nobodyIds(ids.uid, ids.gid)) return -1;
    pid_t pid = ::fork();
    if (pid == 0 && !become(as, ids)) _exit(126);
    return pid;
}

std::string PidNamespace::proc() const { return "/proc/" + std::to_string(init_) + "/root/proc"; }

pid_t PidNamespace::fork(RunAs as) const {
    if (!ok()) return -1;
    Ids ids;
    if (as == RunAs::Nobody && (userFd_ >= 0 || !nobodyIds(ids.uid, ids.gid))) return -1;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "/");
    int reply[2];
    if (pipe2(reply, O_CLOEXEC) != 0) return -1;
    pid_t middle = ::fork();
    if (middle == 0) {
        close(reply[0]);
        pid_t child = -1;
        // The user namespace first: it owns the pid namespace.
        if ((userFd_ < 0 || setns(userFd_, CLONE_NEWUSER) == 0) && setns(pidFd_, CLONE_NEWPID) == 0)
            child = forkAsSibling();
        if (child == 0) {
            close(reply[1]);
            // A /proc of the namespace's own, in a mount namespace of this
            // child's: joining the init's would need a process of one thread,
            // and a sanitizer's runtime keeps a thread of its own in a fork.
            // (No parent-death signal: the parent is outside, and the
            // init's end ends everything inside with the test.)
            if (!mountOwnProc() || chdir(cwd) != 0 || !become(as, ids)) _exit(126);
            return 0;
        }
        if (write(reply[1], &child, sizeof child) != sizeof child) _exit(1);
        _exit(0);
    }
    close(reply[1]);
    pid_t child = -1;
    if (middle < 0 || read(reply[0], &child, sizeof child) != sizeof child) child = -1;
    close(reply[0]);
    if (middle > 0) waitpid(middle, nullptr, 0);
    return child;
}

} // namespace testsupport
