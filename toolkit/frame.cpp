#include "toolkit/frame.h"

#include <algorithm>
#include <mutex>

#include "toolkit/backdrop.h"
#include "toolkit/render_settings.h"

BackBuffer& backBuffer() {
    static BackBuffer buffer;
    return buffer;
}

namespace {

// What completeBackBuffer answers, updated by main after each change.
struct PublishedBuffer {
    std::mutex mutex;
    Pixmap pixmap = 0;  // 0: not complete
    Window window = 0;
    int width = 0, height = 0;
};

PublishedBuffer& published() {
    static auto* record = new PublishedBuffer;  // read by the worker until exit
    return *record;
}

void publish(const BackBuffer& buffer) {
    PublishedBuffer& record = published();
    std::lock_guard<std::mutex> hold(record.mutex);
    const bool complete = buffer.valid && buffer.copiesInFlight == 0 && buffer.pixmap;
    record.pixmap = complete ? buffer.pixmap : 0;
    record.window = buffer.window;
    record.width = buffer.width;
    record.height = buffer.height;
}

void copyWindowIntoBuffer(Display* display, Window window, BackBuffer& buffer) {
    XCopyArea(display, window, buffer.pixmap, DefaultGC(display, DefaultScreen(display)), 0, 0,
              static_cast<unsigned>(buffer.width), static_cast<unsigned>(buffer.height), 0, 0);
    buffer.valid = true;
    ++buffer.copiesInFlight;  // the server answers with NoExpose or GraphicsExpose
}

}  // namespace

void refreshBackBuffer(Display* display, Window window) {
    BackBuffer& buffer = backBuffer();
    if (renderMode() == RenderMode::Immediate || !buffer.exposedOnce) return;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) return;
    if (buffer.window != window) {
        buffer.valid = false;
        buffer.window = window;
    }
    if (buffer.pixmap && buffer.width == attrs.width && buffer.height == attrs.height) {
        copyWindowIntoBuffer(display, window, buffer);
        publish(buffer);
        return;
    }
    buffer.valid = false;
    publish(buffer);  // before the pixmap goes
    if (buffer.pixmap) XFreePixmap(display, buffer.pixmap);
    buffer.copiesInFlight = 0;  // reports on the old pixmap no longer match
    buffer.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attrs.width),
                                  static_cast<unsigned>(attrs.height),
                                  static_cast<unsigned>(attrs.depth));
    buffer.width = attrs.width;
    buffer.height = attrs.height;
    buffer.valid = false;
    copyWindowIntoBuffer(display, window, buffer);
    publish(buffer);
}

void backBufferCopyReported(Drawable destination, bool missed, bool last) {
    BackBuffer& buffer = backBuffer();
    if (!buffer.pixmap || destination != buffer.pixmap) return;
    if (missed) buffer.valid = false;
    if (last && buffer.copiesInFlight > 0) --buffer.copiesInFlight;
    publish(buffer);
}

std::optional<Pixmap> completeBackBuffer(Window window, int width, int height) {
    PublishedBuffer& record = published();
    std::lock_guard<std::mutex> hold(record.mutex);
    if (!record.pixmap || record.window != window || record.width != width ||
        record.height != height)
        return std::nullopt;
    return record.pixmap;
}

bool repaintExposed(Display* display, Window window, int x, int y, int width, int height) {
    BackBuffer& buffer = backBuffer();
    buffer.exposedOnce = true;
    // The soft boxes there read what the window shows at their next draw: a
    // box first drawn while covered remembered what covered it.
    backdropCache().readAgain(window, x, y, width, height);
    if (renderMode() == RenderMode::Immediate) return false;
    if (!buffer.valid || !buffer.pixmap || buffer.window != window) return false;
    // An exposure reported before the last copy was done may mean the copy
    // took the freshly cleared window: do not trust it.
    if (buffer.copiesInFlight > 0) {
        buffer.valid = false;
        publish(buffer);
        return false;
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs)) return false;
    if (attrs.width != buffer.width || attrs.height != buffer.height) {
        buffer.valid = false;  // the full redraw that follows makes a pixmap of the new size
        publish(buffer);
        return false;
    }
    GC gc = DefaultGC(display, DefaultScreen(display));
    if (renderMode() == RenderMode::Dirty && width > 0 && height > 0) {
        int left = std::max(x, 0);
        int top = std::max(y, 0);
        int right = std::min(x + width, buffer.width);
        int bottom = std::min(y + height, buffer.height);
        if (right > left && bottom > top) {
            XCopyArea(display, buffer.pixmap, window, gc, left, top,
                      static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                      left, top);
        }
    } else {
        XCopyArea(display, buffer.pixmap, window, gc, 0, 0, static_cast<unsigned>(buffer.width),
                  static_cast<unsigned>(buffer.height), 0, 0);
    }
    XFlush(display);
    return true;
}
