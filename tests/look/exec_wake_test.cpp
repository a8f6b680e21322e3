/*
 * Runs the wake-up watches against real files in temporary trees, while the time is a plain number
 * handed in, so expected results are exact. A test makes a file event, waits for a descriptor to
 * become readable, then lets ExecWake read it: the answer is the time at which a look is wanted,
 * or infinity for none. The files and the directories have a descriptor each, read separately. The
 * path helpers that choose what to watch are checked first.
 */
#include "look/exec_wake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(WakeSources, RealPathsOnceEach) {
    FixtureTree tree;
    fs::path top = tree.root();
    fs::create_directories(top / "lib");
    fs::create_directories(top / "bin");
    fs::create_symlink(top / "lib", top / "lib64");
    std::ofstream(top / "lib" / "libc.so.6") << "";
    std::ofstream(top / "lib" / "libm.so.6") << "";
    // Made through lib64, itself a link to lib, so this link lands in lib and reaching the library
    // through it resolves two links.
    fs::create_symlink(top / "lib" / "libc.so.6", top / "lib64" / "libc.so.6.link");

    // The link and the real path collapse into one entry and the missing file is dropped. libm
    // exists and is passed in too, yet must not be in the result.
    std::vector<std::string> files = libraryFiles({(top / "lib64" / "libc.so.6.link").string(),
                                                   (top / "lib" / "libc.so.6").string(),
                                                   (top / "lib" / "libm.so.6").string(),
                                                   (top / "lib" / "libc.so.7-missing").string()});
    EXPECT_EQ(files, (std::vector<std::string>{fs::canonical(top / "lib" / "libc.so.6").string()}));

    // The entries are bin, an empty one, a missing directory, lib64, lib and a plain file. Only
    // bin and lib may come first, in that order.
    std::string path = (top / "bin").string() + "::" + (top / "missing").string() + ":" +
                       (top / "lib64").string() + ":" + (top / "lib").string() + ":" +
                       (top / "lib" / "libc.so.6").string();
    std::vector<std::string> dirs = execDirectories(path);
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], fs::canonical(top / "bin").string());
    EXPECT_EQ(dirs[1], fs::canonical(top / "lib").string());
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), dirs[1]), 1) << "a link to a listed dir is that dir";
    for (const std::string& dir : dirs) EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_LE(dirs.size(), 16u);
}

bool readable(int fd, int timeoutMs) {
    // A timeout (0) and an error (-1) both give false. poll() skips a negative descriptor, so an
    // unopened one reads as silent.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

void openForReading(const fs::path& file) { std::ifstream(file).get(); }

// Waits for the next event on the files' descriptor and reads it.
double nextFilesEvent(ExecWake& wake, double now) {
    // -1 stands for no event within a second. It differs from infinity, which means that an event
    // came but asks for no look.
    if (!readable(wake.filesFd(), 1000)) return -1.0;
    return wake.readFiles(now);
}

// A C library replaced again and again (upgrades) keeps one watch, on the
// file now under its name; the watch of each inode it replaced goes, and its
// removal is not taken for a replacement.
TEST(ExecWake, AReplacedLibraryKeepsOneWatch) {
    FixtureTree lib;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    ExecWake wake;
    ASSERT_TRUE(wake.open({libc.string()}, {}));
    EXPECT_EQ(wake.fileWatches(), 1);
    EXPECT_EQ(wake.dirsFd(), -1);

    openForReading(libc);
    EXPECT_DOUBLE_EQ(nextFilesEvent(wake, 5.0), 5.0) << "an open asks for a look now";

    // The expected infinity, not -1, also requires that the files' descriptor reports something
    // here, although the count of file watches stays at 1.
    std::ofstream(fs::path(lib.root()) / "libm.so.6") << "m";  // another file: nothing to do
    EXPECT_EQ(nextFilesEvent(wake, 5.1), Inf);
    EXPECT_EQ(wake.rearms(), 0);

    for (int round = 1; round <= 3; ++round) {
        fs::path fresh = fs::path(lib.root()) / "libc.so.6.new";
        std::ofstream(fresh) << "v" << round;
        // The rename puts a new inode under the old name in one step, as an upgrade does, so a
        // watch tied to the old inode would no longer hear opens.
        fs::rename(fresh, libc);
        EXPECT_EQ(nextFilesEvent(wake, 6.0), Inf) << "a replacement is no exec";
        EXPECT_EQ(wake.rearms(), round);
        EXPECT_EQ(wake.fileWatches(), 1) << round;
        // The removed watch's IN_IGNORED, and whatever else comes: no re-arm.
        while (readable(wake.filesFd(), 50)) EXPECT_EQ(wake.readFiles(6.5), Inf);
        EXPECT_EQ(wake.rearms(), round) << "the old watch's removal re-arms nothing";
        openForReading(libc);
        EXPECT_DOUBLE_EQ(nextFilesEvent(wake, 7.0), 7.0) << "the new file's opens wake, round " << round;
    }
}

TEST(ExecWake, OpensInTheDirectoriesAskForALookALittleLater) {
    FixtureTree bin;
    std::ofstream(fs::path(bin.root()) / "tool") << "x";
    ExecWake wake;
    ASSERT_TRUE(wake.open({}, {bin.root(), bin.root()}));
    EXPECT_EQ(wake.filesFd(), -1);
    EXPECT_EQ(wake.dirWatches(), 1) << "each directory once";
    openForReading(fs::path(bin.root()) / "tool");
    ASSERT_TRUE(readable(wake.dirsFd(), 1000));
    // Unlike readFiles, which answers with the time passed in, readDirs adds the delay.
    EXPECT_DOUBLE_EQ(wake.readDirs(3.0), 3.0 + ExecOpenDelaySeconds);
    EXPECT_FALSE(readable(wake.dirsFd(), 0)) << "drained";
    // With the queue empty the read must return at once instead of blocking.
    EXPECT_EQ(wake.readDirs(3.1), Inf);
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    // The iterator's own descriptor is counted too, but equally in each call, so comparisons
    // between counts hold.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A looker whose start failed opens its watches again: the second open
// replaces the first, it neither keeps the old descriptors nor doubles the
// watches.
TEST(ExecWake, OpenedAgainReplacesWhatItWatched) {
    FixtureTree lib;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    ExecWake wake;
    ASSERT_TRUE(wake.open({libc.string()}, {lib.root()}));
    const std::size_t afterFirst = openDescriptors();
    ASSERT_TRUE(wake.open({libc.string()}, {lib.root()}));
    EXPECT_EQ(openDescriptors(), afterFirst);
    EXPECT_EQ(wake.fileWatches(), 1);
    EXPECT_EQ(wake.dirWatches(), 1);
    openForReading(libc);
    EXPECT_DOUBLE_EQ(nextFilesEvent(wake, 2.0), 2.0) << "the new watch wakes";
    EXPECT_FALSE(wake.open({"/nonexistent/flapscan/libc.so.6"}, {}));
    // Two fewer: the failed open has closed both the files' and the directories' descriptor of the
    // open before it.
    EXPECT_EQ(openDescriptors(), afterFirst - 2) << "nothing watched, nothing kept open";
}

TEST(ExecWake, NothingToWatch) {
    ExecWake wake;
    // After a failed open the reads must still be callable and answer infinity.
    EXPECT_FALSE(wake.open({"/nonexistent/flapscan/libc.so.6"}, {"/nonexistent/flapscan"}));
    EXPECT_EQ(wake.filesFd(), -1);
    EXPECT_EQ(wake.dirsFd(), -1);
    EXPECT_EQ(wake.readFiles(1.0), Inf);
    EXPECT_EQ(wake.readDirs(1.0), Inf);
}

} // namespace
