// The real binary short of descriptors: with a hard limit too low to read
// the process table it says so once and reports no snapshot (never an empty
// machine, in the console or the metrics); with only the soft limit low it
// raises it and watches as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

// flapscan --no-window for three seconds under `ulimit LIMIT 8`: too few to
// read the table even once the looker, short of its own, gave up and
// closed them.
std::vector<std::string> underLimit(const std::string& limit, const std::string& metrics) {
    return {"/bin/sh", "-c",
            "ulimit " + limit + " 8 && exec \"$0\" --no-window --duration 3 --metrics-file \"$1\"",
            testsupport::flapscanBinary(), metrics};
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OutOfDescriptors, UnreadableTableIsToldOnceAndNeverCountsAsEmpty) {
    TempDir dir;
    const std::string metrics = dir.path() + "/m.prom";
    ChildProcess run(underLimit("-n", metrics));
    // Not one snapshot: a failure, not a quiet machine.
    ASSERT_EQ(run.wait(15s), 1) << run.err();
    EXPECT_EQ(occurrences(run.err(),
                          "flapscan: error: cannot read the process table /proc: Too many open files\n"),
              1u)
        << run.err();
    EXPECT_EQ(run.out().find("snapshot "), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("flapscan: stopped after 0 snapshots"), std::string::npos) << run.out();
    std::ifstream file(metrics);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("flapscan_processes 0"), std::string::npos) << text.str();
}

TEST(OutOfDescriptors, LowSoftLimitIsRaisedWithinTheHardOne) {
    TempDir dir;
    ChildProcess run(underLimit("-Sn", dir.path() + "/m.prom"));
    ASSERT_EQ(run.wait(15s), 0) << run.err();
    EXPECT_EQ(run.err().find("cannot read the process table"), std::string::npos) << run.err();
    const std::string out = run.out();
    const std::string first = "snapshot 0: ";
    const std::size_t at = out.find(first);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::atoi(out.c_str() + at + first.size()), 1) << out;
}

}  // namespace
