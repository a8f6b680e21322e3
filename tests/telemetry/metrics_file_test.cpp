// Replacing the metrics file: the new text in place, no temporary file left,
// the old file kept when the write fails, and the start-up check of a path.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(ReplaceFile, WritesAndReplacesLeavingOnlyTheFile) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    ASSERT_TRUE(replaceFile(path, "first\n", error)) << error;
    ASSERT_TRUE(replaceFile(path, "second, longer\n", error)) << error;
    EXPECT_EQ(slurp(path), "second, longer\n");
    EXPECT_EQ(entries(dir.path()), 1u);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // the exporter runs as another user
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
        std::string path, problem;
    } cases[] = {
        {dir / "new.prom", ""},
        {dir / "old.prom", ""},
        {dir / "sub", "--metrics-file " + (dir / "sub") + " is a directory"},
        {dir / "fifo", "--metrics-file " + (dir / "fifo") + " is not a regular file"},
        {dir / "none/x.prom", "cannot write --metrics-file " + (dir / "none/x.prom") + " (directory " +
                                  (dir / "none") + "): No such file or directory"},
        {"/proc/x.prom", "cannot write --metrics-file /proc/x.prom (directory /proc): "},
    };
    for (const Case& c : cases) {
        std::string problem = metricsPathProblem(c.path);
        EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.path;
        EXPECT_EQ(problem.empty(), c.problem.empty()) << c.path << ": " << problem;
    }
    EXPECT_EQ(entries(dir.path()), 3u);  // the probe file is gone again
    // A relative name is checked in the working directory.
    EXPECT_EQ(metricsPathProblem("flapscan-probe-test.prom"), "");
}

}  // namespace
