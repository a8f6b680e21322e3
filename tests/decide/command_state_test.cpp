/*
 * Checks how a command is judged flapping, calm or gone from its restart times, whether it still
 * runs, and the clock. The table and window tests call the pure rule with hand-picked times, so no
 * real waiting is involved. The book tests feed restarts and snapshots in rising time order,
 * because each update is compared with the state left by the one before.
 */
#include "decide/command_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Times are seconds on one clock, with restarts listed oldest first; live means a process of the
// command runs at now.
struct StateCase {
    const char* what;
    std::vector<double> restarts;
    bool live;
    double now;
    CommandState expected;
};

TEST(CommandStateRule, Table) {
    const StateRule rule;  // 60 s quiet, 10 min cap
    // The window is twice the gap between restarts, held between 60 and 600 s, and its end still
    // counts as flapping. Restarts at 0 and 300 give 600 s, so 850 (550 s on) flaps and 901 (601 s
    // on) does not.
    const StateCase cases[] = {
        {"restarted just now, running", {100}, true, 100, CommandState::Flapping},
        {"restarted just now, between runs", {100}, false, 100, CommandState::Flapping},
        {"a minute on, to the second: still flapping", {100}, true, 160, CommandState::Flapping},
        {"just past the quiet time, running: calm", {100}, true, 160.5, CommandState::Calm},
        {"just past the quiet time, nothing runs: gone", {100}, false, 160.5, CommandState::Gone},
        {"a fast loop that stopped, its last run stays up", {97, 98, 99, 100}, true, 170, CommandState::Calm},
        {"a supervisor that gave up (nothing left)", {98, 99, 100}, false, 170, CommandState::Gone},
        {"a loop every five minutes is still a loop", {0, 300}, false, 850, CommandState::Flapping},
        {"... until twice its gap has passed", {0, 300}, true, 901, CommandState::Calm},
        {"an hourly restart: the window is capped at ten minutes", {0, 3600}, true, 3600 + 601, CommandState::Calm},
        {"an hourly restart, nine minutes on", {0, 3600}, true, 3600 + 540, CommandState::Flapping},
        {"no restart known, running", {}, true, 5, CommandState::Calm},
        {"no restart known, nothing runs", {}, false, 5, CommandState::Gone},
    };
    for (const StateCase& c : cases)
        EXPECT_EQ(judgeState(c.restarts, c.live, c.now, rule), c.expected) << c.what;
}

TEST(CommandStateRule, QuietTimeIsTheFloorOfTheWindow) {
    StateRule rule;
    rule.quietSeconds = 3;
    // Twice the 0.5 s gap is only 1 s, so the 3 s floor applies and flapping lasts until 13.5.
    const std::vector<double> fast = {10, 10.5};
    EXPECT_EQ(flappingWindow(fast, rule), 3);
    EXPECT_EQ(judgeState(fast, true, 13.4, rule), CommandState::Flapping);
    EXPECT_EQ(judgeState(fast, true, 13.6, rule), CommandState::Calm);
    const std::vector<double> slow = {10, 20};
    EXPECT_EQ(flappingWindow(slow, rule), 20);
}

// Gives each entry its own pid and the same start time, since these tests tell commands apart by
// name.
Snapshot running(std::initializer_list<const char*> commands) {
    Snapshot s;
    std::int32_t pid = 100;
    for (const char* c : commands) s.push_back(ProcEntry{c, pid++, 1});
    return s;
}

// The book tells each change to calm or gone once, and a restart makes the
// command flap again without a change of its own.
TEST(CommandStateBook, TellsEachChangeOnce) {
    StateBook book;
    book.rule.quietSeconds = 5;
    book.noteRestart("crashy", 0);
    book.noteRestart("worker", 0);
    std::vector<StateChange> changes;
    book.update(running({"crashy", "worker"}), 1, changes);
    EXPECT_TRUE(changes.empty());
    // Six seconds exceed the 5 s window; "other" has no noted restart and yields no change.
    book.update(running({"worker", "other"}), 6, changes);
    ASSERT_EQ(changes.size(), 2u);
    for (const StateChange& c : changes)
        EXPECT_EQ(c.state, c.command == "worker" ? CommandState::Calm : CommandState::Gone) << c.command;
    changes.clear();
    book.update(running({"worker"}), 7, changes);
    EXPECT_TRUE(changes.empty()) << "no change, nothing told";
    book.noteRestart("crashy", 8);
    EXPECT_EQ(book.find("crashy")->state, CommandState::Flapping);
    book.update(running({"crashy", "worker"}), 9, changes);
    EXPECT_TRUE(changes.empty());
    // Restarts 8 s apart keep it flapping for 16 s, past the quiet time.
    book.update(running({"worker"}), 20, changes);
    EXPECT_TRUE(changes.empty());
    // For crashy, 17 s have passed since its restart at 8, beyond the 16 s window; worker goes
    // from calm to gone because nothing runs.
    book.update(running({}), 25, changes);
    ASSERT_EQ(changes.size(), 2u);
    for (const StateChange& c : changes) {
        EXPECT_EQ(c.state, CommandState::Gone) << c.command;
        if (c.command == "crashy") {
            EXPECT_EQ(c.lastRestart, 8);
        }
    }
    // Back without a restart counted (a run started by hand): calm again.
    changes.clear();
    book.update(running({"worker"}), 26, changes);
    // Stops the test here on a wrong size, before changes[0] is read.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].command, "worker");
    EXPECT_EQ(changes[0].state, CommandState::Calm);
}

TEST(CommandStateBook, RetainForgetsWhatTheBoundDrops) {
    StateBook book;
    book.noteRestart("a", 0);
    book.noteRestart("b", 0);
    // The predicate names what to keep, so "a" is dropped.
    book.retain([](const std::string& c) { return c == "b"; });
    EXPECT_EQ(book.find("a"), nullptr);
    ASSERT_NE(book.find("b"), nullptr);
    EXPECT_EQ(book.size(), 1u);
}

}  // namespace
