// Frame composition support: the back-buffer pixmap that mirrors the window
// after every full redraw, and the exposure answer that repaints from it when
// the render mode allows. Widgets never draw into the pixmap.
#pragma once

#include <X11/Xlib.h>

#include <optional>

/* Back buffer */
struct BackBuffer {
    Pixmap pixmap = 0;   // none until the first copy
    int width = 0;
    int height = 0;
    bool valid = false;  // the pixmap holds a complete copy of the window
    Window window = 0;   // the window mirrored
    bool exposedOnce = false;  // no copy is taken before the first exposure
    int copiesInFlight = 0;    // window-to-pixmap copies the server has not reported on
};
BackBuffer& backBuffer();

// The tail of a full redraw: copies the window into the pixmap when the mode
// keeps one, the window has been exposed and it is viewable.
void refreshBackBuffer(Display* display, Window window);

// The server's report on a copy into destination (GraphicsExpose or NoExpose;
// other drawables are ignored). missed: part of the window was covered, so the
// copy holds stale pixels there. last: the copy's final report.
void backBufferCopyReported(Drawable destination, bool missed, bool last);

// The back buffer's pixmap when it holds a complete copy of window at this
// size (every copy reported, none missed); for the screenshot of a window
// the server cannot read back. Safe from another thread: it reads what main
// last published, and a pixmap freed meanwhile only fails the read-back.
std::optional<Pixmap> completeBackBuffer(Window window, int width, int height);

// The first answer to an Expose event: true when repainted from the pixmap,
// false when the caller must redraw everything. Either way the soft boxes in
// the area read the window back at their next draw.
bool repaintExposed(Display* display, Window window, int x, int y, int width, int height);
