// The window's frames with many restarted commands against few: the hover
// redraw (the pointer moved over the chart: redrawHover, as the event loop
// calls it; on a build without it, a full redraw) and the
// once-a-second frame (the view refreshed from the watch's state, then
// redrawn), each with 10 and with 500 commands that restarted over 60
// snapshots of a fixture process table, with no theme and with "nord". The
// figure that matters is the ratio of 500 to 10 in each.
//
// The theme is process-wide and fixed at start-up, so the program runs itself
// once per theme (--scale-theme=nord, then none), passing the other arguments
// on. Needs DISPLAY; skips without one.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/options.h"
#include "app/window.h"
#include "tests/support/fixture_tree.h"
#include "toolkit/frame.h"
#include "app/view_refresh.h"
#include "run/watch_run.h"
#include "widgets/graph.h"

extern char** environ;

namespace {

constexpr const char* ThemeFlag = "--scale-theme=";
// Stays empty in the parent run; that is how main tells it from a child.
std::string benchTheme;
constexpr int Snapshots = 60;

// Feeds a made-up command line to the option parser. "none" passes no --theme at all, and
// PANELKIT_THEME is unset first so that a value inherited from the caller does not take part.
bool selectTheme(const std::string& theme) {
    unsetenv("PANELKIT_THEME");
    std::vector<std::string> words{"flapscan"};
    if (theme != "none") words.insert(words.end(), {"--theme", theme});
    // These pointers lead into the strings of words, which must not change or grow before the
    // parser returns.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return parseCommonOptions(static_cast<int>(words.size()), argv.data(), "flapscan", "1.0.0",
                              "app options: none (GUI app; common options above)", {},
                              {"process_count", "procs_running"}, appOptions()) == ParseRun;
}

// Polls every 10 ms for at most five seconds. The pass that finds an Expose still drains the
// queue, so exposures that arrive together are all answered; if none comes, it returns without an
// error.
void answerFirstExposure(AppHandles& app) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool exposed = false;
    while (std::chrono::steady_clock::now() < deadline && !exposed) {
        while (XPending(app.display)) {
            XEvent ev;
            XNextEvent(app.display, &ev);
            if (ev.type != Expose) continue;
            exposed = true;
            const XExposeEvent& e = ev.xexpose;
            if (!repaintExposed(app.display, app.window, e.x, e.y, e.width, e.height)) redrawAll();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* The window as main builds it, and one watch per command count */

struct Scene {
    // Owned by the Scene and so by the map, while run and view stay allocated until the process
    // ends.
    std::unique_ptr<FixtureTree> tree;
    WatchRun* run = nullptr;
    WatchWidgets* view = nullptr;
};
// Keyed by command count. sceneFor hands out references into it, which stay valid when another
// count is added because map nodes do not move.
std::map<int, Scene> scenes;
bool windowReady = false;

// Fails only when the display cannot be opened. windowReady is set last, after the first exposure
// has been waited for.
bool buildWindow() {
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) return false;
    createMainWindow(app, appOptions());
    mapMainWindow(app);
    app.gc = DefaultGC(app.display, app.screen);
    setupLayout(app, {[] {}, [] {}, [] {}});
    answerFirstExposure(app);
    windowReady = true;
    return true;
}

// commands that restart at different rates over Snapshots snapshots.
Scene& sceneFor(int commands) {
    Scene& scene = scenes[commands];
    // A set run marks a finished scene, so the history is simulated once per count even though the
    // benchmark library may call a benchmark function several times.
    if (scene.run) return scene;
    scene.tree = std::make_unique<FixtureTree>();
    scene.run = new WatchRun(scene.tree->root());  // console lines go nowhere
    scene.view = new WatchWidgets;
    WindowWidgets& w = windowWidgets();
    *scene.view = {w.statusLabel, w.summaryLabel, w.chart, w.table, [] {}};
    WatchWidgets* view = scene.view;
    // Captures the pointer by value, so the handler outlives this function and sees the redraw
    // that show later puts into the same object.
    scene.run->view.showState.add([view](WatchRun& r) { showState(r, *view); });
    std::vector<std::int32_t> pids(static_cast<size_t>(commands));
    // Pids only count up, so a restart is a new pid under an old name and no pid comes back.
    std::int32_t next = 1000;
    auto name = [](int k) { return "cmd-" + std::to_string(k); };
    for (int k = 0; k < commands; ++k) {
        pids[k] = next++;
        scene.tree->addProcess(pids[k], name(k), 10000u + static_cast<std::uint64_t>(pids[k]));
    }
    scene.run->startLive();
    for (int t = 1; t < Snapshots; ++t) {
        for (int k = 0; k < commands; ++k) {
            // Command k is replaced every 1 + k % 5 snapshots: k = 0 at each of the 59 ticks, k =
            // 4 at t = 5, 10, up to 55, which is 11 times. Ten commands make 264 restarts, 500
            // make 13200.
            if (t % (1 + k % 5) != 0) continue;
            scene.tree->remove(std::to_string(pids[k]));
            pids[k] = next++;
            scene.tree->addProcess(pids[k], name(k), 10000u + static_cast<std::uint64_t>(pids[k]));
        }
        // Ticks after all replacements of this step, so the watch never looks between a removal
        // and its new process.
        scene.run->tick();
    }
    scene.run->stop();
    return scene;
}

// Puts the scene's state into the window (and keeps the redraw for the benchmark).
void show(Scene& scene) {
    // Drops any redraw that showState asks for, which leaves the redrawAll below to draw the
    // frame.
    scene.view->redraw = [] {};
    showState(*scene.run, *scene.view);
    // Stays in place for the timed showState calls of BM_SnapshotFrame, which make no redraw call
    // of their own.
    scene.view->redraw = redrawAll;
    redrawAll();
    // Returns once the server has handled the drawing, so the reports on its copies are queued
    // before the loop drains them.
    XSync(appHandles().display, False);
    while (XPending(appHandles().display)) {
        XEvent ev;
        XNextEvent(appHandles().display, &ev);
        // The server answers a copy with one NoExpose, or with several GraphicsExpose events whose
        // count falls to 0 on the last; the final argument marks that end.
        if (ev.type == NoExpose) backBufferCopyReported(ev.xnoexpose.drawable, false, true);
        if (ev.type == GraphicsExpose)
            backBufferCopyReported(ev.xgraphicsexpose.drawable, true, ev.xgraphicsexpose.count == 0);
    }
}

/* Benchmarks */

void BM_HoverRedraw(benchmark::State& state) {
    if (!windowReady) {
        state.SkipWithError("no display");
        return;
    }
    // Built and shown before the timed loop, so the simulated history does not count in the
    // figure.
    Scene& scene = sceneFor(static_cast<int>(state.range(0)));
    show(scene);
    Graph* chart = windowWidgets().chart;
    const PlotArea plot = chart->plotArea();
    int step = 0;
    for (auto _ : state) {
        // Across the plot and back, as a pointer moves.
        int x = plot.x + 1 + (step * 37) % std::max(1, plot.width - 2);
        // The max keeps the modulus above zero on a tiny plot. At height 100 the offsets are 1,
        // 14, 27 and so on; step 8 wraps to 1 + 104 % 98 = 7.
        int y = plot.y + 1 + (step * 13) % std::max(1, plot.height - 2);
        ++step;
        chart->mouseMove(x, y);
        redrawHover();
        // Makes the time include the server's share; otherwise Xlib could leave requests in its
        // buffer.
        XSync(appHandles().display, False);
        // The reports on the last full redraw's copy, as the event loop takes them.
        while (XPending(appHandles().display)) {
            XEvent ev;
            XNextEvent(appHandles().display, &ev);
            if (ev.type == NoExpose) backBufferCopyReported(ev.xnoexpose.drawable, false, true);
            if (ev.type == GraphicsExpose)
                backBufferCopyReported(ev.xgraphicsexpose.drawable, true, ev.xgraphicsexpose.count == 0);
        }
    }
    chart->hoverActive = false;
    state.SetLabel("theme " + benchTheme + ", " + std::to_string(chart->series.size()) + " series drawn");
}

void BM_SnapshotFrame(benchmark::State& state) {
    if (!windowReady) {
        state.SkipWithError("no display");
        return;
    }
    Scene& scene = sceneFor(static_cast<int>(state.range(0)));
    show(scene);
    // The window is shared with BM_HoverRedraw, so a hover left over from there must not add to
    // this frame.
    windowWidgets().chart->hoverActive = false;
    for (auto _ : state) {
        showState(*scene.run, *scene.view);
        XSync(appHandles().display, False);
    }
    state.SetLabel("theme " + benchTheme);
}

/* Reporting the ratios */

class ScaleReporter : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then keeps the real time per iteration: 0.6 s over 200 iterations is stored
    // as 0.003.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations == 0 || run.error_occurred) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = seconds;
            } else {
                // Repetitions share one name, so the last one overwrites those before it.
                single_[name] = seconds;
            }
        }
    }
    // Searches the medians first, so a single run counts only where no median was reported.
    // Returns 0 when no name begins with prefix.
    double seconds(const std::string& prefix) const {
        for (const auto* table : {&medians_, &single_})
            for (const auto& [name, s] : *table)
                if (name.rfind(prefix, 0) == 0) return s;
        return 0.0;
    }

private:
    std::map<std::string, double> medians_, single_;
};

void printRatios(const ScaleReporter& reporter) {
    for (const char* bench : {"BM_HoverRedraw", "BM_SnapshotFrame"}) {
        // The closing slash ends the argument, so "/10/" cannot match a name with 100.
        double few = reporter.seconds(std::string(bench) + "/10/");
        double many = reporter.seconds(std::string(bench) + "/500/");
        // A benchmark that was filtered out or skipped has no time, hence no ratio.
        if (few <= 0 || many <= 0) continue;
        std::printf("theme %s: %s %.3f ms with 10 commands, %.3f ms with 500: 500/10 = %.2f\n",
                    benchTheme.c_str(), bench, few * 1e3, many * 1e3, many / few);
    }
    std::fflush(stdout);
}

// Runs the themes one after another. A failed child sets the status to 1 but the next theme still
// runs; a failed spawn ends the whole run.
int runChildren(int argc, char** argv) {
    int status = 0;
    for (const char* theme : {"nord", "none"}) {
        std::vector<std::string> words{"/proc/self/exe"};
        for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
        words.push_back(std::string(ThemeFlag) + theme);
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        // The child writes to the same stdout, so the parent's buffered text has to go out first
        // to keep its place.
        std::fflush(stdout);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) {
            std::perror("chart_scale_bench: posix_spawn");
            return 1;
        }
        int raw = 0;
        // Waiting here keeps two children from competing for the processor and the display while
        // they measure.
        waitpid(pid, &raw, 0);
        // A child killed by a signal counts as failed too; one that skipped for want of a display
        // exits with 0 and does not.
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Takes the flag out of the arguments, since the benchmark library does not know it; the
        // rest stay in order.
        if (std::strncmp(argv[i], ThemeFlag, std::strlen(ThemeFlag)) == 0)
            benchTheme = argv[i] + std::strlen(ThemeFlag);
        else
            rest.push_back(argv[i]);
    }
    if (benchTheme.empty()) return runChildren(argc, argv);
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one.
    if (!display || !*display) {
        std::printf("chart_scale_bench: DISPLAY is not set; skipped\n");
        return 0;
    }
    // Has to come before buildWindow, which creates the window from the options parsed here.
    if (!selectTheme(benchTheme)) {
        std::fprintf(stderr, "chart_scale_bench: cannot select theme %s\n", benchTheme.c_str());
        return 1;
    }
    if (!buildWindow()) {
        std::printf("chart_scale_bench: cannot open display %s; skipped\n", display);
        return 0;
    }
    // The arguments and UseRealTime shape the names that printRatios looks up, such as
    // "BM_HoverRedraw/10/real_time". Wall time is needed because the X server's work is not in
    // this process's CPU time.
    for (auto* bench : {benchmark::RegisterBenchmark("BM_HoverRedraw", BM_HoverRedraw),
                        benchmark::RegisterBenchmark("BM_SnapshotFrame", BM_SnapshotFrame)})
        bench->Arg(10)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);
    int restArgc = static_cast<int>(rest.size());
    // Removes the flags it recognises from rest and lowers restArgc to match.
    benchmark::Initialize(&restArgc, rest.data());
    ScaleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
