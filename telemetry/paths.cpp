#include "telemetry/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PathProblem newFilePathProblem(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {PathProblem::Directory, {}, 0, {}};
        if (!S_ISREG(info.st_mode)) return {};
    }
    // The directory part, then each parent in turn until one exists.
    std::string_view rest = path;
    std::string dir;
    for (;;) {
        std::size_t slash = rest.rfind('/');
        // Keeping one character when the slash comes first makes "/f" end at "/", while "a/f" goes
        // to "a" and then "."; both ends stop the loop.
        rest = slash == std::string_view::npos ? std::string_view(".")
                                               : rest.substr(0, slash == 0 ? 1 : slash);
        dir = std::string(rest);
        // ENOTDIR: a plain file on the way, which the walk up finds.
        bool missing = stat(dir.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
        if (!missing || rest == "." || rest == "/") break;
    }
    // The walk also stops on errors such as EACCES, so a fresh try supplies the errno to report.
    if (stat(dir.c_str(), &info) != 0) return {PathProblem::NoNewFile, dir, errno, {}};
    if (!S_ISDIR(info.st_mode)) return {PathProblem::NoNewFile, dir, ENOTDIR, {}};
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return {PathProblem::NoNewFile, dir, errno, {}};
    }
    return {};
}
