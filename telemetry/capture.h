// Capturing the program's own window from the X server into a PNG file, with
// retries while the server still hands back an all-black image (a window that
// has not been drawn yet).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/* Captured pixels */
struct CapturedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width × height × 3, rows from the top, R G B
};

// True when every byte is 0 (an empty image included).
bool isAllBlack(const std::vector<uint8_t>& rgb);
// An X pixel value read as 0xRRGGBB, whatever the visual's masks are.
void pixelToRgb(unsigned long pixel, uint8_t* rgb);

/* Retries */
constexpr int CaptureAttempts = 3;
constexpr int CaptureDelayMs = 300;  // before every attempt, after the XSync

// One attempt; none when the server gave no image.
using GrabImage = std::function<std::optional<CapturedImage>()>;
// Calls grab up to CaptureAttempts times while it answers an all-black image.
// True with image set to the first image that is not all black; otherwise
// false with error "XGetImage failed" (no further attempt) or "screenshot is
// solid black after retries".
bool grabUntilNotBlack(const GrabImage& grab, CapturedImage& image, std::string& error);

/* Window capture */
// The server reads a window back only when all of it is on the screen: a
// window reaching past an edge (a --geometry larger than the screen) cannot be
// read, and the back buffer cannot stand in for it either, since its copies
// come from the window and lose the same part.
bool fitsOnScreen(long rootX, long rootY, long width, long height, long screenWidth,
                  long screenHeight);
// A pixmap holding a complete copy of window at width × height (the back
// buffer in retained mode), or none; asked for a window not wholly on the
// screen. Set once by main before the worker starts.
using WindowCopy = std::function<std::optional<Pixmap>(Window window, int width, int height)>;
void setWindowCopy(WindowCopy copy);
// Reads window at its current size (width and height are used only when its
// attributes cannot be read) into image; a window not wholly on the screen
// is read from its copy. On failure error is set: "XGetImage failed" also
// for a window neither the server nor a copy can give. The caller holds
// XLockDisplay around the call.
bool captureWindowImage(Display* display, Window window, int width, int height,
                        CapturedImage& image, std::string& error);
// captureWindowImage, then writePng to path.
bool captureWindow(Display* display, Window window, int width, int height,
                   const std::string& path, std::string& error);
