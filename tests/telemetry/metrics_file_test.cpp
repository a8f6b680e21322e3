// Replacing the metrics file: the new text in place, only the spare left
// beside it, a copy a reader holds never touched, the old file kept when
// the write fails, and the start-up check of a path.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "telemetry/metrics_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t entries(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

ino_t inodeOf(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(ReplaceFile, WritesAndReplacesLeavingTheFileAndItsSpare) {
    TempDir dir;
    std::string path = dir / "flapscan.prom", spare = dir / ".flapscan.prom.spare";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "first, long\n", error)) << error;
    EXPECT_EQ(entries(dir.path()), 1u);
    ino_t first = inodeOf(path);
    ASSERT_TRUE(replaceFile(path, "second, longer\n", error)) << error;
    EXPECT_EQ(slurp(path), "second, longer\n");
    EXPECT_EQ(slurp(spare), "first, long\n");
    EXPECT_EQ(entries(dir.path()), 2u);
    // From now on the two files take turns: the spare is rewritten (and
    // cut to the new length) and swapped in.
    ASSERT_TRUE(replaceFile(path, "third\n", error)) << error;
    EXPECT_EQ(slurp(path), "third\n");
    EXPECT_EQ(inodeOf(path), first);
    EXPECT_EQ(slurp(spare), "second, longer\n");
    EXPECT_EQ(entries(dir.path()), 2u);
    for (const std::string& f : {path, spare}) {
        struct stat info{};
        ASSERT_EQ(stat(f.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << f;  // the exporter runs as another user
    }
}

// A reader that opened the file before it was replaced keeps reading what
// it opened, however many replacements follow.
TEST(ReplaceFile, AnOpenCopyIsNeverRewritten) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "one\n", error));
    ASSERT_TRUE(replaceFile(path, "two\n", error));
    std::ifstream reader(path, std::ios::binary);  // holds "two"
    for (const char* text : {"three\n", "four\n", "five\n", "six\n"}) {
        ASSERT_TRUE(replaceFile(path, text, error)) << error;
        EXPECT_EQ(slurp(path), text);
    }
    std::ostringstream held;
    held << reader.rdbuf();
    EXPECT_EQ(held.str(), "two\n");
    EXPECT_LE(entries(dir.path()), 2u);
}

TEST(ReplaceFile, ASymlinkIsReplacedNotItsTarget) {
    TempDir dir;
    std::string target = dir / "target";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, dir / "link.prom");
    std::string error;
    ASSERT_TRUE(replaceFile(dir / "link.prom", "new\n", error)) << error;
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_EQ(slurp(dir / "link.prom"), "new\n");
    EXPECT_FALSE(fs::is_symlink(dir / "link.prom"));
}

// A write cut short (the file size limit, as a full disk would): the old
// file stays whole, the temporary one goes, the error names the path.
TEST(ReplaceFile, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "old\n", error));
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{}, before{};
    getrlimit(RLIMIT_FSIZE, &before);
    limit = before;
    limit.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = replaceFile(path, std::string(100, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write metrics file " + path + ": File too large");
    EXPECT_EQ(slurp(path), "old\n");
    EXPECT_EQ(entries(dir.path()), 1u);
    // The same once a spare exists: it may be spoilt, the file is not.
    ASSERT_TRUE(replaceFile(path, "new\n", error));
    sigaction(SIGXFSZ, &ignore, &saved);
    setrlimit(RLIMIT_FSIZE, &limit);
    ok = replaceFile(path, std::string(100, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(path), "new\n");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(ReplaceFile, NeverRenamesOverADeviceOrIntoAMissingDirectory) {
    std::string error;
    EXPECT_FALSE(replaceFile("/dev/null", "x", error));
    EXPECT_EQ(error, "cannot write metrics file /dev/null: not a regular file");
    EXPECT_FALSE(replaceFile("/nonexistent/flapscan/x.prom", "x", error));
    EXPECT_EQ(error, "cannot write metrics file /nonexistent/flapscan/x.prom: No such file or directory");
}

TEST(MetricsPath, ProblemsFoundBeforeTheStart) {
    TempDir dir;
    std::ofstream(dir / "old.prom") << "x";
    fs::create_directory(dir / "sub");
    mkfifo((dir / "fifo").c_str(), 0600);
    struct Case {
        std::string path;
        PathProblem::Kind kind;
        std::string directory = "";
        int error = 0;
    } cases[] = {
        {dir / "new.prom", PathProblem::Writable},
        {dir / "old.prom", PathProblem::Writable},
        {dir / "sub", PathProblem::Directory},
        {dir / "fifo", PathProblem::NotRegular},
        {dir / "none/x.prom", PathProblem::NoNewFile, dir / "none", ENOENT},
        // procfs takes no new file; the errno is the kernel's to choose.
        {"/proc/x.prom", PathProblem::NoNewFile, "/proc"},
    };
    for (const Case& c : cases) {
        PathProblem problem = metricsPathProblem(c.path);
        EXPECT_EQ(problem.kind, c.kind) << c.path;
        EXPECT_EQ(problem.directory, c.directory) << c.path;
        if (c.error) {
            EXPECT_EQ(problem.error, c.error) << c.path;
        }
        if (c.kind == PathProblem::NoNewFile) {
            EXPECT_NE(problem.error, 0) << c.path;
        }
    }
    EXPECT_EQ(entries(dir.path()), 3u);  // the probe file is gone again
    // A relative name is checked in the working directory.
    EXPECT_EQ(metricsPathProblem("flapscan-probe-test.prom").kind, PathProblem::Writable);
}

}  // namespace
