// The soft box renderer: tile rendering for the chart panel and a button, and
// one cached draw of each (read back, blend, write) against an X server, with
// the plain core-drawn panel of the same box as the baseline.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "toolkit/colour.h"
#include "toolkit/render_settings.h"
#include "toolkit/shapes.h"
#include "toolkit/softbox.h"

namespace {

// Times three costs for the same two rectangles: rendering a soft box tile from its key, drawing
// the box with drawSoftBox once its tile is cached, and drawing a plain panel with drawPanel. The
// tile benchmarks need no X server. The draw benchmarks share one window, opened on first use, and
// are skipped with an error if no display can be opened. Each timed draw ends with XSync, so that
// both kinds of drawing include the server's share.
struct Box {
    int x0, y0, x1, y1, radius;
};
constexpr Box Chart{20, 80, 940, 300, 18};   // 920 x 220, radius boxRadius(920, 220, 13)
constexpr Box Button{20, 620, 140, 654, 8};  // 120 x 34
const Colour Top{33, 38, 45}, Bottom{21, 26, 33}, Border{48, 54, 61};

// The key takes the box's size, not its position: Chart gives 940 - 20 = 920 by 300 - 80 = 220.
BoxTileKey keyFor(const Box& b) {
    return softBoxKey(b.x1 - b.x0, b.y1 - b.y0, b.radius, Top, Bottom, Border, 1.0);
}

void renderTile(benchmark::State& state, const Box& box) {
    const BoxTileKey key = keyFor(box);
    for (auto _ : state) {
        BoxTile tile = renderBoxTile(key);
        // Keeps the compiler from dropping the render, whose result is otherwise unused.
        benchmark::DoNotOptimize(tile.pixels.data());
    }
}
void BM_RenderBoxTileChart(benchmark::State& state) { renderTile(state, Chart); }
void BM_RenderBoxTileButton(benchmark::State& state) { renderTile(state, Button); }
BENCHMARK(BM_RenderBoxTileChart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBoxTileButton)->Unit(benchmark::kMicrosecond);

// One mapped 960 x 680 window at the screen's origin, like the application's.
struct Screen {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
};

Screen& screen() {
    // The initializer runs once per process, so a failed open leaves display null for every later
    // caller and is not retried.
    static Screen s = [] {
        Screen made;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name || !(made.display = XOpenDisplay(name))) return made;
        Display* d = made.display;
        made.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 960, 680, 0,
                                          BlackPixel(d, 0), allocPixel(d, 0, {13, 17, 23}));
        // Exposure events must be selected before the window is mapped, or the Expose that the
        // loop below waits for could be missed.
        XSelectInput(d, made.window, ExposureMask);
        XMapWindow(d, made.window);
        // Polls at most 500 times with 2 ms sleeps, about one second, then goes on even if no
        // Expose came, so a silent server cannot hang the run.
        for (int i = 0; i < 500; ++i) {
            XEvent event;
            if (XCheckTypedWindowEvent(d, made.window, Expose, &event)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        made.gc = DefaultGC(d, 0);
        return made;
    }();
    return s;
}

bool skipWithoutDisplay(benchmark::State& state) {
    if (screen().display) return false;
    state.SkipWithError("no X display: set DISPLAY (e.g. Xvfb :57 -screen 0 1920x1080x24 &)");
    return true;
}

void drawCached(benchmark::State& state, const Box& box) {
    if (skipWithoutDisplay(state)) return;
    Screen& s = screen();
    const bool drawn = drawSoftBox(s.display, s.window, s.gc, box.x0, box.y0, box.x1, box.y1,
                                   box.radius, Top, Bottom, Border, 1.0);  // fills the cache
    if (!drawn) {
        state.SkipWithError("drawSoftBox refused: the screen is not 24-bit TrueColor");
        return;
    }
    // Read after the untimed first draw, so that draw's own render is not counted; a different
    // value after the loop means that a timed draw was not served from the cache.
    const uint64_t rendered = boxTileCache().rendered;
    for (auto _ : state) {
        drawSoftBox(s.display, s.window, s.gc, box.x0, box.y0, box.x1, box.y1, box.radius, Top,
                    Bottom, Border, 1.0);
        XSync(s.display, False);  // count the server's work on the written image too
    }
    if (boxTileCache().rendered != rendered) state.SkipWithError("the tile was rendered again");
}
void BM_DrawSoftBoxCachedChart(benchmark::State& state) { drawCached(state, Chart); }
void BM_DrawSoftBoxCachedButton(benchmark::State& state) { drawCached(state, Button); }
BENCHMARK(BM_DrawSoftBoxCachedChart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawSoftBoxCachedButton)->Unit(benchmark::kMicrosecond);

// Baseline: the plain panel core X draws for the same box (rectangles and arcs).
void drawPlain(benchmark::State& state, const Box& box) {
    if (skipWithoutDisplay(state)) return;
    Screen& s = screen();
    Style style;
    // The colours are allocated before the loop, so the timing holds only the panel's drawing
    // requests and the sync.
    style.pixel[RoleFace] = allocPixel(s.display, 0, Top);
    style.pixel[RoleBorder] = allocPixel(s.display, 0, Border);
    style.cornerRadius = 6;
    for (auto _ : state) {
        drawPanel(s.display, s.window, s.gc, style, box.x0, box.y0, box.x1, box.y1);
        XSync(s.display, False);
    }
}
void BM_DrawPlainPanelChart(benchmark::State& state) { drawPlain(state, Chart); }
void BM_DrawPlainPanelButton(benchmark::State& state) { drawPlain(state, Button); }
BENCHMARK(BM_DrawPlainPanelChart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPlainPanelButton)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
