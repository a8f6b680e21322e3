// Whether the screenshot's path can be written, asked before the window
// opens: what is refused, with which directory and error, and what is not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "telemetry/paths.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(NewFilePath, RefusedOnlyWhereNoFileCanBeMade) {
    testsupport::TempDir dir;
    const std::string plain = dir / "plain";
    std::ofstream(plain) << "x";
    mkdir((dir / "sub").c_str(), 0700);
    struct Case {
        std::string path;
        PathProblem::Kind kind;
        std::string directory = "";
        int error = 0;
    } cases[] = {
        {dir / "new.png", PathProblem::Writable},
        {plain, PathProblem::Writable},                       // replaced by a rename
        {dir / "a/b/c/new.png", PathProblem::Writable},       // the directories are made
        {"relative-name.png", PathProblem::Writable},         // the working directory
        {"/dev/null", PathProblem::Writable},                 // written directly
        {dir / "sub", PathProblem::Directory},
        {plain + "/x.png", PathProblem::NoNewFile, plain, ENOTDIR},
        {plain + "/a/b/x.png", PathProblem::NoNewFile, plain, ENOTDIR},
    };
    for (const Case& c : cases) {
        PathProblem problem = newFilePathProblem(c.path);
        EXPECT_EQ(problem.kind, c.kind) << c.path;
        EXPECT_EQ(problem.directory, c.directory) << c.path;
        EXPECT_EQ(problem.error, c.error) << c.path;
    }
}

// Root may write anywhere the file system allows, so only another user sees
// the permission refused.
TEST(NewFilePath, ADirectoryWithoutWritePermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root passes permission checks";
    testsupport::TempDir dir;
    const std::string locked = dir / "locked";
    mkdir(locked.c_str(), 0500);
    PathProblem problem = newFilePathProblem(locked + "/new/x.png");
    EXPECT_EQ(problem.kind, PathProblem::NoNewFile);
    EXPECT_EQ(problem.directory, locked);
    EXPECT_EQ(problem.error, EACCES);
    chmod(locked.c_str(), 0700);
}

}  // namespace
