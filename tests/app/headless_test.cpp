// The console of the watch without a window: the restart line, and the
// filter that leaves out the snapshot lines of a quiet watch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless.h"

namespace {

TEST(RestartLine, TimeNameCountAndSource) {
    struct Case {
        std::string command, source;
        std::int32_t count;
        std::string line;
    } cases[] = {
        {"crashy", "", 3, "2025-12-22T09:40:07Z restart: crashy (count 3)\n"},
        {"crashy", "unit crashy.service", 1,
         "2025-12-22T09:40:07Z restart: crashy (count 1) from unit crashy.service\n"},
        {"esc\x1b[2Jx\n", "cg\x07", 2, "2025-12-22T09:40:07Z restart: esc?[2Jx? (count 2) from cg?\n"},
        {"with space", "", 2147483647, "2025-12-22T09:40:07Z restart: with space (count 2147483647)\n"},
    };
    const std::time_t when = 1766396407;  // 2025-12-22T09:40:07Z
    for (const Case& c : cases) {
        CountedRestart restart{c.command, c.count, {}, {}};
        EXPECT_EQ(restartLine(when, restart, c.source), c.line) << c.command;
    }
}

TEST(RestartLine, FactsBeforeTheSource) {
    const std::time_t when = 1766396407;  // 2025-12-22T09:40:07Z
    CountedRestart restart{"crashy", 3, {}, {}};
    EXPECT_EQ(restartLine(when, restart, "worker.service", "pid 4242, ran 0.05 s, exit 1"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 4242, ran 0.05 s, exit 1, from worker.service\n");
    EXPECT_EQ(restartLine(when, restart, "", "pid 4242, ran < 0.98 s"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 4242, ran < 0.98 s\n");
    EXPECT_EQ(restartLine(when, restart, "w\x1b", "pid 1\x07"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 1?, from w?\n");
}

TEST(SnapshotLineFilter, DropsSnapshotLinesHoweverTheTextIsCut) {
    const std::string text =
        "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
        "snapshot 0: 230 processes\n"
        "2025-12-22T09:40:07Z restart: snapshot (count 1)\n"
        "snapshot 1: 231 processes\n"
        "snap\n"
        "snapshots are not this\n"
        "snapshot\n"
        "COMMAND                  RESTARTS\n"
        "flapscan: stopped after 2 snapshots; 1 restarts detected\n";
    const std::string kept =
        "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
        "2025-12-22T09:40:07Z restart: snapshot (count 1)\n"
        "snap\n"
        "snapshots are not this\n"
        "snapshot\n"
        "COMMAND                  RESTARTS\n"
        "flapscan: stopped after 2 snapshots; 1 restarts detected\n";
    for (std::size_t piece : {text.size(), std::size_t(1), std::size_t(3), std::size_t(9), std::size_t(26)}) {
        SnapshotLineFilter filter;
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += piece) out += filter.pass(text.substr(i, piece));
        EXPECT_EQ(out, kept) << "pieces of " << piece;
    }
}

}  // namespace
