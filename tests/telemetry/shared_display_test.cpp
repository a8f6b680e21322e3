// Sharing the display connection with a thread while it is being closed,
// against a real X server (Xvfb).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "telemetry/shared_display.h"

namespace {

struct XThreads {
    XThreads() { XInitThreads(); }
} const initThreadsFirst;

}  // namespace

// A thread uses the connection as the worker does while the main thread
// closes it at a random moment: the use in progress finishes first and none
// starts afterwards.
TEST(SharedDisplayGuard, NoUseAfterTheClose) {
    std::mt19937 random(42);
    for (int run = 0; run < 30; ++run) {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        Window root = DefaultRootWindow(d);
        SharedDisplay shared;
        std::atomic<int> uses{0};
        std::atomic<bool> inUse{false};
        std::thread worker([&] {
            while (acquireSharedDisplay(shared)) {
                inUse = true;
                XLockDisplay(d);
                XImage* image = XGetImage(d, root, 0, 0, 8, 8, AllPlanes, ZPixmap);
                if (image) XDestroyImage(image);
                XSync(d, False);
                XUnlockDisplay(d);
                ++uses;
                inUse = false;
                releaseSharedDisplay(shared);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        closeSharedDisplay(shared, d);
        EXPECT_FALSE(inUse);
        worker.join();
        EXPECT_FALSE(acquireSharedDisplay(shared));
    }
}

TEST(SharedDisplayGuard, CloseWaitsForTheUseInProgress) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    SharedDisplay shared;
    std::promise<void> holding;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        ASSERT_TRUE(acquireSharedDisplay(shared));
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XLockDisplay(d);
        XSync(d, False);
        XUnlockDisplay(d);
        finished = true;
        releaseSharedDisplay(shared);
    });
    holding.get_future().wait();
    closeSharedDisplay(shared, d);
    EXPECT_TRUE(finished);
    worker.join();
}
