// The program's X error handler. A read-back of a window that was unmapped
// meanwhile, or that reaches past the screen, is a protocol error, and Xlib's
// own handler ends the process for any error. Installed once at start, this
// handler passes over the errors of the read-back requests, so the request
// returns its failure (XGetImage no image, XGetGeometry zero) and the caller
// takes its documented fallback; every other error still goes to Xlib's
// handler.
#pragma once

#include <X11/Xlib.h>

// True for the request and error codes a read-back can provoke.
bool isReadBackError(int requestCode, int errorCode);
// Installs the handler; later calls do nothing.
void installXErrorHandler();
// Read-back errors passed over since the start, on any connection.
unsigned long passedOverXErrors();
