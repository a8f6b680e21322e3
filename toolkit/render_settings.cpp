#include "toolkit/render_settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The mode is resolved from the environment at most once, even when two
// threads ask together. A resettable flag instead of std::call_once, so tests
// can return to a fresh-process state.
struct ModeState {
    std::mutex lock;
    std::atomic<bool> resolved{false};
    RenderMode mode = RenderMode::Retained;
};

ModeState& modeState() {
    static ModeState* state = new ModeState;  // never destroyed: read until exit
    return *state;
}

bool prerenderFlag = false;
ToolkitStyle style;

// -1 undecided, 0 caches on, 1 caches off.
std::atomic<int> cacheSwitch{-1};

bool roundedSwitchedOff() {
    const char* value = std::getenv("PANELKIT_ROUNDED");
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

}  // namespace

RenderMode& renderMode() {
    ModeState& state = modeState();
    if (!state.resolved.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.resolved.load(std::memory_order_relaxed)) {
            state.mode = renderModeFromEnv(std::getenv("PANELKIT_RENDER_MODE"));
            state.resolved.store(true, std::memory_order_release);
        }
    }
    return state.mode;
}

RenderMode renderModeFromEnv(const char* value) {
    if (!value) return RenderMode::Retained;
    return renderModeFromWord(value).value_or(RenderMode::Retained);
}

std::optional<RenderMode> renderModeFromWord(std::string_view word) {
    if (word == "immediate") return RenderMode::Immediate;
    if (word == "dirty") return RenderMode::Dirty;
    if (word == "retained" || word == "prerender") return RenderMode::Retained;
    return std::nullopt;
}

void applyRenderOverride(std::string_view modeName, bool prerender) {
    // Through renderMode(), so the environment is resolved first and then
    // overwritten: a mode named on the command line always wins.
    RenderMode& mode = renderMode();
    if (!modeName.empty()) {
        if (std::optional<RenderMode> chosen = renderModeFromWord(modeName)) mode = *chosen;
        if (modeName == "prerender") prerenderFlag = true;
    }
    if (prerender) {
        mode = RenderMode::Retained;
        prerenderFlag = true;
    }
}

bool& prerenderRequested() { return prerenderFlag; }

ToolkitStyle& toolkitStyle() { return style; }

void applyThemeStyle(const Theme* theme) {
    if (!theme || roundedSwitchedOff()) return;
    ToolkitStyle themed;
    themed.enabled = true;
    themed.shadowOpacity = theme->dark ? 0.45 : 0.18;
    themed.background = colourOf(theme->colours[SlotBackground]);
    style = themed;
}

bool roundedActive() { return style.enabled && !roundedSwitchedOff(); }

bool cachesDisabled() {
    int decided = cacheSwitch.load(std::memory_order_acquire);
    if (decided < 0) {
        const char* value = std::getenv("PANELKIT_NO_CACHE");
        bool off = value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
        int expected = -1;
        // A racing first caller may have decided already; its answer stands.
        cacheSwitch.compare_exchange_strong(expected, off ? 1 : 0, std::memory_order_acq_rel);
        decided = cacheSwitch.load(std::memory_order_acquire);
    }
    return decided == 1;
}

void resetRenderSettings() {
    ModeState& state = modeState();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.mode = RenderMode::Retained;
        state.resolved.store(false, std::memory_order_release);
    }
    prerenderFlag = false;
    style = ToolkitStyle{};
    cacheSwitch.store(-1, std::memory_order_release);
}
