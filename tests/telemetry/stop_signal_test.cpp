// The wait on the stop handlers' wake pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "telemetry/stop_signal.h"

// Checks both ways out of waitForWake: a byte already in the pipe ends a 60-second wait early, and
// a descriptor of -1 leaves only the timeout.
TEST(WakeWait, AByteOnThePipeEndsTheWait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "\1", 1), 1);
    auto start = std::chrono::steady_clock::now();
    waitForWake(ends[0], 60);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    close(ends[0]);
    close(ends[1]);
}

TEST(WakeWait, WithoutAPipeTheWaitRunsToItsEnd) {
    auto start = std::chrono::steady_clock::now();
    waitForWake(-1, 0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Zero and negative times must return too, or the test would hang.
    waitForWake(-1, 0);
    waitForWake(-1, -3);
}
