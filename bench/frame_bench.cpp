// Full frames of the real window: the layout, styles and widgets of the
// program, showing the example run, redrawn with redrawAll and ended with an
// XSync; and hover redraws (a pointer motion over the chart, then the redraw
// the event loop makes of it). With no theme and with nord, github-light and
// dracula (rounded, soft boxes), each themed one twice: composed from the
// backdrop memory as the program draws, and with the window read back before
// every soft box as it did before. Beside it the floor of the read-back
// design: just the window read-backs and image writes that the frame's six
// soft boxes need (XGetImage + XPutImage of each box's tile area clipped to
// the window), and nothing else.
//
// The theme is process-wide and fixed at start-up, so the program runs itself
// once per theme and path (--frame-theme=NAME, --frame-readback), passing the
// other arguments (the usual --benchmark_* flags) on, and ends with the
// themed/plain ratios of the runs. With --frame-server=PID (the X server's
// pid) it also gives the server's CPU time a hover. Needs DISPLAY; skips
// without one.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/options.h"
#include "app/window.h"
#include "widgets/graph.h"
#include "toolkit/frame.h"
#include "toolkit/softbox.h"
#include "app/view_refresh.h"
#include "run/watch_run.h"

extern char** environ;

namespace {

constexpr const char* ThemeFlag = "--frame-theme=";
constexpr const char* ReadBackFlag = "--frame-readback";
constexpr const char* ServerFlag = "--frame-server=";  // the X server's pid, for its CPU
pid_t serverPid = 0;
// CPU seconds per hover redraw of this program and of the X server (0: unknown).
double hoverClientCpu = 0, hoverServerCpu = 0;
std::string benchTheme;  // a theme or "none" in a child run
bool benchReadBack = false;

/* The window as main builds it */

struct Bench {
    Display* display = nullptr;
    Window window = 0;
    bool ready = false;
};
Bench bench;

// Chooses the theme the way the program does: through the option parser.
bool selectTheme(const std::string& theme) {
    unsetenv("PANELKIT_THEME");
    std::vector<std::string> words{"flapscan"};
    if (theme != "none") words.insert(words.end(), {"--theme", theme});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return parseCommonOptions(static_cast<int>(words.size()), argv.data(), "flapscan", "1.0.0",
                              "app options: none (GUI app; common options above)", {},
                              {"process_count", "procs_running"}, appOptions()) == ParseRun;
}

// Serves the first exposures as the event loop does, so that the back buffer
// is kept from then on, like in the running program.
void answerFirstExposure(AppHandles& app) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool exposed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(app.display)) {
            XEvent ev;
            XNextEvent(app.display, &ev);
            if (ev.type != Expose) continue;
            exposed = true;
            const XExposeEvent& e = ev.xexpose;
            if (!repaintExposed(app.display, app.window, e.x, e.y, e.width, e.height)) redrawAll();
        }
        if (exposed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool buildWindow() {
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) return false;
    createMainWindow(app, appOptions());
    mapMainWindow(app);
    app.gc = DefaultGC(app.display, app.screen);

    static WatchRun* run = new WatchRun("/proc");
    static WatchWidgets* view = new WatchWidgets;
    setupLayout(app, {[] {}, [] {}, [] {}});
    WindowWidgets& w = windowWidgets();
    *view = {w.statusLabel, w.summaryLabel, w.chart, w.table, redrawAll};
    run->view.showState.add([](WatchRun& r) { showState(r, *view); });
    run->view.showStopped.add([](WatchRun& r) { showStopped(r, *view); });
    answerFirstExposure(app);
    run->runExample();
    XSync(app.display, False);
    bench = {app.display, app.window, true};
    return true;
}

/* The floor: the soft boxes' read-backs and writes */

struct Area {
    int x, y, width, height;
};

// Every soft box of a frame with the rounded look, as (x, y, width, height):
// the chart, the two table header panels, the three buttons.
constexpr Area SoftBoxes[] = {
    {20, 70, 920, 220}, {22, 301, 400, 19}, {422, 301, 200, 19},
    {20, 545, 120, 34}, {160, 545, 120, 34}, {300, 545, 180, 34},
};
constexpr int SoftBoxMargin = 24;  // shadow offset 6 + blur 16 + 2

// The tile areas of the soft boxes, clipped to a window of this size.
std::vector<Area> softBoxAreas(int windowWidth, int windowHeight) {
    std::vector<Area> areas;
    for (const Area& b : SoftBoxes) {
        int x0 = std::max(b.x - SoftBoxMargin, 0), y0 = std::max(b.y - SoftBoxMargin, 0);
        int x1 = std::min(b.x + b.width + SoftBoxMargin, windowWidth);
        int y1 = std::min(b.y + b.height + SoftBoxMargin, windowHeight);
        if (x1 > x0 && y1 > y0) areas.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return areas;
}

/* Benchmarks */

void BM_Frame(benchmark::State& state) {
    if (!bench.ready) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        redrawAll();
        XSync(bench.display, False);
    }
    state.SetLabel("theme " + benchTheme);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The X server's user and system time, from its stat file.
double serverCpuSeconds() {
    if (!serverPid) return 0;
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(serverPid) + "/stat").c_str(), "r");
    if (!stat) return 0;
    char text[2048] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* rest = std::strrchr(text, ')');
    if (!rest || got == 0) return 0;
    unsigned long utime = 0, stime = 0;
    // Fields 14 and 15; after the ')' come fields 3 to 13.
    if (std::sscanf(rest + 2, "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The pointer moving over the plot, a step a redraw, as the event loop
// answers each motion.
void BM_Hover(benchmark::State& state) {
    if (!bench.ready) {
        state.SkipWithError("no display");
        return;
    }
    Graph* chart = windowWidgets().chart;
    int step = 0;
    const double client0 = processCpuSeconds(), server0 = serverCpuSeconds();
    for (auto _ : state) {
        chart->mouseMove(120 + (step++ % 80) * 10, 180);
        redrawAll();
        XSync(bench.display, False);
    }
    const double hovers = static_cast<double>(state.iterations());
    hoverClientCpu = (processCpuSeconds() - client0) / hovers;
    hoverServerCpu = serverPid ? (serverCpuSeconds() - server0) / hovers : 0;
    state.SetLabel("theme " + benchTheme);
}

void BM_SoftBoxFloor(benchmark::State& state) {
    if (!bench.ready) {
        state.SkipWithError("no display");
        return;
    }
    Display* d = bench.display;
    GC gc = DefaultGC(d, DefaultScreen(d));
    XWindowAttributes attrs;
    XGetWindowAttributes(d, bench.window, &attrs);
    const std::vector<Area> areas = softBoxAreas(attrs.width, attrs.height);
    long pixels = 0;
    for (const Area& a : areas) pixels += static_cast<long>(a.width) * a.height;
    for (auto _ : state) {
        for (const Area& a : areas) {
            XImage* image = XGetImage(d, bench.window, a.x, a.y, static_cast<unsigned>(a.width),
                                      static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
            if (!image) continue;
            XPutImage(d, bench.window, gc, image, 0, 0, a.x, a.y, static_cast<unsigned>(a.width),
                      static_cast<unsigned>(a.height));
            XDestroyImage(image);
        }
        XSync(d, False);
    }
    state.SetLabel(std::to_string(areas.size()) + " areas, " + std::to_string(pixels) + " pixels");
}

/* Reporting the figures that matter */

// Keeps the real time per iteration of each benchmark: the median when
// repetitions were asked for, else the single run.
class FrameReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations == 0 || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = seconds;
            } else {
                single_[name] = seconds;
            }
        }
    }
    // Seconds per iteration, 0 when the benchmark did not run.
    double seconds(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        auto s = single_.find(name);
        return s == single_.end() ? 0.0 : s->second;
    }

private:
    std::map<std::string, double> medians_, single_;
};

// One line the parent reads: "figure THEME PATH FRAME_S HOVER_S".
void printFigures(const FrameReporter& reporter) {
    const double frame = reporter.seconds("BM_Frame"), hover = reporter.seconds("BM_Hover");
    const double floor = reporter.seconds("BM_SoftBoxFloor");
    const char* path = benchTheme == "none" ? "plain" : benchReadBack ? "read-back" : "composed";
    if (frame <= 0) return;
    if (floor > 0) {
        std::printf("theme %s (%s): soft-box floor %.3f ms; frame / floor = %.2f\n",
                    benchTheme.c_str(), path, floor * 1e3, frame / floor);
    }
    std::printf("figure %s %s %.9f %.9f %.9f %.9f\n", benchTheme.c_str(), path, frame, hover,
                hoverClientCpu, hoverServerCpu);
    std::fflush(stdout);
}

/* One run per theme and path */

struct Figure {
    std::string theme, path;
    double frame = 0, hover = 0;
    double hoverClient = 0, hoverServer = 0;  // CPU seconds a hover
};

// Runs this program with extra arguments, echoing its output; the figure
// lines it printed.
bool runChild(const std::vector<std::string>& base, const std::vector<std::string>& extra,
              std::vector<Figure>& figures) {
    std::vector<std::string> words = base;
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::fflush(stdout);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "frame_bench: posix_spawn failed\n");
        return false;
    }
    std::FILE* text = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, text)) {
        char theme[64], path[64];
        double frame = 0, hover = 0, client = 0, server = 0;
        // The console reporter's colour codes may come before it on the line.
        const char* figure = std::strstr(line, "figure ");
        if (figure && std::sscanf(figure, "figure %63s %63s %lf %lf %lf %lf", theme, path, &frame,
                                  &hover, &client, &server) == 6)
            figures.push_back({theme, path, frame, hover, client, server});
        else
            std::fputs(line, stdout);
    }
    std::fclose(text);
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

void printRatios(const std::vector<Figure>& figures) {
    const Figure* plain = nullptr;
    for (const Figure& f : figures)
        if (f.theme == "none") plain = &f;
    if (!plain) return;
    std::printf("\n%-14s %-10s %10s %8s %8s %10s %8s %8s %12s %12s\n", "theme", "path",
                "frame ms", "fps", "/plain", "hover ms", "fps", "/plain", "hover cpu ms",
                "server ms");
    for (const Figure& f : figures) {
        std::printf("%-14s %-10s %10.3f %8.0f %8.2f %10.3f %8.0f %8.2f %12.3f %12.3f\n",
                    f.theme.c_str(), f.path.c_str(), f.frame * 1e3, 1 / f.frame,
                    f.frame / plain->frame, f.hover * 1e3, f.hover > 0 ? 1 / f.hover : 0.0,
                    f.hover > 0 && plain->hover > 0 ? f.hover / plain->hover : 0.0,
                    f.hoverClient * 1e3, f.hoverServer * 1e3);
    }
    std::printf("(hover cpu and server: CPU time of this program and of the X server a hover;"
                " the server's only with --frame-server=PID)\n");
}

int runChildren(int argc, char** argv) {
    std::vector<std::string> base{"/proc/self/exe"};
    for (int i = 1; i < argc; ++i) base.emplace_back(argv[i]);
    std::vector<Figure> figures;
    int status = 0;
    for (const char* theme : {"none", "nord", "github-light", "dracula"}) {
        const std::string flag = std::string(ThemeFlag) + theme;
        if (!runChild(base, {flag}, figures)) status = 1;
        if (std::string(theme) != "none" && !runChild(base, {flag, ReadBackFlag}, figures))
            status = 1;
    }
    printRatios(figures);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], ThemeFlag, std::strlen(ThemeFlag)) == 0) {
            benchTheme = argv[i] + std::strlen(ThemeFlag);
        } else if (std::strcmp(argv[i], ReadBackFlag) == 0) {
            benchReadBack = true;
        } else if (std::strncmp(argv[i], ServerFlag, std::strlen(ServerFlag)) == 0) {
            serverPid = static_cast<pid_t>(std::atol(argv[i] + std::strlen(ServerFlag)));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (benchTheme.empty()) return runChildren(argc, argv);

    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("frame_bench: DISPLAY is not set; skipped\n");
        return 0;
    }
    if (!selectTheme(benchTheme)) {
        std::fprintf(stderr, "frame_bench: cannot select theme %s\n", benchTheme.c_str());
        return 1;
    }
    setSoftBoxReadBack(benchReadBack);
    if (!buildWindow()) {
        std::printf("frame_bench: cannot open display %s; skipped\n", display);
        return 0;
    }
    benchmark::RegisterBenchmark("BM_Frame", BM_Frame)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Hover", BM_Hover)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Without a theme nothing is drawn soft, so there is no floor to compare with.
    if (benchTheme != "none" && benchReadBack) {
        benchmark::RegisterBenchmark("BM_SoftBoxFloor", BM_SoftBoxFloor)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    int restArgc = static_cast<int>(rest.size());
    benchmark::Initialize(&restArgc, rest.data());
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printFigures(reporter);
    benchmark::Shutdown();
    return 0;
}
