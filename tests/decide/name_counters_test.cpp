// The counters by name behind the bounded memories: never lower than the
// true count, too high for only a few names when thousands share the table,
// saturating, halving and clearing.
#include "decide/name_counters.h"

#include <gtest/gtest.h>

#include <string>

#include "decide/command_bound.h"
#include "decide/restart_rules.h"

namespace {

std::string job(int i) { return "job-" + std::to_string(i); }

TEST(NameCounters, NeverTooLowAndRarelyTooHigh) {
    for (std::size_t size : {GoneCounters, ForgottenCounters}) {  // both 64 K today
        NameCounters counters(size);
        EXPECT_EQ(counters.count("svc"), 0u);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(counters.add("svc"), static_cast<unsigned>(k)) << size;
        int tooHigh = 0;
        for (int i = 0; i < 10000; ++i) tooHigh += counters.add(job(i)) > 1;
        EXPECT_GE(counters.count("svc"), 5u) << size;
        for (int i = 0; i < 10000; ++i) EXPECT_GE(counters.count(job(i)), 1u) << size;
        EXPECT_LT(tooHigh, 500) << size << ": one-off names are mostly told apart";
    }
}

TEST(NameCounters, SaturatesHalvesAndClears) {
    NameCounters counters(64);
    for (int i = 0; i < 300; ++i) counters.add("svc");
    EXPECT_EQ(counters.count("svc"), 255u);
    EXPECT_EQ(counters.add("svc"), 255u);
    counters.halve();
    EXPECT_EQ(counters.count("svc"), 127u);
    counters.clear();
    EXPECT_EQ(counters.count("svc"), 0u);
    NameCounters none(0);
    EXPECT_EQ(none.add("svc"), 0u);
    EXPECT_EQ(none.count("svc"), 0u);
}

} // namespace
