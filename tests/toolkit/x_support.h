// Helpers for the toolkit's display tests: mapped windows to draw on and read
// back, standard output capture, and a private X server for cases that change
// server state (font path, a full colormap).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/* Windows */
// A mapped top-level window, waited for until it is viewable and exposed.
struct TestWindow {
    Display* display = nullptr;
    Window window = 0;
    int width = 0;
    int height = 0;
    TestWindow(Display* display, int screen, int x, int y, int width, int height, bool map = true);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
};

// Pixel values of a rectangle of a drawable, row-major.
std::vector<uint32_t> readArea(Display* display, Drawable drawable, int x, int y, int width,
                               int height);
uint32_t readPixel(Display* display, Drawable drawable, int x, int y);
// Paints the whole window with one pixel value.
void fillWindow(const TestWindow& w, GC gc, unsigned long pixel);

/* Standard output */
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();  // what was written since construction

private:
    int saved_ = -1;
    int file_ = -1;
};

/* A private server */
class PrivateServer {
public:
    // Starts Xvfb with the arguments; display() is null when it did not start.
    explicit PrivateServer(const std::vector<std::string>& args);
    ~PrivateServer();
    Display* display() const { return display_; }

private:
    pid_t pid_ = -1;
    Display* display_ = nullptr;
};
