// Replacing the metrics file: the new text in place, only the spare left
// beside it (and gone at the end), a copy a reader holds never touched, the
// old file kept when the write fails, the start-up check of a path, and, as
// root, nothing another user plants in a shared sticky directory ever
// written, published or waited on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <vector>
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

// The one spare: any file beside path other than path itself.
std::string spareIn(const std::string& dir, const std::string& name) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != name) return entry.path().string();
    return {};
}

TEST(MetricsFileWriter, WritesAndReplacesLeavingTheFileAndItsSpare) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    {
        MetricsFileWriter writer(path);
        ASSERT_TRUE(writer.write("first, long\n", error)) << error;
        EXPECT_EQ(entries(dir.path()), 1u);
        ino_t first = inodeOf(path);
        ASSERT_TRUE(writer.write("second, longer\n", error)) << error;
        EXPECT_EQ(slurp(path), "second, longer\n");
        std::string spare = spareIn(dir.path(), "flapscan.prom");
        EXPECT_EQ(spare, writer.sparePath());
        EXPECT_EQ(fs::path(spare).filename().string().substr(0, 15), ".flapscan.prom.");
        EXPECT_EQ(slurp(spare), "first, long\n");
        EXPECT_EQ(entries(dir.path()), 2u);
        // From now on the two files take turns: the spare is rewritten (and
        // cut to the new length) and swapped in.
        ASSERT_TRUE(writer.write("third\n", error)) << error;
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
    EXPECT_EQ(entries(dir.path()), 1u);  // the spare goes with the writer
    EXPECT_EQ(slurp(path), "third\n");
}

// The writer holds the directory it writes in and takes every name
// through it; a directory moved away and made anew at the path is followed
// to the new one at the next write, and the spare in the old one removed.
TEST(MetricsFileWriter, ADirectoryMadeAnewIsWrittenInAndTheOldSpareRemoved) {
    TempDir dir;
    std::string live = dir / "live", moved = dir / "moved", error;
    fs::create_directory(live);
    MetricsFileWriter writer(live + "/m.prom");
    ASSERT_TRUE(writer.write("one\n", error)) << error;
    ASSERT_TRUE(writer.write("two\n", error)) << error;
    EXPECT_EQ(entries(live), 2u);  // the file and its spare
    EXPECT_EQ(fs::path(writer.sparePath()).parent_path(), fs::path(live));
    fs::rename(live, moved);
    fs::create_directory(live);
    ASSERT_TRUE(writer.write("three\n", error)) << error;
    EXPECT_EQ(slurp(live + "/m.prom"), "three\n");
    EXPECT_EQ(slurp(moved + "/m.prom"), "two\n");
    EXPECT_EQ(entries(moved), 1u);  // no spare left behind
}

// Two writers never share a spare name: it is random, not one another user
// could make ahead.
TEST(MetricsFileWriter, TheSpareNameCannotBeGuessed) {
    TempDir dir;
    std::string path = dir / "m.prom", error;
    MetricsFileWriter one(path), two(dir / "n.prom");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(one.write("x\n", error)) << error;
        ASSERT_TRUE(two.write("y\n", error)) << error;
    }
    MetricsFileWriter three(path);
    ASSERT_TRUE(three.write("z\n", error));
    ASSERT_TRUE(three.write("z\n", error));
    EXPECT_NE(one.sparePath(), three.sparePath());
    EXPECT_NE(one.sparePath().substr(one.sparePath().size() - 12), two.sparePath().substr(two.sparePath().size() - 12));
}

// A run killed with SIGKILL leaves its spare: the next writer on the path
// removes such files, and nothing else.
TEST(MetricsFileWriter, SparesLeftByEarlierRunsAreRemoved) {
    TempDir dir;
    std::string path = dir / "m.prom", error;
    for (const char* name : {".m.prom.0123456789ab", ".m.prom.ffffffffffff", ".m.prom.0123456789AB",
                             ".m.prom.0123456789a", ".n.prom.0123456789ab", "m.prom.0123456789ab"})
        std::ofstream(dir / name) << "x";
    fs::create_directory(dir / ".m.prom.aaaaaaaaaaaa");
    fs::create_hard_link(dir / ".m.prom.ffffffffffff", dir / "linked");
    std::ofstream(dir / ".m.prom.bbbbbbbbbbbb") << "x";
    {
        MetricsFileWriter writer(path);
        ASSERT_TRUE(writer.write("one\n", error)) << error;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".m.prom.0123456789AB", ".m.prom.0123456789a",
                                              ".m.prom.aaaaaaaaaaaa", ".m.prom.ffffffffffff",
                                              ".n.prom.0123456789ab", "linked", "m.prom",
                                              "m.prom.0123456789ab"}));
}

TEST(ReplaceFile, WritesWithoutLeavingASpare) {
    TempDir dir;
    std::string path = dir / "flapscan.prom", error;
    for (const char* text : {"one\n", "two, longer\n", "3\n"}) {
        ASSERT_TRUE(replaceFile(path, text, error)) << error;
        EXPECT_EQ(slurp(path), text);
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

// A reader that opened the file before it was replaced keeps reading what
// it opened, however many replacements follow.
TEST(MetricsFileWriter, AnOpenCopyIsNeverRewritten) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    MetricsFileWriter writer(path);
    ASSERT_TRUE(writer.write("one\n", error));
    ASSERT_TRUE(writer.write("two\n", error));
    std::ifstream reader(path, std::ios::binary);  // holds "two"
    for (const char* text : {"three\n", "four\n", "five\n", "six\n"}) {
        ASSERT_TRUE(writer.write(text, error)) << error;
        EXPECT_EQ(slurp(path), text);
    }
    std::ostringstream held;
    held << reader.rdbuf();
    EXPECT_EQ(held.str(), "two\n");
    EXPECT_LE(entries(dir.path()), 2u);
}

TEST(MetricsFileWriter, ASymlinkIsReplacedNotItsTarget) {
    TempDir dir;
    std::string target = dir / "target";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, dir / "link.prom");
    std::string error;
    MetricsFileWriter writer(dir / "link.prom");
    ASSERT_TRUE(writer.write("new\n", error)) << error;
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_EQ(slurp(dir / "link.prom"), "new\n");
    EXPECT_FALSE(fs::is_symlink(dir / "link.prom"));
}

// A write cut short (the file size limit, as a full disk would): the old
// file stays whole, the temporary one goes, the error names the path.
TEST(MetricsFileWriter, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir / "flapscan.prom";
    std::string error;
    MetricsFileWriter writer(path);
    ASSERT_TRUE(writer.write("old\n", error));
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{}, before{};
    getrlimit(RLIMIT_FSIZE, &before);
    limit = before;
    limit.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = writer.write(std::string(100, 'x'), error);
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write metrics file " + path + ": File too large");
    EXPECT_EQ(slurp(path), "old\n");
    EXPECT_EQ(entries(dir.path()), 1u);
    // The same once a spare exists: it may be spoilt, the file is not.
    ASSERT_TRUE(writer.write("new\n", error));
    sigaction(SIGXFSZ, &ignore, &saved);
    setrlimit(RLIMIT_FSIZE, &limit);
    ok = writer.write(std::string(100, 'x'), error);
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
        {"/proc/x.prom", PathProblem::Refused},
        {"/dev/stdout", PathProblem::Refused},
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

/* Another user in a shared sticky directory (run as root) */

constexpr uid_t Nobody = 65534;

// A world-writable sticky directory, as /tmp, inside a scratch directory
// that other users may enter.
struct SharedDirectory {
    TempDir scratch;
    std::string path = scratch / "shared";
    SharedDirectory() {
        chmod(scratch.path().c_str(), 0755);
        fs::create_directory(path);
        chmod(path.c_str(), 01777);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs a shell command as nobody; true when it succeeded.
bool asNobody(const std::string& command) {
    std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

struct Owned {
    uid_t uid;
    mode_t mode;
};

Owned ownerOf(const std::string& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) return {~0u, 0};
    return {info.st_uid, info.st_mode & 07777};
}

class SharedStickyDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
    }
};

// Whatever another user makes at the names a writer used to reuse, before
// the start or after the first write, is never opened (a FIFO there once hung
// root for good), written or published, and the file at the path is always
// root's own with its mode.
TEST_F(SharedStickyDirectory, NothingPlantedBesideThePathIsUsed) {
    struct Case {
        const char* what;
        std::string plant;  // run as nobody in the directory
        bool afterFirstWrite;
    } cases[] = {
        {"a FIFO at the old spare name", "mkfifo .m.prom.spare", false},
        {"a FIFO planted after the first write", "mkfifo .m.prom.spare", true},
        {"a directory at the old spare name", "mkdir .m.prom.spare", false},
        {"a file of nobody at the old spare name",
         "echo planted > .m.prom.spare && chmod 666 .m.prom.spare", false},
        {"a file of nobody after the first write",
         "echo planted > .m.prom.spare && chmod 666 .m.prom.spare", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDirectory dir;
        std::string path = dir / "m.prom", error;
        std::string plant = "cd " + dir.path + " && " + c.plant;
        if (!c.afterFirstWrite) {
            ASSERT_TRUE(asNobody(plant));
        }
        alarm(20);  // a blocked open ends the test instead of hanging it
        {
            MetricsFileWriter writer(path);
            for (int i = 0; i < 5; ++i) {
                std::string text = "count " + std::to_string(i) + "\n";
                ASSERT_TRUE(writer.write(text, error)) << error;
                if (i == 0 && c.afterFirstWrite) {
                    ASSERT_TRUE(asNobody(plant));
                }
                EXPECT_EQ(slurp(path), text);
                Owned now = ownerOf(path);
                EXPECT_EQ(now.uid, 0u) << "write " << i;
                EXPECT_EQ(now.mode, 0644u) << "write " << i;
            }
        }
        alarm(0);
        EXPECT_EQ(ownerOf(dir / ".m.prom.spare").uid, Nobody);  // left as it was
        if (fs::is_regular_file(dir / ".m.prom.spare")) {
            EXPECT_EQ(slurp(dir / ".m.prom.spare"), "planted\n");
        }
    }
}

// What another user (or another mode) had at the path itself is replaced,
// never written: their file keeps its bytes, the path is root's 0644 from
// the first write on, and a FIFO or directory there is refused at once.
TEST_F(SharedStickyDirectory, WhatIsAtThePathIsReplacedOrRefused) {
    SharedDirectory dir;
    std::string path = dir / "m.prom", error;
    ASSERT_TRUE(asNobody("cd " + dir.path + " && echo theirs > m.prom && chmod 666 m.prom"));
    int theirs = open(path.c_str(), O_RDONLY);
    ASSERT_GE(theirs, 0);
    {
        MetricsFileWriter writer(path);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(writer.write("ours\n", error)) << error;
            EXPECT_EQ(ownerOf(path).uid, 0u);
            EXPECT_EQ(ownerOf(path).mode, 0644u);
        }
    }
    char held[16] = {};
    EXPECT_EQ(pread(theirs, held, sizeof held - 1, 0), 7);
    EXPECT_STREQ(held, "theirs\n");
    close(theirs);

    // A file of root's own with another mode gets the mode, every time.
    std::string strict = dir / "strict.prom";
    std::ofstream(strict) << "old\n";
    chmod(strict.c_str(), 0600);
    {
        MetricsFileWriter writer(strict);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(writer.write("new\n", error)) << error;
            EXPECT_EQ(ownerOf(strict).mode, 0644u) << "write " << i;
        }
    }

    // A symlink of nobody's is replaced; where it points is never written.
    std::string target = dir.scratch / "target";
    std::ofstream(target) << "keep\n";
    ASSERT_TRUE(asNobody("ln -s " + target + " " + (dir / "link.prom")));
    MetricsFileWriter linked(dir / "link.prom");
    ASSERT_TRUE(linked.write("new\n", error)) << error;
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_FALSE(fs::is_symlink(dir / "link.prom"));

    alarm(20);
    for (const char* plant : {"mkfifo fifo.prom", "mkdir dir.prom"}) {
        ASSERT_TRUE(asNobody("cd " + dir.path + " && " + plant));
    }
    for (const char* name : {"fifo.prom", "dir.prom"}) {
        MetricsFileWriter writer(dir / name);
        EXPECT_FALSE(writer.write("x\n", error)) << name;
        EXPECT_EQ(error, "cannot write metrics file " + (dir / name) + ": not a regular file");
        EXPECT_EQ(ownerOf(dir / name).uid, Nobody);
    }
    alarm(0);
}

// A path under /dev or /proc names a descriptor or a kernel object: never
// replaced, nor created (as root, /dev takes new files).
TEST_F(SharedStickyDirectory, NothingUnderDevOrProcIsReplaced) {
    std::string error;
    std::string made = "/dev/flapscan-test-" + std::to_string(getpid()) + ".prom";
    MetricsFileWriter writer(made);
    EXPECT_FALSE(writer.write("x\n", error));
    EXPECT_EQ(error, "cannot write metrics file " + made + ": under /dev or /proc, which is never replaced");
    EXPECT_FALSE(fs::exists(made));
    if (fs::exists(made)) fs::remove(made);
    // A link like /dev/stdout, made by the test so that a faulty writer
    // replaces nothing of the system's.
    std::string link = "/dev/flapscan-test-" + std::to_string(getpid()) + ".link";
    ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0) << std::strerror(errno);
    EXPECT_FALSE(replaceFile(link, "x\n", error));
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
}

// An lstat refused for want of search permission is that, not "not a
// regular file".
TEST(ReplaceFile, ADirectoryThatCannotBeSearchedSaysSo) {
    if (geteuid() == 0) {
        // Root searches anything: take the view of nobody through a child.
        TempDir dir;
        chmod(dir.path().c_str(), 0700);
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            std::string error;
            bool ok = replaceFile(dir / "m.prom", "x", error);
            _exit(!ok && error == "cannot write metrics file " + (dir / "m.prom") + ": Permission denied" ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return;
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0);
    std::string error;
    EXPECT_FALSE(replaceFile(dir / "m.prom", "x", error));
    EXPECT_EQ(error, "cannot write metrics file " + (dir / "m.prom") + ": Permission denied");
    chmod(dir.path().c_str(), 0700);
}

}  // namespace
