/*
 * Gives display tests their surroundings: windows put on screen before a test draws, pixels read
 * back as plain numbers, standard output diverted into a file, and a separate Xvfb process. The
 * window helpers finish with XSync, so the server has handled their requests before the test goes
 * on. Failures come back as values to check: an empty vector, a marker pixel or a null display.
 * The destructors of the window, the capture and the server undo what the constructors set up.
 */
#include "tests/toolkit/x_support.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Waits up to five seconds for the window's MapNotify and first Expose.
void waitUntilShown(Display* display, Window window) {
    bool mapped = false, exposed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(mapped && exposed) && std::chrono::steady_clock::now() < deadline) {
        // XPending also flushes queued requests, so the map request gets sent. XNextEvent would
        // block past the deadline on an empty queue, hence the short sleep instead.
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Events for other windows on this connection are taken off the queue and dropped here.
        if (event.xany.window != window) continue;
        mapped |= event.type == MapNotify;
        exposed |= event.type == Expose;
    }
}

}  // namespace

TestWindow::TestWindow(Display* d, int screen, int x, int y, int w, int h, bool map)
    : display(d), width(w), height(h) {
    window = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 0, BlackPixel(d, screen),
                                 BlackPixel(d, screen));
    // No window manager runs under Xvfb; override-redirect says so explicitly.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(d, window, CWOverrideRedirect, &attributes);
    // Events are selected before mapping; otherwise MapNotify and the first Expose could pass
    // unreported and the wait would run its full five seconds.
    XSelectInput(d, window, StructureNotifyMask | ExposureMask);
    if (map) {
        XMapRaised(d, window);
        waitUntilShown(d, window);
    }
    XSync(d, False);
}

TestWindow::~TestWindow() {
    XDestroyWindow(display, window);
    XSync(display, False);
}

std::vector<uint32_t> readArea(Display* display, Drawable drawable, int x, int y, int width,
                               int height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Row by row, so with width 3 the pixel at column 2, row 1 is element 5.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)));
    XDestroyImage(image);
    return pixels;
}

uint32_t readPixel(Display* display, Drawable drawable, int x, int y) {
    std::vector<uint32_t> one = readArea(display, drawable, x, y, 1, 1);
    return one.empty() ? 0xDEADBEEFu : one[0];
}

void fillWindow(const TestWindow& w, GC gc, unsigned long pixel) {
    XSetForeground(w.display, gc, pixel);
    XFillRectangle(w.display, w.window, gc, 0, 0, static_cast<unsigned>(w.width),
                   static_cast<unsigned>(w.height));
    XSync(w.display, False);
}

StdoutCapture::StdoutCapture() {
    // Text buffered before the capture goes to the real output first, or it would turn up in the
    // captured text.
    std::fflush(stdout);
    char path[] = "/tmp/toolkit_stdout_XXXXXX";
    file_ = mkstemp(path);
    // The name goes at once; the open descriptor keeps the file alive until it is closed.
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    if (saved_ >= 0) finish();
}

std::string StdoutCapture::finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[512];
    // The duplicated descriptors share one file offset, which the writes left at the end.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(file_);
    return text;
}

PrivateServer::PrivateServer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // Xvfb picks a free display number and writes it with a newline to the pipe's write end,
        // which stays open across exec.
        std::vector<std::string> all = {"Xvfb", "-displayfd", std::to_string(fds[1]),
                                        "-nolisten", "tcp"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the parent's copy closed, a child that exits early gives end of file here, and the loop
    // stops with no number.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = XOpenDisplay((":" + number).c_str());
}

PrivateServer::~PrivateServer() {
    // The connection closes before the server is stopped, since Xlib ends the program when a
    // connection breaks; waitpid then reaps the child.
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}
