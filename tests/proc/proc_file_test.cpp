// The one reader of a pid's files: bounded reads from the start whatever
// the file's length, files found by pid or by the listing's name, a leaf
// that is a link never followed, and the stat and cgroup readers on top.
#include "proc/proc_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fixture_tree.h"
#include "proc/cgroup_text.h"
#include "proc/snapshot.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const FixtureTree& tree, const std::string& name, const char* leaf, const std::string& text) {
    fs::create_directories(fs::path(tree.root()) / name);
    std::ofstream(fs::path(tree.root()) / name / leaf, std::ios::binary | std::ios::trunc) << text;
}

// Text no prefix of which repeats, so a read that restarts or skips shows.
std::string counting(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

TEST(ProcFile, ReadsFromTheStartUpToTheBoundWhateverTheLength) {
    constexpr std::size_t Bound = 100;
    FixtureTree tree;
    int rootFd = openProcRoot(tree.root());
    ASSERT_GE(rootFd, 0);
    const std::size_t sizes[] = {0, 1, Bound - 1, Bound, Bound + 1, 5 * Bound};
    std::int32_t pid = 500;
    for (std::size_t size : sizes) {
        const std::string text = counting(size);
        writeFile(tree, std::to_string(++pid), "data", text);
        const std::string want = text.substr(0, std::min(size, Bound));
        char buf[Bound];
        std::size_t got = readPidFile(rootFd, pid, "data", buf, sizeof buf);
        EXPECT_EQ(std::string(buf, got), want) << size;
        got = readPidFileAt(tree.root(), pid, "data", buf, sizeof buf);
        EXPECT_EQ(std::string(buf, got), want) << size;
        // Growing from a small first read: whole up to the bound, in order.
        EXPECT_EQ(readPidText(rootFd, pid, "data", 7, Bound), want) << size;
        EXPECT_EQ(readPidTextAt(tree.root(), pid, "data", 7, Bound), want) << size;
        EXPECT_EQ(readPidText(rootFd, pid, "data", 7, 10 * Bound), text) << size;
    }
    close(rootFd);
}

TEST(ProcFile, MissingFilesAndRootsReadNothing) {
    FixtureTree tree;
    int rootFd = openProcRoot(tree.root());
    ASSERT_GE(rootFd, 0);
    char buf[16];
    EXPECT_EQ(readPidFile(rootFd, 42, "stat", buf, sizeof buf), 0u);
    EXPECT_EQ(readPidText(rootFd, 42, "stat", 4, 16), "");
    EXPECT_EQ(openPidFile(rootFd, 42, "stat"), -1);
    EXPECT_EQ(readPidFileAt("/nonexistent-flapscan-root", 1, "stat", buf, sizeof buf), 0u);
    EXPECT_EQ(openProcRoot("/nonexistent-flapscan-root"), -1);
    close(rootFd);
}

// A listing's "0042" is the directory "0042", not "42": the snapshot opens
// what it listed.
TEST(ProcFile, ByTheListedNameOrByPid) {
    FixtureTree tree;
    writeFile(tree, "0042", "stat", "zero-padded");
    writeFile(tree, "42", "stat", "plain");
    int rootFd = openProcRoot(tree.root());
    ASSERT_GE(rootFd, 0);
    char buf[32];
    int fd = openPidFile(rootFd, std::string_view("0042"), "stat");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(buf, readBounded(fd, buf, sizeof buf)), "zero-padded");
    close(fd);
    EXPECT_EQ(std::string(buf, readPidFile(rootFd, 42, "stat", buf, sizeof buf)), "plain");
    EXPECT_EQ(openPidFile(rootFd, std::string_view(std::string(300, '1')), "stat"), -1) << "too long a name";
    close(rootFd);
}

// No file of /proc a reader wants is a link: a fixture's (or a planted) link
// is not followed to what it names.
TEST(ProcFile, ALeafThatIsALinkIsNotFollowed) {
    FixtureTree tree;
    tree.addProcess(700, "real", 5);
    writeFile(tree, "701", "other", statLine(701, "linked", 6));
    fs::create_symlink(fs::path(tree.root()) / "701" / "other", fs::path(tree.root()) / "701" / "stat");
    int rootFd = openProcRoot(tree.root());
    ASSERT_GE(rootFd, 0);
    char buf[MaxStatBytes];
    EXPECT_GT(readPidFile(rootFd, 700, "stat", buf, sizeof buf), 0u);
    EXPECT_EQ(readPidFile(rootFd, 701, "stat", buf, sizeof buf), 0u);
    EXPECT_EQ(readPidFileAt(tree.root(), 701, "stat", buf, sizeof buf), 0u);
    Snapshot snapshot;
    SnapshotReader reader;
    ASSERT_TRUE(reader.read(snapshot, tree.root()));
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].command, "real");
    close(rootFd);
}

TEST(ProcFile, StatAndCgroupReadersOnTop) {
    FixtureTree tree;
    tree.addProcess(800, "svc (x)", 77);
    tree.writeStat("801", "not a stat line");
    writeFile(tree, "800", "cgroup", "0::/system.slice/svc.service\n");
    int rootFd = openProcRoot(tree.root());
    ASSERT_GE(rootFd, 0);
    StatBuffer text;
    std::optional<StatFields> fields = readStat(rootFd, 800, text);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->command, "svc (x)");
    EXPECT_EQ(fields->startTime, 77u);
    fields = readStatAt(tree.root(), 800, text);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->command, "svc (x)");
    EXPECT_FALSE(readStat(rootFd, 801, text).has_value()) << "malformed";
    EXPECT_FALSE(readStatAt(tree.root(), 802, text).has_value()) << "missing";
    EXPECT_EQ(readCgroupText(rootFd, 800), "0::/system.slice/svc.service\n");
    EXPECT_EQ(readCgroupText(tree.root(), 800), "0::/system.slice/svc.service\n");
    EXPECT_EQ(readCgroupText(rootFd, 801), "");
    close(rootFd);
}

} // namespace
