/*
 * Drives the real program on an X server for end-to-end tests and looks at what it draws and
 * prints. An AppSession holds its own display connection, the child process and the child's
 * window; start must succeed before input is sent, output awaited or a picture taken. Waiting is
 * done by reading the child's stdout in short steps. The pictures go to free functions that count
 * colours, compare images by widget area and find rendered text, using glyphs drawn on a separate
 * connection. Console lines are parsed strictly and turned into the status text the window should
 * show.
 */
#include "tests/e2e/app_session.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

// Masks off the top byte, so 0xFF123456 prints as #123456.
std::string hex(uint32_t pixel) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", pixel & 0xFFFFFFu);
    return text;
}

// The region is clipped to the image, so parts outside count nothing. All 32 bits are compared, so
// the colour must have the same top byte as the image's pixels.
size_t countColour(const RgbImage& image, Rect region, uint32_t colour) {
    size_t n = 0;
    for (int y = std::max(region.y, 0); y < std::min(region.y + region.height, image.height); ++y) {
        for (int x = std::max(region.x, 0); x < std::min(region.x + region.width, image.width); ++x) {
            if (image.at(x, y) == colour) ++n;
        }
    }
    return n;
}

// The result has the region's full size even where it reaches past the image; those pixels stay
// opaque black. Width and height must not be negative, as they are converted to size_t.
RgbImage crop(const RgbImage& image, Rect region) {
    RgbImage out;
    out.width = region.width;
    out.height = region.height;
    out.pixels.assign(static_cast<size_t>(region.width) * region.height, 0xFF000000u);
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            int sx = region.x + x, sy = region.y + y;
            if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height) {
                out.pixels[static_cast<size_t>(y) * region.width + x] = image.at(sx, sy);
            }
        }
    }
    return out;
}

namespace {

// On a loaded machine connecting to the test server now and then fails with
// EAGAIN; that says nothing about the program under test, so try again.
Display* openDisplay() {
    // Gives up with null after twenty tries, about a second of pauses.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Display* d = XOpenDisplay(nullptr)) return d;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

struct NamedBox {
    const char* name;
    Rect box;
};
// Widgets with soft boxes first, so that a pixel in their 24-pixel margin
// (where the drop shadow falls) counts with them rather than with a label.
const NamedBox WidgetAreas[] = {
    {"chart", ChartBox},          {"table", TableBox},         {"Refresh", RefreshBox},
    {"Stop", StopBox},            {"Show example data", ExampleBox}, {"title label", TitleBox},
    {"status label", StatusBox},  {"summary label", SummaryBox},
};

// Looks through the exact boxes before the grown ones, so a margin never claims a pixel lying
// inside another widget. Where two margins overlap, the earlier table entry wins.
std::string widgetAt(int x, int y) {
    for (const NamedBox& w : WidgetAreas) {
        if (w.box.contains(x, y)) return w.name;
    }
    for (const NamedBox& w : WidgetAreas) {
        // Moved by 24 up and left and enlarged by 48, which leaves 24 pixels on each side.
        Rect grown{w.box.x - 24, w.box.y - 24, w.box.width + 48, w.box.height + 48};
        if (grown.contains(x, y)) return std::string(w.name) + " margin";
    }
    return "background";
}

// The largest difference in one colour channel: 0x102030 against 0x112050 gives 32, from blue. The
// top byte is not looked at, so pixels that differ only there give 0.
int delta(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) {
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
    }
    return d;
}

struct AreaDiff {
    size_t count = 0;
    // Starts inside out, so the first pixel sets all four edges. They mean nothing while count is
    // 0.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    // Below any real difference, so the first pixel gives a sample even when its delta is 0.
    int worst = -1;
    std::string worstSample;
};

std::string sample(int x, int y, uint32_t a, uint32_t b) {
    return std::to_string(x) + "," + std::to_string(y) + ": " + hex(a) + " -> " + hex(b);
}

}  // namespace

// Each differing pixel is counted once in the total and once in its area, and the first maxSamples
// of them, row by row, are kept as text.
ImageDiff compareImages(const RgbImage& before, const RgbImage& after, size_t maxSamples) {
    ImageDiff diff;
    if (before.width != after.width || before.height != after.height) {
        // The largest size_t stands for images that cannot be compared, so a test for zero
        // differences fails. The one sample gives the reason, whatever maxSamples is.
        diff.count = static_cast<size_t>(-1);
        diff.samples.push_back("sizes differ");
        return diff;
    }
    std::map<std::string, AreaDiff> areas;
    AreaDiff all;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            uint32_t a = before.at(x, y), b = after.at(x, y);
            if (a == b) continue;
            // Looking up the area creates it, so only areas with a change get into the map and the
            // report.
            for (AreaDiff* d : {&all, &areas[widgetAt(x, y)]}) {
                ++d->count;
                d->minX = std::min(d->minX, x);
                d->minY = std::min(d->minY, y);
                d->maxX = std::max(d->maxX, x);
                d->maxY = std::max(d->maxY, y);
                // Strictly greater, so among equal changes the first one met stays as the sample.
                if (delta(a, b) > d->worst) {
                    d->worst = delta(a, b);
                    d->worstSample = sample(x, y, a, b);
                }
            }
            if (diff.samples.size() < maxSamples) diff.samples.push_back(sample(x, y, a, b));
        }
    }
    diff.count = all.count;
    // The edges are inclusive, hence the + 1: changes from x 10 to x 12 are 3 wide.
    if (all.count) diff.bounds = {all.minX, all.minY, all.maxX - all.minX + 1, all.maxY - all.minY + 1};
    for (const auto& [name, d] : areas) {
        diff.perRegion.push_back(name + ": " + std::to_string(d.count) + " px in x " +
                                 std::to_string(d.minX) + ".." + std::to_string(d.maxX) + ", y " +
                                 std::to_string(d.minY) + ".." + std::to_string(d.maxY) +
                                 "; largest change " + d.worstSample);
    }
    return diff;
}

// Turns the bounds back into inclusive ranges, so x 10 with width 3 prints as 10..12.
std::string describe(const ImageDiff& diff) {
    std::string text = std::to_string(diff.count) + " pixels differ";
    if (diff.count == 0) return text;
    text += " within x " + std::to_string(diff.bounds.x) + ".." +
            std::to_string(diff.bounds.x + diff.bounds.width - 1) + ", y " +
            std::to_string(diff.bounds.y) + ".." +
            std::to_string(diff.bounds.y + diff.bounds.height - 1) + "\n  by area:";
    for (const std::string& r : diff.perRegion) text += "\n    " + r;
    text += "\n  first ones:";
    for (const std::string& s : diff.samples) text += "\n    " + s;
    return text;
}

/* Console lines */

bool parseSnapshotLine(const std::string& line, long* index, long* processes) {
    // The two results are written only on success. The exact comparison at the end also rejects
    // forms sscanf accepts, such as "+1" or "007".
    long k = -1, n = -1;
    // sscanf returns 2 even when " processes" does not follow the numbers, but then %n is never
    // reached and this stays -1. When it is set, comparing it with the line's length rules out
    // trailing text.
    int used = -1;
    if (std::sscanf(line.c_str(), "snapshot %ld: %ld processes%n", &k, &n, &used) != 2 || used < 0 ||
        static_cast<size_t>(used) != line.size() || k < 0 || n < 0) {
        return false;
    }
    // sscanf skips spaces the line must not have: compare with the exact form.
    if (line != "snapshot " + std::to_string(k) + ": " + std::to_string(n) + " processes") return false;
    *index = k;
    *processes = n;
    return true;
}

// Each matching line replaces the one before, so the last snapshot counts: "snapshot 3: 42
// processes" becomes "watching live (snapshot 3: 42 processes)". Without such a line the result is
// empty.
std::string lastLiveStatus(const std::string& text) {
    std::string status;
    std::istringstream in(text);
    long k = 0, n = 0;
    for (std::string line; std::getline(in, line);) {
        if (parseSnapshotLine(line, &k, &n)) {
            status = "watching live (snapshot " + std::to_string(k) + ": " + std::to_string(n) +
                     " processes)";
        }
    }
    return status;
}

/* Text */

namespace {

struct Glyphs {
    // A width of 0 means there is nothing to look for: the text was empty or no font could be
    // loaded.
    int width = 0, height = 0;
    std::vector<bool> ink;  // row-major
};

// Glyphs are rendered on a connection of their own, kept for the whole test
// program, so that they outlive the sessions.
const Glyphs& glyphsFor(const std::string& text) {
    // References into a std::map stay valid when other entries are added, so callers may keep the
    // one they get.
    static std::map<std::string, Glyphs> cache;
    // Opened once. If that fails it stays null, and each text gets an empty entry in the cache.
    static Display* display = openDisplay();
    static XFontStruct* font = nullptr;
    auto it = cache.find(text);
    if (it != cache.end()) return it->second;
    if (!font && display) font = XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*");
    if (!font && display) font = XLoadQueryFont(display, "fixed");
    Glyphs g;
    if (font && !text.empty()) {
        int dir = 0, ascent = 0, descent = 0;
        XCharStruct extents{};
        XTextExtents(font, text.data(), static_cast<int>(text.size()), &dir, &ascent, &descent,
                     &extents);
        // The right bearing can exceed the advance width, and taking the larger keeps the last
        // letter from being clipped. The extra column is blank, so a match needs a clear column
        // after the text.
        g.width = std::max<int>(extents.width, extents.rbearing) + 1;
        // Taken from the font and not from this text, so blank rows above and below low letters
        // belong to the pattern too.
        g.height = font->ascent + font->descent;
        Window root = DefaultRootWindow(display);
        Pixmap pm = XCreatePixmap(display, root, static_cast<unsigned>(g.width),
                                  static_cast<unsigned>(g.height), 1);
        // A GC works only with drawables of the depth it was made for, so it is made from the
        // one-bit pixmap and not from the root window.
        GC gc = XCreateGC(display, pm, 0, nullptr);
        XSetForeground(display, gc, 0);
        // A new pixmap has undefined contents; without this fill, leftover bits would count as
        // ink.
        XFillRectangle(display, pm, gc, 0, 0, static_cast<unsigned>(g.width),
                       static_cast<unsigned>(g.height));
        XSetForeground(display, gc, 1);
        XSetFont(display, gc, font->fid);
        // The y position is the baseline, so the font's ascent puts the top of the letters at row
        // 0.
        XDrawString(display, pm, gc, 0, font->ascent, text.data(), static_cast<int>(text.size()));
        XImage* img = XGetImage(display, pm, 0, 0, static_cast<unsigned>(g.width),
                                static_cast<unsigned>(g.height), 1, ZPixmap);
        g.ink.resize(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) g.ink[static_cast<size_t>(y) * g.width + x] = XGetPixel(img, x, y) != 0;
        }
        XDestroyImage(img);
        XFreeGC(display, gc);
        XFreePixmap(display, pm);
    }
    return cache.emplace(text, std::move(g)).first->second;
}

// The blanks matter as well as the ink: ink pixels must have the colour and all others must not,
// though their colour is otherwise free. That way a solid block of the colour does not match every
// text. The caller keeps the whole pattern inside the image.
bool matchesAt(const RgbImage& image, const Glyphs& g, int ox, int oy, uint32_t colour) {
    // Ink first: most positions fail on the first glyph pixel.
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                bool ink = g.ink[static_cast<size_t>(y) * g.width + x];
                // Pass 0 skips the blanks and pass 1 skips the ink, so each pixel is tested once.
                if (ink != (pass == 0)) continue;
                if ((image.at(ox + x, oy + y) == colour) != ink) return false;
            }
        }
    }
    return true;
}

}  // namespace

bool findText(const RgbImage& image, Rect region, const std::string& text, uint32_t colour) {
    const Glyphs& g = glyphsFor(text);
    // An empty pattern would match at the first position, so a missing font has to end as not
    // found.
    if (g.width == 0) return false;
    int x0 = std::max(region.x, 0), y0 = std::max(region.y, 0);
    // The last position where the whole text still fits: with a right edge of 100 and a width of
    // 30 it is 70, included in the loop. If the text is wider than the region the loop does not
    // run.
    int x1 = std::min(region.x + region.width, image.width) - g.width;
    int y1 = std::min(region.y + region.height, image.height) - g.height;
    for (int oy = y0; oy <= y1; ++oy) {
        for (int ox = x0; ox <= x1; ++ox) {
            if (matchesAt(image, g, ox, oy, colour)) return true;
        }
    }
    return false;
}

/* Session */

namespace {

// A window that went away while a test looked at it must fail that test,
// not end the test program with the library's default handler.
int noteXError(Display* display, XErrorEvent* error) {
    // Returning lets Xlib go on; the request that failed simply had no effect, and the test
    // notices through its result.
    char text[128];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error in the test: %s (request %d)\n", text, error->request_code);
    return 0;
}
}  // namespace

// Xlib has one error handler for the whole process, so this also covers the glyph connection and
// other sessions.
AppSession::AppSession() : display_(openDisplay()) { XSetErrorHandler(noteXError); }

// Asks the program to close and gives it 5 seconds before child_ is dropped. The request travels
// over display_, which is therefore closed last.
AppSession::~AppSession() {
    if (child_ && child_->running() && window_) {
        testsupport::sendCloseRequest(display_, window_);
        child_->wait(5s);
    }
    child_.reset();
    if (display_) XCloseDisplay(display_);
}

namespace {

// Used both to wait for the old window to go and to find the new one, so it must equal the
// program's window title exactly as the search expects it.
constexpr const char* Title = "flapscan - util_crateui";

// The server destroys an exited client's window only once it notices the
// closed connection, which can be after waitpid: wait for the old window to
// go, or the next start could find it instead of the new one.
bool waitUntilNoWindow(Display* display, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (testsupport::findWindowByTitle(display, Title, Millis(0))) {
        // Checked after the search, so a window that is already gone gives true even with a
        // timeout of zero.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// True means the window exists, the first snapshot was printed and the title is drawn. After
// false, failure_ holds the reason for diagnostics.
bool AppSession::start(std::vector<std::string> args, std::vector<std::string> env, testsupport::Placement where) {
    if (!display_) {
        failure_ = "no X server on DISPLAY";
        return false;
    }
    if (!waitUntilNoWindow(display_, 5s)) {
        failure_ = "a window of an earlier run is still there";
        return false;
    }
    // Added once before the loop, so each attempt runs the same command line.
    args.insert(args.begin(), testsupport::flapscanBinary());
    // Another attempt is made only when there is no window, the child exited with 1 and its stderr
    // starts with the display message. Anything else is a result of the program itself and is not
    // hidden by a retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        child_ = std::make_unique<testsupport::ChildProcess>(args, env, where);
        window_ = testsupport::findWindowByTitle(display_, Title, 10s);
        // The same EAGAIN can hit the program's own connection.
        if (window_ || child_->wait(1s) != 1 ||
            child_->err().rfind("flapscan: cannot open display ", 0) != 0)
            break;
    }
    if (!window_ || !child_->waitForStdout("snapshot 0:", 10s)) {
        failure_ = window_ ? "no first snapshot" : "no window";
        return false;
    }
    // Set ahead because the result of the wait is returned directly. The text therefore has
    // meaning only when start returned false.
    failure_ = "the window was not drawn";
    // Drawn once the first exposure has been answered: the title has ink.
    return waitForImage(
        [](const RgbImage& img) {
            // A point outside the title serves as the background. As long as the window is one
            // plain colour, no pixel in the first 200 columns of the title differs from it.
            uint32_t background = img.at(5, 5);
            for (int y = TitleBox.y; y < TitleBox.y + TitleBox.height; ++y) {
                for (int x = TitleBox.x; x < TitleBox.x + 200; ++x) {
                    if (img.at(x, y) != background) return true;
                }
            }
            return false;
        },
        5s);
}

std::string AppSession::diagnostics() const {
    std::string text = failure_;
    if (child_) text += "\nstdout: " + child_->out() + "\nstderr: " + child_->err();
    return text;
}

// Returns -1 when there is nothing to close, otherwise what the wait for the child gives.
int AppSession::close() {
    if (!child_ || !window_) return -1;
    testsupport::sendCloseRequest(display_, window_);
    int status = child_->wait(10s);
    // The result is ignored, since start checks again for a window left over.
    waitUntilNoWindow(display_, 5s);
    return status;
}

void AppSession::waitStep(Millis step) {
    // A text that never appears: waitForStdout just reads for `step`. Once the
    // child has closed its stdout it returns at once, so sleep instead.
    auto started = std::chrono::steady_clock::now();
    child_->waitForStdout(std::string("\x01\x02never"), step);
    auto spent = std::chrono::steady_clock::now() - started;
    // Fills up the rest of the step, so loops built on waitStep do not spin once the child's
    // stdout is closed.
    if (spent < step) std::this_thread::sleep_for(step - spent);
}

// With from set to the output's length before an action, only text printed after it counts. The
// search comes before the time check, so text already there succeeds even with no time left.
bool AppSession::waitForOutput(const std::string& text, size_t from, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (child_->out().find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        waitStep(20ms);
    }
    return true;
}

void AppSession::collectFor(Millis duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // The cast cuts off fractions, so under a millisecond left would become 0; the lower limit
        // keeps the step real. The upper limit of 50 ms splits a long wait into short reads.
        waitStep(std::clamp(left, Millis(1), Millis(50)));
    }
}

size_t AppSession::count(const std::string& text, size_t from) const {
    size_t n = 0;
    const std::string& out = child_->out();
    // Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (size_t at = out.find(text, from); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

RgbImage AppSession::image() { return testsupport::readWindow(display_, window_); }

namespace {

// utime + stime of the process, in clock ticks; -1 when unreadable.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command stands in parentheses and may itself hold spaces or a ')', so only the last one
    // ends it for certain.
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so the first field read is the state, number
    // 3.
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the command: state is 3, utime 14 and stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace

bool AppSession::waitForIdle(Millis timeout) {
    // A program that is still working through queued events uses CPU time;
    // an idle one sleeps in select. Frames alone cannot tell: once a picture
    // stops changing, two reads in the middle of two frames look the same.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    long last = cpuTicks(child_->pid());
    // Counts checks in a row without CPU use. Three of them, about 300 ms, are needed, and a
    // single tick starts the count again.
    int quiet = 0;
    while (quiet < 3) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Waits by reading, so the child's output is still taken in while it is being watched.
        collectFor(100ms);
        long now = cpuTicks(child_->pid());
        // An unreadable stat file gives -1 each time, which counts as no change.
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return true;
}

RgbImage AppSession::settledImage(Millis timeout) {
    // One deadline covers both the wait for idle and the comparing of pictures, and it is set
    // before either begins.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    waitForIdle(timeout);
    RgbImage last = image();
    for (;;) {
        collectFor(150ms);
        RgbImage next = image();
        // Two equal pictures 150 ms apart count as settled. At the deadline the newest picture is
        // returned even if it still changes, so the caller always gets one.
        if (next.pixels == last.pixels || std::chrono::steady_clock::now() >= deadline) return next;
        last = std::move(next);
    }
}

bool AppSession::xdo(const std::vector<std::string>& args) {
    // xdotool fails before doing anything when it cannot connect (see openDisplay).
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (testsupport::xdotool(args)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Move and click go in one xdotool call, with coordinates relative to the window, so a retry
// repeats both together.
bool AppSession::click(int x, int y, int button) {
    return xdo({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                std::to_string(y), "click", std::to_string(button)});
}

bool AppSession::moveTo(int x, int y) {
    return xdo({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                std::to_string(y)});
}

// No window is named, so the key goes to whatever has the input focus.
bool AppSession::key(const std::string& name) { return xdo({"key", name}); }

Window AppSession::cover(Rect area) {
    testsupport::WindowBox box = testsupport::windowBox(display_, window_);
    // The area is given in the window's inner coordinates, so the border is added to its position:
    // a box at 100 with border 2 and area x 10 puts the cover at 112.
    int inner = static_cast<int>(box.border);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or framing the cover, which would leave it over the wrong
    // pixels.
    attrs.override_redirect = True;
    attrs.background_pixel = rgb(255, 0, 255);
    Window cover = XCreateWindow(display_, DefaultRootWindow(display_), box.x + inner + area.x,
                                 box.y + inner + area.y, static_cast<unsigned>(area.width),
                                 static_cast<unsigned>(area.height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                 &attrs);
    XMapRaised(display_, cover);
    // Waits until the server has handled the requests, so the cover is mapped when the caller goes
    // on. The caller must pass the returned window to uncover.
    XSync(display_, False);
    return cover;
}

void AppSession::uncover(Window cover) {
    XUnmapWindow(display_, cover);
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

void AppSession::coverAndUncover(Rect area, Millis shown) {
    Window w = cover(area);
    collectFor(shown);
    uncover(w);
}

// Paints into the program's window from this connection. The server sends no Expose event for
// that, so the colour stays until the program itself redraws the area.
void AppSession::scribble(Rect area, uint32_t colour) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, colour);
    XFillRectangle(display_, window_, gc, area.x, area.y, static_cast<unsigned>(area.width),
                   static_cast<unsigned>(area.height));
    XFreeGC(display_, gc);
    XSync(display_, False);
}

}  // namespace e2e
