/*
 * Creates new output files under hidden, random names next to their destination, and answers small
 * questions about paths and modes. createBesideAt does the work: it draws names from randomSuffix
 * until an exclusive open succeeds, checks what it opened, then sets the mode. The caller owns the
 * returned descriptor and the file under its temporary name. On failure the descriptor is -1 and
 * errno holds the reason.
 */
#include "telemetry/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int NameAttempts = 64;

// Twelve random hex digits: 48 bits no other user can guess ahead.
std::string randomSuffix() {
    std::uint8_t bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a.png" the substr below would give an empty string, not the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

NewFile createBeside(const std::string& path, mode_t mode) { return createBesideAt(AT_FDCWD, path, mode); }

NewFile createBesideAt(int dirFd, const std::string& path, mode_t mode) {
    std::size_t slash = path.rfind('/');
    // Keeps the slash: "out/a.png" splits into "out/" and "a.png", giving "out/.a.png." plus the
    // suffix.
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        NewFile made;
        made.path = dir + "." + name + "." + randomSuffix();
        // O_EXCL with O_CREAT never follows a link and never takes a file
        // that is there already, whoever made it.
        made.fd = openat(dirFd, made.path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (made.fd < 0) {
            // Only a name clash is worth another draw.
            if (errno == EEXIST) continue;
            return {};
        }
        struct stat info{};
        if (fstat(made.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
            close(made.fd);
            errno = EPERM;
            return {};
        }
        // fchmod ignores the umask, so callers wanting it applied pass umaskedMode's result.
        if (fchmod(made.fd, mode) != 0) {
            // close and unlinkat may overwrite errno.
            int saved = errno;
            close(made.fd);
            unlinkat(dirFd, made.path.c_str(), 0);
            errno = saved;
            return {};
        }
        return made;
    }
    errno = EEXIST;
    return {};
}

mode_t umaskedMode(mode_t mode) {
    // The mask can be read only by setting it, so it is put back at once; 0666 under 022 gives
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

bool underDeviceTree(const std::string& path) {
    for (const char* tree : {"/dev", "/proc"}) {
        std::string prefix = tree;
        // The added slash keeps "/device" from matching "/dev".
        if (path == prefix || path.rfind(prefix + "/", 0) == 0) return true;
    }
    return false;
}
