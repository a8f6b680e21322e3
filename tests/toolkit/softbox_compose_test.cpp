// The soft boxes composed from their backdrop memory give the window the
// same bytes as reading the window back before every box: the program's own
// window, with every theme, over full frames, hover redraws across the
// chart, a pressed and a hovered button, a focused one and another table row.
// The theme is fixed for a process, so each theme runs in a child of its own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/options.h"
#include "app/themes.h"
#include "app/window.h"
#include "toolkit/backdrop.h"
#include "toolkit/frame.h"
#include "toolkit/softbox.h"
#include "app/view_refresh.h"
#include "run/watch_run.h"
#include "widgets/button.h"
#include "widgets/graph.h"
#include "widgets/list_view.h"

namespace {

bool selectTheme(const std::string& theme) {
    unsetenv("PANELKIT_THEME");
    std::vector<std::string> words{"flapscan", "--theme", theme};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return parseCommonOptions(static_cast<int>(words.size()), argv.data(), "flapscan", "1.0.0",
                              "app options: none", {}, {"process_count", "procs_running"},
                              appOptions()) == ParseRun;
}

// The window as main builds it, showing the example run, after its first exposure.
bool buildWindow() {
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) return false;
    createMainWindow(app, appOptions());
    mapMainWindow(app);
    app.gc = DefaultGC(app.display, app.screen);
    static WatchRun* run = new WatchRun("/proc");  // console lines go nowhere
    static WatchWidgets* view = new WatchWidgets;
    setupLayout(app, {[] {}, [] {}, [] {}});
    WindowWidgets& w = windowWidgets();
    *view = {w.statusLabel, w.summaryLabel, w.chart, w.table, redrawAll};
    run->view.showState.add([](WatchRun& r) { showState(r, *view); });
    run->view.showStopped.add([](WatchRun& r) { showStopped(r, *view); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool exposed = false; !exposed;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (XPending(app.display)) {
            XEvent ev;
            XNextEvent(app.display, &ev);
            exposed = exposed || ev.type == Expose;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run->runExample();
    XSync(app.display, False);
    return true;
}

std::string windowBytes() {
    const AppHandles& app = appHandles();
    XWindowAttributes attrs;
    XGetWindowAttributes(app.display, app.window, &attrs);
    XImage* image = XGetImage(app.display, app.window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::string bytes(image->data, static_cast<size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
}

void frame() {
    redrawAll();
    XSync(appHandles().display, False);
}

// The pictures of one run from a cleared window and no backdrop memory.
std::vector<std::string> pictures() {
    const AppHandles& app = appHandles();
    WindowWidgets& w = windowWidgets();
    backdropCache().clear();
    XClearArea(app.display, app.window, 0, 0, 0, 0, False);
    std::vector<std::string> shots;
    for (int i = 0; i < 3; ++i) frame();
    shots.push_back(windowBytes());
    for (int x = 40; x <= 940; x += 60) {  // across the chart and off both ends
        w.chart->mouseMove(x, 160);
        frame();
        if (x % 180 == 40) shots.push_back(windowBytes());
    }
    w.chart->mouseMove(5, 5);
    frame();
    shots.push_back(windowBytes());
    w.stopButton->pressed = true;
    w.refreshButton->hovered = true;
    w.exampleButton->focused = true;
    w.table->selectedRow = 1;
    frame();
    frame();
    shots.push_back(windowBytes());
    w.stopButton->pressed = false;
    w.refreshButton->hovered = false;
    w.exampleButton->focused = false;
    w.table->selectedRow = 0;
    frame();
    shots.push_back(windowBytes());
    return shots;
}

// Where two pictures differ, for the failure message.
void reportDifference(const std::string& a, const std::string& b) {
    XWindowAttributes attrs;
    XGetWindowAttributes(appHandles().display, appHandles().window, &attrs);
    const auto* pa = reinterpret_cast<const uint32_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint32_t*>(b.data());
    const size_t n = std::min(a.size(), b.size()) / 4;
    int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (size_t i = 0; i < n; ++i) {
        if ((pa[i] & 0xFFFFFF) == (pb[i] & 0xFFFFFF)) continue;
        const int x = static_cast<int>(i % static_cast<size_t>(attrs.width));
        const int y = static_cast<int>(i / static_cast<size_t>(attrs.width));
        if (count < 5)
            std::fprintf(stderr, "  (%d, %d): read back %06x, composed %06x\n", x, y,
                         pa[i] & 0xFFFFFF, pb[i] & 0xFFFFFF);
        ++count;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    std::fprintf(stderr, "  %d pixels differ in (%d, %d)-(%d, %d)\n", count, x0, y0, x1, y1);
}

// 0 when both ways give the same bytes at every step; else what differed.
int compareInChild(const std::string& theme) {
    if (!selectTheme(theme)) return 10;
    if (!buildWindow()) return 11;
    setSoftBoxReadBack(true);
    const std::vector<std::string> readBack = pictures();
    setSoftBoxReadBack(false);
    const std::vector<std::string> composed = pictures();
    if (readBack.size() != composed.size()) return 12;
    // Back in the state of the first picture, the window must show it again.
    // The read-back path does not: it takes the hover outline and the focus
    // ring left in a button's rounded corners for a new backdrop and keeps a
    // trace of them, so the last picture is held against its first.
    const size_t back = readBack.size() - 1;
    for (size_t i = 0; i < readBack.size(); ++i) {
        const std::string& expected = i == back ? readBack[0] : readBack[i];
        if (expected.empty()) return 13;
        if (expected != composed[i]) {
            reportDifference(expected, composed[i]);
            return 20 + static_cast<int>(i);
        }
    }
    // And the composed steady state: redrawn many times, still the same, and
    // with nothing read back once every place has been drawn.
    const uint64_t readBefore = softBoxReadBacks();
    for (int i = 0; i < 20; ++i) {
        windowWidgets().chart->mouseMove(100 + 30 * i, 150);
        frame();
    }
    windowWidgets().chart->mouseMove(5, 5);
    frame();
    if (softBoxReadBacks() != readBefore) return 41;
    return windowBytes() == composed.back() ? 0 : 40;
}

TEST(SoftBoxCompose, EveryThemeGivesTheBytesOfTheReadBack) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    for (const Theme& theme : themeCatalogue()) {
        SCOPED_TRACE(theme.id);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(compareInChild(theme.id));
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // 20 + i: picture i differed (0 frames, 1-6 hovers, 7 off the chart,
        // 8 button and row states, 9 back); 40: the steady state drifted; 41:
        // a redraw read the window back.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
