// X helpers for tests against a real server: find the program's window by
// title, read it back, send it the window manager's close request, drive the
// pointer and keyboard with xdotool.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Pixels as 0xRRGGBB, row-major.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The top-level window whose WM_NAME equals title, polling until timeout; 0
// when none appears.
Window findWindowByTitle(Display* display, const std::string& title,
                         std::chrono::milliseconds timeout);
// A WM_DELETE_WINDOW client message, of the given message type (WM_PROTOCOLS
// when 0).
void sendCloseRequest(Display* display, Window window, Atom messageType = 0);
// The window's pixels (the window must be mapped and unobscured).
RgbImage readWindow(Display* display, Window window);
// Geometry relative to the root: x, y, width, height, border.
struct WindowBox {
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0;
};
WindowBox windowBox(Display* display, Window window);

// Runs xdotool with the arguments; true on exit status 0.
bool xdotool(const std::vector<std::string>& args);
// Pointer click (button) at window coordinates.
bool clickAt(Window window, int x, int y, int button = 1);

}  // namespace testsupport
