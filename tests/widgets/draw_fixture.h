// A real X window on the test server for the widget drawing tests: one
// connection and one mapped 960 x 680 window for the whole program (fonts and
// pixels are cached per connection), a style table like the application's, and
// read-back of window pixels as colours. Parameterised by theme: none or "nord".
#pragma once

// gtest before Xlib: Xlib's macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/themes.h"
#include "toolkit/colour.h"
#include "toolkit/render_settings.h"
#include "toolkit/shapes.h"
#include "toolkit/text.h"

struct TestWindow {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
};

inline constexpr Colour WindowBackground{16, 32, 48};

inline TestWindow& testWindow() {
    static TestWindow w = [] {
        TestWindow t;
        t.display = XOpenDisplay(nullptr);
        if (!t.display) return t;
        t.screen = DefaultScreen(t.display);
        t.window = XCreateSimpleWindow(t.display, RootWindow(t.display, t.screen), 0, 0, 960, 680,
                                       0, 0, packColour(WindowBackground));
        XSelectInput(t.display, t.window, ExposureMask);
        XMapWindow(t.display, t.window);
        XEvent ev;
        XWindowEvent(t.display, t.window, ExposureMask, &ev);
        t.gc = DefaultGC(t.display, t.screen);
        return t;
    }();
    return w;
}

// The window's pixels at one moment, as colours (24-bit TrueColor).
class WindowPixels {
public:
    explicit WindowPixels(const TestWindow& w) {
        XSync(w.display, False);
        image_ = XGetImage(w.display, w.window, 0, 0, 960, 680, AllPlanes, ZPixmap);
    }
    ~WindowPixels() {
        if (image_) XDestroyImage(image_);
    }
    WindowPixels(const WindowPixels&) = delete;
    WindowPixels& operator=(const WindowPixels&) = delete;
    bool ok() const { return image_ != nullptr; }
    Colour at(int x, int y) const {
        unsigned long p = XGetPixel(image_, x, y);
        return Colour{static_cast<int32_t>((p >> 16) & 255), static_cast<int32_t>((p >> 8) & 255),
                      static_cast<int32_t>(p & 255)};
    }
    // Pixels of colour c in the rectangle [x0, x1) x [y0, y1).
    int count(Colour c, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y) == c;
        return n;
    }

private:
    XImage* image_ = nullptr;
};

// The colour a soft box gives its interior at box row y of h rows.
inline Colour softRow(Colour face, int y, int h) {
    Colour top = lighten(face, toolkitStyle().lightenAmount);
    Colour bottom = darken(face, toolkitStyle().darkenAmount);
    double t = static_cast<double>(y) / (h - 1);
    auto mix = [t](int a, int b) { return static_cast<int32_t>(std::lround(a + (b - a) * t)); };
    return {mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue)};
}

inline std::ostream& operator<<(std::ostream& os, const Colour& c) {
    return os << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// GetParam(): the theme id, or "" for none.
class DrawTest : public ::testing::TestWithParam<std::string> {
protected:
    TestWindow& w = testWindow();
    StyleTable table;

    void SetUp() override {
        if (!w.display) GTEST_SKIP() << "no DISPLAY";
        resetRenderSettings();
        const Theme* theme = GetParam().empty() ? nullptr : findTheme(GetParam());
        setSelectedTheme(theme);
        applyThemeStyle(theme);
        softPanelDrawn() = false;
        outlineSkip() = OutlineSkip{};
        table.display = w.display;
        table.window = w.window;
        table.screen = w.screen;
        table.gc = w.gc;
        addStyle(table, "default", themeColour(2, {225, 225, 225}), themeColour(5, {120, 120, 120}),
                 themeColour(1, {60, 60, 60}), themeColour(1, {20, 20, 20}), 6, 1,
                 "-misc-fixed-medium-r-normal--13-*");
        addStyle(table, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                 "-misc-fixed-medium-r-normal--13-*");
        table.currentStyle = 0;
        ASSERT_EQ(table.styles.size(), 2u);
        ASSERT_NE(table.styles[0].font, nullptr);
        XClearWindow(w.display, w.window);
    }
    void TearDown() override {
        setSelectedTheme(nullptr);
        resetRenderSettings();
    }
    bool themed() const { return !GetParam().empty(); }
    const Style& defaultStyle() const { return table.styles[0]; }
};

inline std::string themeName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param.empty() ? std::string("plain") : info.param;
}

#define FS_THEMES_AND_PLAIN(suite) \
    INSTANTIATE_TEST_SUITE_P(Looks, suite, ::testing::Values(std::string(), std::string("nord")), \
                             themeName)
