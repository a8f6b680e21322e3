// Lets the toolkit's caches that are keyed by a display connection forget it
// when it is closed: a later connection may reuse the address, and a cached
// font or pixel of the closed one would then be handed to it.
#pragma once

#include <X11/Xlib.h>

/* Close hooks */
// Calls forget(display) when the display is closed (once, from XCloseDisplay).
// Registering the same forget twice for a display has no further effect.
void onDisplayClose(Display* display, void (*forget)(Display*));
