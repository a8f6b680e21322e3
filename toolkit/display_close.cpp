#include "toolkit/display_close.h"

#include <algorithm>
#include <map>
#include <vector>

// XAddExtension and XESetCloseDisplay are client-side hooks of the X library;
// they send nothing to the server. The header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

std::map<Display*, std::vector<void (*)(Display*)>>& hooks() {
    static auto* registered = new std::map<Display*, std::vector<void (*)(Display*)>>;
    return *registered;
}

int displayClosing(Display* display, XExtCodes*) {
    auto entry = hooks().find(display);
    if (entry == hooks().end()) return 0;
    const std::vector<void (*)(Display*)> forgets = std::move(entry->second);
    hooks().erase(entry);
    for (auto forget : forgets) forget(display);
    return 0;
}

}  // namespace

void onDisplayClose(Display* display, void (*forget)(Display*)) {
    if (!display) return;
    auto entry = hooks().find(display);
    if (entry == hooks().end()) {
        XExtCodes* codes = XAddExtension(display);
        if (!codes) return;
        XESetCloseDisplay(display, codes->extension, displayClosing);
        entry = hooks().emplace(display, std::vector<void (*)(Display*)>{}).first;
    }
    std::vector<void (*)(Display*)>& forgets = entry->second;
    if (std::find(forgets.begin(), forgets.end(), forget) == forgets.end()) forgets.push_back(forget);
}
