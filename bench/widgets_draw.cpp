// Cost of one draw of each widget on a real X server, as every pointer motion
// pays it: the chart with 8 series of 512 points (and without series) and the
// crosshair showing, the table with 11 visible rows, a button and a label;
// plain and with the "nord" look. Each iteration ends with XSync so the
// server's work is counted too; the baseline is that round trip alone. Reads DISPLAY; skips without one.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/themes.h"
#include "toolkit/render_settings.h"
#include "toolkit/text.h"
#include "widgets/button.h"
#include "widgets/graph.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

namespace {

struct BenchWindow {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
};

BenchWindow& benchWindow() {
    static BenchWindow w = [] {
        BenchWindow b;
        b.display = XOpenDisplay(nullptr);
        if (!b.display) return b;
        b.screen = DefaultScreen(b.display);
        b.window = XCreateSimpleWindow(b.display, RootWindow(b.display, b.screen), 0, 0, 960, 680,
                                       0, 0, WhitePixel(b.display, b.screen));
        XSelectInput(b.display, b.window, ExposureMask);
        XMapWindow(b.display, b.window);
        XEvent ev;
        XWindowEvent(b.display, b.window, ExposureMask, &ev);
        b.gc = DefaultGC(b.display, b.screen);
        return b;
    }();
    return w;
}

// Theme selection and the application's two styles, per benchmark.
struct Look {
    StyleTable table;
    explicit Look(const BenchWindow& w, bool themed) {
        resetRenderSettings();
        const Theme* theme = themed ? findTheme("nord") : nullptr;
        setSelectedTheme(theme);
        applyThemeStyle(theme);
        table.display = w.display;
        table.window = w.window;
        table.screen = w.screen;
        table.gc = w.gc;
        addStyle(table, "default", themeColour(2, {225, 225, 225}), themeColour(5, {120, 120, 120}),
                 themeColour(1, {60, 60, 60}), themeColour(1, {20, 20, 20}), 6, 1,
                 "-misc-fixed-medium-r-normal--13-*");
        addStyle(table, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                 "-misc-fixed-medium-r-normal--13-*");
    }
    ~Look() {
        setSelectedTheme(nullptr);
        resetRenderSettings();
    }
};

template <typename Draw>
void runFrames(benchmark::State& state, const BenchWindow& w, Draw draw) {
    for (auto _ : state) {
        draw();
        XSync(w.display, False);
    }
}

void BM_RoundTrip(benchmark::State& state) {
    BenchWindow& w = benchWindow();
    if (!w.display) return state.SkipWithError("no DISPLAY");
    runFrames(state, w, [] {});
}

void BM_ChartDraw(benchmark::State& state) {
    BenchWindow& w = benchWindow();
    if (!w.display) return state.SkipWithError("no DISPLAY");
    Look look(w, state.range(0) != 0);
    Graph chart(w.display, w.screen, w.window, w.gc, look.table, 20, 70, 920, 220);
    chart.series.clear();
    for (int s = 0; s < state.range(1); ++s) {
        std::vector<double> values(512);
        for (int i = 0; i < 512; ++i) values[i] = s * 3 + 10 * std::sin(i * 0.05 + s);
        chart.addSeries("series" + std::to_string(s), Colour{30 * s, 80, 200 - 20 * s}, values);
    }
    chart.xLabels.resize(512);
    for (int i = 0; i < 512; i += 10) chart.xLabels[i] = std::to_string(i) + "s";
    chart.mouseMove(400, 150);
    runFrames(state, w, [&] { chart.draw(); });
}

void BM_TableDraw(benchmark::State& state) {
    BenchWindow& w = benchWindow();
    if (!w.display) return state.SkipWithError("no DISPLAY");
    Look look(w, state.range(0) != 0);
    ListView table(w.display, w.screen, w.window, w.gc, look.table, 20, 300, 920, 230);
    table.columns.clear();
    table.addColumn("COMMAND", 400);
    table.addColumn("RESTARTS", 200);
    table.rows.clear();
    for (int i = 0; i < 40; ++i)
        table.rows.push_back({"/usr/lib/some/long/path/to/a/daemon-" + std::to_string(i) +
                                  " --with --many --arguments --that --do --not --fit",
                              std::to_string(100 - i)});
    runFrames(state, w, [&] { table.draw(); });
}

void BM_ButtonDraw(benchmark::State& state) {
    BenchWindow& w = benchWindow();
    if (!w.display) return state.SkipWithError("no DISPLAY");
    Look look(w, state.range(0) != 0);
    Button button(w.display, w.screen, w.window, w.gc, look.table, 300, 545, 180, 34);
    button.caption = "Show example data";
    button.focused = true;
    runFrames(state, w, [&] { button.draw(); });
}

void BM_LabelDraw(benchmark::State& state) {
    BenchWindow& w = benchWindow();
    if (!w.display) return state.SkipWithError("no DISPLAY");
    Look look(w, state.range(0) != 0);
    Label label(w.display, w.screen, w.window, w.gc, look.table, 20, 600, 920, 28);
    label.caption = "live: 120 snapshots; 14 restarts total (myapp 9, nginx 3, worker 2)";
    runFrames(state, w, [&] { label.draw(); });
}

}  // namespace

BENCHMARK(BM_RoundTrip);
// First argument: 0 plain look, 1 the "nord" theme with the rounded look.
// Chart: second argument the number of 512-point series (0: frame, grid, labels only).
BENCHMARK(BM_ChartDraw)->Args({0, 8})->Args({1, 8})->Args({0, 0})->Args({1, 0});
BENCHMARK(BM_TableDraw)->Arg(0)->Arg(1);
BENCHMARK(BM_ButtonDraw)->Arg(0)->Arg(1);
BENCHMARK(BM_LabelDraw)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
