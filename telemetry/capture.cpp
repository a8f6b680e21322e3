/*
 * Turns a window's current contents into packed RGB bytes and, if asked, a PNG. A capture settles
 * the size once, then repeats a wait-check-read attempt until some pixel is not black. Each
 * attempt picks its source afresh: the window itself when it is viewable and wholly on the screen,
 * otherwise a pixmap from the registered copy function. An attempt that yields no image ends the
 * capture at once; only black images are retried.
 */
#include "telemetry/capture.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <ctime>

#include "telemetry/png.h"

namespace {

void sleepMs(int ms) {
    // Split because tv_nsec must stay below one second: 300 ms becomes 0 s and 300000000 ns.
    timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
    // A signal cuts nanosleep short and leaves the unslept time in pause, so the loop resumes with
    // the remainder.
    while (nanosleep(&pause, &pause) != 0) {
    }
}

WindowCopy& windowCopy() {
    static auto* copy = new WindowCopy;  // read by the worker until exit
    return *copy;
}

// Asked before every attempt: the window may move or be unmapped meanwhile.
bool readableNow(Display* display, Window window, int width, int height) {
    XWindowAttributes attributes;
    Window child = 0;
    int rootX = 0, rootY = 0;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        !XTranslateCoordinates(display, window, attributes.root, 0, 0, &rootX, &rootY, &child))
        return false;
    Screen* screen = attributes.screen;
    return fitsOnScreen(rootX, rootY, width, height, WidthOfScreen(screen), HeightOfScreen(screen));
}

std::optional<CapturedImage> readWindowImage(Display* display, Window window, int width,
                                             int height) {
    // Makes the server process the drawing requests still queued here, so that the delay counts
    // from then.
    XSync(display, False);
    sleepMs(CaptureDelayMs);
    // A zero-sized request, or one past the screen, would be a protocol error.
    if (width <= 0 || height <= 0) return std::nullopt;
    Drawable source = window;
    if (!readableNow(display, window, width, height)) {
        std::optional<Pixmap> copy;
        // With no function registered, the attempt fails here. The pixmap is only read, never
        // freed, by this code.
        if (windowCopy()) copy = windowCopy()(window, width, height);
        if (!copy) return std::nullopt;
        source = *copy;
    }
    XImage* image =
        XGetImage(display, source, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    CapturedImage captured{uint32_t(width), uint32_t(height), {}};
    captured.rgb.resize(size_t(width) * size_t(height) * 3);
    uint8_t* out = captured.rgb.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 3) pixelToRgb(XGetPixel(image, x, y), out);
    // Frees the pixel data along with the structure, so it has to follow the last XGetPixel.
    XDestroyImage(image);
    return captured;
}

}  // namespace

bool isAllBlack(const std::vector<uint8_t>& rgb) {
    return std::all_of(rgb.begin(), rgb.end(), [](uint8_t b) { return b == 0; });
}

// Writes three bytes at rgb; 0x336699 gives 0x33, 0x66, 0x99, and bits above the low 24 are
// dropped.
void pixelToRgb(unsigned long pixel, uint8_t* rgb) {
    rgb[0] = uint8_t((pixel >> 16) & 0xFF);
    rgb[1] = uint8_t((pixel >> 8) & 0xFF);
    rgb[2] = uint8_t(pixel & 0xFF);
}

bool grabUntilNotBlack(const GrabImage& grab, CapturedImage& image, std::string& error) {
    for (int attempt = 1; attempt <= CaptureAttempts; ++attempt) {
        std::optional<CapturedImage> got = grab();
        if (!got) {
            error = "XGetImage failed";
            return false;
        }
        if (!isAllBlack(got->rgb)) {
            image = std::move(*got);
            return true;
        }
    }
    error = "screenshot is solid black after retries";
    return false;
}

void setWindowCopy(WindowCopy copy) { windowCopy() = std::move(copy); }

bool fitsOnScreen(long rootX, long rootY, long width, long height, long screenWidth,
                  long screenHeight) {
    // Touching the far edge still fits: on a 1920-wide screen, rootX 960 with width 960 passes and
    // 961 fails.
    return rootX >= 0 && rootY >= 0 && width > 0 && height > 0 && rootX + width <= screenWidth &&
           rootY + height <= screenHeight;
}

bool captureWindowImage(Display* display, Window window, int width, int height,
                        CapturedImage& image, std::string& error) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    // The lambda holds references to these locals, which is fine as it runs only within this call;
    // every attempt uses the same size.
    GrabImage grab = [&] { return readWindowImage(display, window, width, height); };
    return grabUntilNotBlack(grab, image, error);
}

bool captureWindow(Display* display, Window window, int width, int height,
                   const std::string& path, std::string& error) {
    CapturedImage image;
    if (!captureWindowImage(display, window, width, height, image, error)) return false;
    return writePng(path, image.width, image.height, image.rgb.data(), error);
}
