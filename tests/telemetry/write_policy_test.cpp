// Where root may write an output file: what another user (nobody, through
// setpriv) plants in a sticky directory and in a directory of their own is
// never followed or opened, whatever the kernel's fs.protected_* settings;
// what only root could have made is used as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "telemetry/write_policy.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

constexpr uid_t Nobody = 65534;

bool asNobody(const std::string& command) {
    std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// scratch/shared: sticky and world-writable, as /tmp; scratch/theirs:
// nobody's own directory, not sticky; scratch/guarded: root's alone, where
// the plants point.
struct HostileTree {
    TempDir scratch;
    std::string shared = scratch / "shared", theirs = scratch / "theirs", guarded = scratch / "guarded";
    HostileTree() {
        chmod(scratch.path().c_str(), 0755);
        fs::create_directory(shared);
        chmod(shared.c_str(), 01777);
        fs::create_directory(theirs);
        chown(theirs.c_str(), Nobody, Nobody);
        fs::create_directory(guarded);
        chmod(guarded.c_str(), 0700);
    }
};

// The missing directories of a path are made on the walk, whatever its
// form; "." and empty components make none.
TEST(OutputPlace, MissingDirectoriesAreMadeOnTheWay) {
    TempDir dir;
    struct Case {
        std::string path, name;
        std::vector<std::string> made;  // under dir
    } cases[] = {
        {"run.csv", "run.csv", {}},
        {"logs/2024/run.csv", "run.csv", {"logs", "logs/2024"}},
        {"./dot/run.csv", "run.csv", {"dot"}},
        {"a//b/./run.csv", "run.csv", {"a", "a/b"}},
        {dir.path() + "/abs/run.csv", "run.csv", {"abs"}},
    };
    std::string before = fs::current_path();
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputPlace place = placeOutput(c.path, OutputUse::Append, true);
        EXPECT_EQ(place.problem, "");
        EXPECT_GE(place.dirFd, 0) << std::strerror(place.error);
        EXPECT_EQ(place.name, c.name);
        EXPECT_FALSE(place.exists);
        for (const std::string& made : c.made) EXPECT_TRUE(fs::is_directory(dir / made)) << made;
    }
    // Without asking, nothing is made.
    EXPECT_EQ(placeOutput("not/made/run.csv", OutputUse::Append, false).dirFd, -1);
    EXPECT_FALSE(fs::exists(dir / "not"));
    fs::current_path(before);
}

class RootWritePolicy : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
    }
};

TEST_F(RootWritePolicy, NothingAnotherUserCouldPlaceOrSwapIsFollowedOrOpened) {
    HostileTree t;
    const std::string plants =
        "ln -s " + t.guarded + "/created " + t.shared + "/link.jsonl && " +
        "ln -s " + t.guarded + "/profile.sh " + t.theirs + "/link.jsonl && " +
        "printf forged\\\\n > " + t.shared + "/file.jsonl && chmod 666 " + t.shared + "/file.jsonl && " +
        "printf forged\\\\n > " + t.theirs + "/file.jsonl && " +
        "mkfifo -m 666 " + t.shared + "/fifo.jsonl && mkfifo -m 666 " + t.theirs + "/fifo.jsonl && " +
        "ln -s " + t.guarded + " " + t.theirs + "/sub && ln -s " + t.guarded + " " + t.shared + "/sub";
    ASSERT_TRUE(asNobody(plants));
    // Root's own: a link in the sticky directory only root can swap, a file
    // in nobody's directory (held once opened), and one with a second link.
    fs::create_symlink(t.guarded + "/mine.jsonl", t.shared + "/mine.jsonl");
    std::ofstream(t.theirs + "/root.jsonl") << "root\n";
    std::ofstream(t.guarded + "/twice") << "twice\n";
    fs::create_hard_link(t.guarded + "/twice", t.theirs + "/twice.jsonl");
    const std::string inShared = " in " + t.shared + ", a directory another user can write";
    const std::string inTheirs = " in " + t.theirs + ", a directory another user can write";
    struct Case {
        std::string path, refusal;  // empty: written
    } cases[] = {
        {t.shared + "/link.jsonl", "a symbolic link" + inShared},
        {t.theirs + "/link.jsonl", "a symbolic link" + inTheirs},
        {t.shared + "/file.jsonl", "a file of another user" + inShared},
        {t.theirs + "/file.jsonl", "a file of another user" + inTheirs},
        {t.shared + "/fifo.jsonl", "a FIFO" + inShared},
        {t.theirs + "/fifo.jsonl", "a FIFO" + inTheirs},
        {t.theirs + "/sub/ev.jsonl", t.theirs + "/sub is a symbolic link" + inTheirs},
        {t.shared + "/sub/new/ev.jsonl", t.shared + "/sub is a symbolic link" + inShared},
        {t.theirs + "/twice.jsonl", "a file with other hard links" + inTheirs},
        {t.shared + "/mine.jsonl", ""},
        {t.theirs + "/root.jsonl", ""},
        {t.theirs + "/new.jsonl", ""},
        {t.theirs + "/made/on/the/way.jsonl", ""},
        {"/dev/null", ""},
    };
    alarm(20);  // an open that blocks on a FIFO ends the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(outputPathProblem(c.path, OutputUse::Append), c.refusal);
        std::string error;
        int fd = openOutputForAppend(c.path, 0644, error);
        EXPECT_EQ(fd >= 0, c.refusal.empty()) << error;
        EXPECT_EQ(error, c.refusal);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "ours\n", 5), 5);
            struct stat opened{};
            fstat(fd, &opened);
            if (S_ISREG(opened.st_mode)) {
                EXPECT_EQ(opened.st_uid, 0u);
            }
            close(fd);
        }
    }
    alarm(0);
    EXPECT_FALSE(fs::exists(t.guarded + "/created"));
    EXPECT_FALSE(fs::exists(t.guarded + "/profile.sh"));
    EXPECT_FALSE(fs::exists(t.guarded + "/new"));
    EXPECT_EQ(slurp(t.shared + "/file.jsonl"), "forged\n");
    EXPECT_EQ(slurp(t.guarded + "/twice"), "twice\n");
    EXPECT_EQ(slurp(t.guarded + "/mine.jsonl"), "ours\n");
    EXPECT_EQ(slurp(t.theirs + "/root.jsonl"), "root\nours\n");
    struct stat made{};
    ASSERT_EQ(stat((t.theirs + "/made").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u);  // root's own, so what is below it stays root's
}

// A file that is replaced (metrics, screenshot) is not looked into: a link
// or file there is renamed over, never followed or written. What else is
// there, and every directory on the way, follows the same rule as above.
TEST_F(RootWritePolicy, ReplacedFilesAreCheckedOnTheWayAndForWhatCannotBeReplaced) {
    HostileTree t;
    ASSERT_TRUE(asNobody("ln -s " + t.guarded + "/x " + t.theirs + "/link.prom && mkfifo " + t.theirs +
                         "/fifo.prom && ln -s " + t.guarded + " " + t.theirs + "/sub"));
    const std::string inTheirs = " in " + t.theirs + ", a directory another user can write";
    EXPECT_EQ(outputPathProblem(t.theirs + "/link.prom", OutputUse::Replace), "");
    EXPECT_EQ(outputPathProblem(t.theirs + "/fifo.prom", OutputUse::Replace), "a FIFO" + inTheirs);
    EXPECT_EQ(outputPathProblem(t.theirs + "/sub/m.prom", OutputUse::Replace),
              t.theirs + "/sub is a symbolic link" + inTheirs);
}

// An unprivileged user gets the kernel's rules for sticky directories
// whatever they are set to: a third user's link, file or FIFO there is
// refused; their own, and what is in their own directory, is theirs.
TEST(UserWritePolicy, AnotherUsersEntriesInAStickyDirectoryAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as two other users";
    HostileTree t;
    std::string third = "setpriv --reuid=65533 --regid=65533 --clear-groups sh -c '";
    std::string plants = "cd " + t.shared + " && ln -s x link && echo x > file && chmod 666 file && mkfifo fifo";
    ASSERT_EQ(std::system((third + plants + "'").c_str()), 0);
    ASSERT_TRUE(asNobody("cd " + t.shared + " && echo x > own && cd " + t.theirs + " && ln -s x link"));
    const std::string inShared = " in " + t.shared + ", a directory another user can write";
    struct Case {
        std::string path, refusal;
    } cases[] = {
        {t.shared + "/link", "a symbolic link of another user" + inShared},
        {t.shared + "/file", "a file of another user" + inShared},
        {t.shared + "/fifo", "a FIFO of another user" + inShared},
        {t.shared + "/own", ""},
        {t.theirs + "/link", ""},
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(3);
        int wrong = 0;
        for (const Case& c : cases) {
            std::string got = outputPathProblem(c.path, OutputUse::Append);
            if (got != c.refusal) {
                std::fprintf(stderr, "%s: got '%s'\n", c.path.c_str(), got.c_str());
                ++wrong;
            }
        }
        _exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
