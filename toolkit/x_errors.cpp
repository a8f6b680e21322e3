/*
 * Counts and swallows errors from window queries and read-backs; any other goes to the handler in
 * place before installation.
 */
#include "toolkit/x_errors.h"

#include <X11/Xproto.h>

#include <atomic>

namespace {

std::atomic<unsigned long> passedOver{0};
std::atomic<bool> installed{false};
XErrorHandler xlibHandler = nullptr;  // written once, before any error can arrive

int onXError(Display* display, XErrorEvent* event) {
    if (isReadBackError(event->request_code, event->error_code)) {
        passedOver.fetch_add(1);
        return 0;
    }
    return xlibHandler ? xlibHandler(display, event) : 0;
}

}  // namespace

bool isReadBackError(int requestCode, int errorCode) {
    const bool windowGone = errorCode == BadWindow || errorCode == BadDrawable;
    switch (requestCode) {
    // BadMatch arises when the window is unmapped or moved partly off-screen before the read.
    case X_GetImage: return errorCode == BadMatch || windowGone;
    case X_GetGeometry:
    case X_GetWindowAttributes:
    case X_TranslateCoords: return windowGone;
    default: return false;
    }
}

void installXErrorHandler() {
    // A second pass would save onXError as its own fallback and recurse without end.
    if (installed.exchange(true)) return;
    xlibHandler = XSetErrorHandler(onXError);
}

unsigned long passedOverXErrors() { return passedOver.load(); }
