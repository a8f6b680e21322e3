#include "tests/e2e/app_session.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

std::string hex(uint32_t pixel) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", pixel & 0xFFFFFFu);
    return text;
}

size_t countColour(const RgbImage& image, Rect region, uint32_t colour) {
    size_t n = 0;
    for (int y = std::max(region.y, 0); y < std::min(region.y + region.height, image.height); ++y) {
        for (int x = std::max(region.x, 0); x < std::min(region.x + region.width, image.width); ++x) {
            if (image.at(x, y) == colour) ++n;
        }
    }
    return n;
}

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

struct NamedBox {
    const char* name;
    Rect box;
};
// Boxes grown by the 24-pixel soft-box margin, so shadows count with their widget.
const NamedBox WidgetAreas[] = {
    {"title label", TitleBox},  {"status label", StatusBox}, {"chart", ChartBox},
    {"table", TableBox},        {"Refresh", RefreshBox},     {"Stop", StopBox},
    {"Show example data", ExampleBox}, {"summary label", SummaryBox},
};

std::string widgetAt(int x, int y) {
    for (const NamedBox& w : WidgetAreas) {
        if (w.box.contains(x, y)) return w.name;
    }
    for (const NamedBox& w : WidgetAreas) {
        Rect grown{w.box.x - 24, w.box.y - 24, w.box.width + 48, w.box.height + 48};
        if (grown.contains(x, y)) return std::string(w.name) + " (margin)";
    }
    return "background";
}

}  // namespace

ImageDiff compareImages(const RgbImage& before, const RgbImage& after, size_t maxSamples) {
    ImageDiff diff;
    if (before.width != after.width || before.height != after.height) {
        diff.count = static_cast<size_t>(-1);
        diff.samples.push_back("sizes differ");
        return diff;
    }
    int minX = before.width, minY = before.height, maxX = -1, maxY = -1;
    std::map<std::string, size_t> perRegion;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            uint32_t a = before.at(x, y), b = after.at(x, y);
            if (a == b) continue;
            ++diff.count;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
            ++perRegion[widgetAt(x, y)];
            if (diff.samples.size() < maxSamples) {
                diff.samples.push_back(std::to_string(x) + "," + std::to_string(y) + ": " + hex(a) +
                                       " -> " + hex(b));
            }
        }
    }
    if (diff.count) diff.bounds = {minX, minY, maxX - minX + 1, maxY - minY + 1};
    for (const auto& [name, n] : perRegion) diff.perRegion.push_back(name + ": " + std::to_string(n));
    return diff;
}

std::string describe(const ImageDiff& diff) {
    std::string text = std::to_string(diff.count) + " pixels differ";
    if (diff.count == 0) return text;
    text += " within x " + std::to_string(diff.bounds.x) + ".." +
            std::to_string(diff.bounds.x + diff.bounds.width - 1) + ", y " +
            std::to_string(diff.bounds.y) + ".." +
            std::to_string(diff.bounds.y + diff.bounds.height - 1) + "\n  by area:";
    for (const std::string& r : diff.perRegion) text += " [" + r + "]";
    text += "\n  first ones:";
    for (const std::string& s : diff.samples) text += "\n    " + s;
    return text;
}

/* Text */

namespace {

struct Glyphs {
    int width = 0, height = 0;
    std::vector<bool> ink;  // row-major
};

// Glyphs are rendered on a connection of their own, kept for the whole test
// program, so that they outlive the sessions.
const Glyphs& glyphsFor(const std::string& text) {
    static std::map<std::string, Glyphs> cache;
    static Display* display = XOpenDisplay(nullptr);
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
        g.width = std::max<int>(extents.width, extents.rbearing) + 1;
        g.height = font->ascent + font->descent;
        Window root = DefaultRootWindow(display);
        Pixmap pm = XCreatePixmap(display, root, static_cast<unsigned>(g.width),
                                  static_cast<unsigned>(g.height), 1);
        GC gc = XCreateGC(display, pm, 0, nullptr);
        XSetForeground(display, gc, 0);
        XFillRectangle(display, pm, gc, 0, 0, static_cast<unsigned>(g.width),
                       static_cast<unsigned>(g.height));
        XSetForeground(display, gc, 1);
        XSetFont(display, gc, font->fid);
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

bool matchesAt(const RgbImage& image, const Glyphs& g, int ox, int oy, uint32_t colour) {
    // Ink first: most positions fail on the first glyph pixel.
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                bool ink = g.ink[static_cast<size_t>(y) * g.width + x];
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
    if (g.width == 0) return false;
    int x0 = std::max(region.x, 0), y0 = std::max(region.y, 0);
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
    char text[128];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error in the test: %s (request %d)\n", text, error->request_code);
    return 0;
}

}  // namespace

AppSession::AppSession() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(noteXError); }

AppSession::~AppSession() {
    if (child_ && child_->running() && window_) {
        testsupport::sendCloseRequest(display_, window_);
        child_->wait(5s);
    }
    child_.reset();
    if (display_) XCloseDisplay(display_);
}

namespace {

constexpr const char* Title = "flapscan - util_crateui";

// The server destroys an exited client's window only once it notices the
// closed connection, which can be after waitpid: wait for the old window to
// go, or the next start could find it instead of the new one.
bool waitUntilNoWindow(Display* display, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (testsupport::findWindowByTitle(display, Title, Millis(0))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

bool AppSession::start(std::vector<std::string> args, std::vector<std::string> env) {
    if (!display_) {
        failure_ = "no X server on DISPLAY";
        return false;
    }
    if (!waitUntilNoWindow(display_, 5s)) {
        failure_ = "a window of an earlier run is still there";
        return false;
    }
    args.insert(args.begin(), testsupport::flapscanBinary());
    child_ = std::make_unique<testsupport::ChildProcess>(args, env);
    window_ = testsupport::findWindowByTitle(display_, Title, 10s);
    if (!window_ || !child_->waitForStdout("snapshot 0:", 10s)) {
        failure_ = window_ ? "no first snapshot" : "no window";
        return false;
    }
    failure_ = "the window was not drawn";
    // Drawn once the first exposure has been answered: the title has ink.
    return waitForImage(
        [](const RgbImage& img) {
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

int AppSession::close() {
    if (!child_ || !window_) return -1;
    testsupport::sendCloseRequest(display_, window_);
    int status = child_->wait(10s);
    waitUntilNoWindow(display_, 5s);
    return status;
}

void AppSession::waitStep(Millis step) {
    // A text that never appears: waitForStdout just reads for `step`. Once the
    // child has closed its stdout it returns at once, so sleep instead.
    auto started = std::chrono::steady_clock::now();
    child_->waitForStdout(std::string("\x01\x02never"), step);
    auto spent = std::chrono::steady_clock::now() - started;
    if (spent < step) std::this_thread::sleep_for(step - spent);
}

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
        waitStep(std::clamp(left, Millis(1), Millis(50)));
    }
}

size_t AppSession::count(const std::string& text, size_t from) const {
    size_t n = 0;
    const std::string& out = child_->out();
    for (size_t at = out.find(text, from); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

RgbImage AppSession::image() { return testsupport::readWindow(display_, window_); }

RgbImage AppSession::settledImage(Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    RgbImage last = image();
    for (;;) {
        collectFor(150ms);
        RgbImage next = image();
        if (next.pixels == last.pixels || std::chrono::steady_clock::now() >= deadline) return next;
        last = std::move(next);
    }
}

bool AppSession::xdo(const std::vector<std::string>& args) { return testsupport::xdotool(args); }

bool AppSession::click(int x, int y, int button) {
    return testsupport::clickAt(window_, x, y, button);
}

bool AppSession::moveTo(int x, int y) {
    return xdo({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                std::to_string(y)});
}

bool AppSession::key(const std::string& name) { return xdo({"key", name}); }

void AppSession::coverAndUncover(Rect area, Millis shown) {
    testsupport::WindowBox box = testsupport::windowBox(display_, window_);
    int inner = static_cast<int>(box.border);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb(255, 0, 255);
    Window cover = XCreateWindow(display_, DefaultRootWindow(display_), box.x + inner + area.x,
                                 box.y + inner + area.y, static_cast<unsigned>(area.width),
                                 static_cast<unsigned>(area.height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                 &attrs);
    XMapRaised(display_, cover);
    XSync(display_, False);
    collectFor(shown);
    XUnmapWindow(display_, cover);
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

void AppSession::scribble(Rect area, uint32_t colour) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, colour);
    XFillRectangle(display_, window_, gc, area.x, area.y, static_cast<unsigned>(area.width),
                   static_cast<unsigned>(area.height));
    XFreeGC(display_, gc);
    XSync(display_, False);
}

}  // namespace e2e
