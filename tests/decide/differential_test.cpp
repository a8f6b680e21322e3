// The linear-time comparison against the plain nested walk on generated
// snapshot pairs: repeated names, reused pids, reordered and duplicated
// entries, pids moving between commands, empty snapshots, and more commands
// restarting at once than the working list holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/decide/nested_walk.h"
#include "decide/restart_tracker.h"

namespace {

using Counts = std::map<std::string, std::int32_t>;

struct Shape {
    int names;    // size of the command pool
    int pids;     // size of the pid pool (small pools give duplicates)
    int size;     // entries in the previous snapshot
};

class PairMaker {
public:
    explicit PairMaker(std::uint64_t seed) : rng_(seed) {}

    int below(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }

    std::string name(int pool) {
        static const char* const stems[] = {"a", "ab", "abc", "x y", "k)(", "\xff", "", "A"};
        int i = below(pool);
        std::string n = stems[i % 8];
        n += std::to_string(i / 8);
        return n;
    }

    Shape shape() {
        static const int names[] = {1, 2, 3, 5, 12, 40, 90, 200};
        static const int pids[] = {4, 16, 100, 100000};
        static const int sizes[] = {0, 1, 2, 5, 20, 80, 300};
        return Shape{names[below(8)], pids[below(4)], sizes[below(7)]};
    }

    Snapshot previous(const Shape& s) {
        Snapshot p;
        for (int i = 0; i < s.size; ++i)
            p.push_back({name(s.names), below(s.pids), static_cast<std::uint64_t>(below(4))});
        return p;
    }

    // A successor of p: kept, restarted in place, replaced, moved to another
    // command, dropped, plus newcomers, then partly shuffled.
    Snapshot successor(const Snapshot& p, const Shape& s) {
        Snapshot c;
        int replaceRate = below(100);
        for (const ProcEntry& q : p) {
            int roll = below(100);
            if (roll < 10) continue;
            ProcEntry e = q;
            if (roll < 10 + replaceRate / 2) {
                if (chance(50))
                    e.pid = below(s.pids) + (chance(50) ? 0 : 200000);
                else
                    e.startTime += 1 + below(2);
            } else if (roll < 15 + replaceRate / 2 && chance(50)) {
                e.command = name(s.names);
            }
            c.push_back(e);
            if (chance(5)) c.push_back(e); // duplicate
        }
        int extra = below(1 + s.size / 4);
        for (int i = 0; i < extra; ++i)
            c.push_back({name(s.names), below(s.pids) + (chance(50) ? 0 : 200000),
                         static_cast<std::uint64_t>(below(4))});
        if (chance(50)) std::shuffle(c.begin(), c.end(), rng_);
        return c;
    }

    void reorder(Snapshot& p) {
        if (chance(30)) std::shuffle(p.begin(), p.end(), rng_);
        else if (chance(20)) std::reverse(p.begin(), p.end());
    }

    std::mt19937_64& rng() { return rng_; }

private:
    std::mt19937_64 rng_;
};

// Counts of commands that restarted in one comparison, beyond the working list.
bool pastWorkingList(const Counts& counts) { return counts.size() > MaxCountedPerComparison; }

TEST(Differential, MatchesNestedWalkOnGeneratedPairs) {
    RestartTracker tracker; // one tracker, so reused tables are exercised too
    int nonZero = 0;
    for (std::uint64_t seed = 1; seed <= 6000; ++seed) {
        PairMaker make(seed);
        Shape shape = make.shape();
        Snapshot previous = make.previous(shape);
        Snapshot current = make.chance(5) ? Snapshot{} : make.successor(previous, shape);
        make.reorder(previous);
        if (make.chance(10)) std::swap(previous, current); // unrelated direction

        Counts expected;
        if (make.chance(20)) expected[make.name(shape.names)] = 1 + make.below(5);
        tracker.counts = expected;
        tracker.previous = previous;
        nestedWalkCount(previous, current, expected);
        tracker.countRestarts(current);
        ASSERT_EQ(tracker.counts, expected) << "seed " << seed;
        nonZero += !expected.empty();
    }
    EXPECT_GT(nonZero, 2000) << "the generator must produce restarts";
}

// Many distinct commands replaced at once, some with several successors, so
// the working list fills and later commands count every successor.
TEST(Differential, MatchesNestedWalkPastTheWorkingList) {
    RestartTracker tracker;
    int overflowing = 0;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        PairMaker make(seed * 7919);
        Shape shape{60 + make.below(200), 100000, 400 + make.below(1200)};
        Snapshot previous = make.previous(shape);
        Snapshot current = make.successor(previous, shape);
        for (int i = make.below(300); i > 0; --i)
            current.insert(current.begin() + make.below(static_cast<int>(current.size()) + 1),
                           {make.name(shape.names), 300000 + make.below(1000), 1});
        make.reorder(previous);

        Counts expected;
        tracker.counts.clear();
        tracker.previous = previous;
        nestedWalkCount(previous, current, expected);
        tracker.countRestarts(current);
        ASSERT_EQ(tracker.counts, expected) << "seed " << seed;
        overflowing += pastWorkingList(expected);
    }
    EXPECT_GT(overflowing, 100) << "the generator must fill the working list";
}

// Runs of snapshots fed like a live watch, counts accumulating.
TEST(Differential, MatchesNestedWalkOverSequences) {
    RestartTracker tracker;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        PairMaker make(seed * 104729);
        Shape shape = make.shape();
        shape.size = std::max(shape.size, 10);
        tracker.reset();
        Counts expected;
        Snapshot snapshot = make.previous(shape);
        tracker.previous = snapshot;
        for (int step = 0; step < 30; ++step) {
            Snapshot next = make.successor(snapshot, shape);
            nestedWalkCount(snapshot, next, expected);
            tracker.countRestarts(next);
            ASSERT_EQ(tracker.counts, expected) << "seed " << seed << " step " << step;
            tracker.previous = next;
            snapshot = next;
            if (snapshot.size() < 5) snapshot = make.previous(shape);
            tracker.previous = snapshot;
        }
    }
}

} // namespace
