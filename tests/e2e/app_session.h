// One running flapscan for an end-to-end test: its window, its console, the
// pointer and keys driven through xdotool, window read-backs with region and
// colour checks, and text found by matching the glyphs of the program's font.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xtest.h"

namespace e2e {

using testsupport::RgbImage;
using Millis = std::chrono::milliseconds;

/* Regions, in window coordinates */
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

// The fixed layout of the window.
inline constexpr Rect TitleBox{20, 12, 920, 26};
inline constexpr Rect StatusBox{20, 40, 920, 26};
inline constexpr Rect ChartBox{20, 70, 920, 220};
inline constexpr Rect TableBox{20, 300, 920, 230};
inline constexpr Rect RefreshBox{20, 545, 120, 34};
inline constexpr Rect StopBox{160, 545, 120, 34};
inline constexpr Rect ExampleBox{300, 545, 180, 34};
inline constexpr Rect SummaryBox{20, 600, 920, 28};
// Report-mode rows of the table: from y0 + header 20 + 2, 18 pixels each,
// between the 2-pixel insets.
inline Rect tableRow(int row) { return {22, 322 + 18 * row, 916, 18}; }
// The chart's plot interior right of the legend lines.
inline constexpr Rect PlotBody{110, 77, 820, 186};

constexpr uint32_t rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}
std::string hex(uint32_t pixel);

/* Image checks */
size_t countColour(const RgbImage& image, Rect region, uint32_t colour);
RgbImage crop(const RgbImage& image, Rect region);

struct ImageDiff {
    size_t count = 0;
    Rect bounds;                        // of the differing pixels
    std::vector<std::string> samples;   // "x,y: #before -> #after"
    std::vector<std::string> perRegion; // per widget box: count, extent, largest change
};
// Differences of two read-backs of the same window (same size).
ImageDiff compareImages(const RgbImage& before, const RgbImage& after, size_t maxSamples = 8);
std::string describe(const ImageDiff& diff);

/* Console lines */
// "snapshot K: N processes" exactly: true with K and N.
bool parseSnapshotLine(const std::string& line, long* index, long* processes);
// The status text the last such line in text leads to, "watching live
// (snapshot K: N processes)"; empty when there is none.
std::string lastLiveStatus(const std::string& text);

/* Text, matched against the glyphs of the program's font */
// True when text drawn in the font appears in region with exactly colour on
// every glyph pixel and nowhere else in the glyph box.
bool findText(const RgbImage& image, Rect region, const std::string& text, uint32_t colour);

/* The running program */
class AppSession {
public:
    AppSession();
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Starts flapscan with args (PANELKIT_THEME unset unless env says),
    // placed as where says, and waits for its window and its first snapshot
    // line.
    bool start(std::vector<std::string> args, std::vector<std::string> env = {"PANELKIT_THEME"},
               testsupport::Placement where = {});
    // Sends the close request and waits for the exit; the exit status.
    int close();

    Display* display() const { return display_; }
    Window window() const { return window_; }
    testsupport::ChildProcess& child() { return *child_; }
    // Why start failed, or the program's output so far.
    std::string diagnostics() const;

    // Console positions and waits.
    size_t mark() const { return child_->out().size(); }
    std::string outputSince(size_t from) const { return child_->out().substr(from); }
    bool waitForOutput(const std::string& text, size_t from, Millis timeout);
    void collectFor(Millis duration);  // keeps reading the console
    size_t count(const std::string& text, size_t from = 0) const;

    // Window read-backs.
    RgbImage image();
    // Waits until the program has used no CPU time for 300 ms.
    bool waitForIdle(Millis timeout = Millis(8000));
    // Once idle, reads until two reads 150 ms apart agree (or the timeout passes).
    RgbImage settledImage(Millis timeout = Millis(4000));
    // Reads until accept(image) holds; the last image read either way.
    template <typename Pred>
    bool waitForImage(Pred accept, Millis timeout, RgbImage* last = nullptr);

    // Input through xdotool (XTEST), in window coordinates. Keys go to the
    // window under the pointer (the test server has no window manager).
    bool click(int x, int y, int button = 1);
    bool moveTo(int x, int y);
    bool key(const std::string& name);
    bool xdo(const std::vector<std::string>& args);

    // Another client's window over (x, y, w, h) of ours, mapped then unmapped:
    // the program gets an Expose event for exactly that area.
    void coverAndUncover(Rect area, Millis shown = Millis(200));
    Window cover(Rect area);  // mapped and raised over (x, y, w, h) of our window
    void uncover(Window cover);
    // Paints a rectangle onto the program's window from this connection.
    void scribble(Rect area, uint32_t colour);

private:
    void waitStep(Millis step);

    Display* display_ = nullptr;
    std::unique_ptr<testsupport::ChildProcess> child_;
    Window window_ = 0;
    std::string failure_;
};

template <typename Pred>
bool AppSession::waitForImage(Pred accept, Millis timeout, RgbImage* last) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RgbImage current = image();
        bool ok = current.width > 0 && accept(current);
        if (last) *last = current;
        if (ok) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        collectFor(Millis(50));
    }
}

}  // namespace e2e
