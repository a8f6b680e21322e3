// The toolkit's process-wide switches: render mode from the environment and
// the command line, the rounded look from the theme, the lookup-cache switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "app/themes.h"
#include "toolkit/render_settings.h"

namespace {

// The switches live in process-wide state and in the environment, so both are cleared before and
// after each test. Without that, a result would depend on which test ran earlier in the same
// binary.
class RenderSettings : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }

    // Environment cleared and settings as in a process that has just started.
    static void fresh() {
        // A variable left over here would be picked up by the next query, because after the reset
        // the settings are resolved from the environment again.
        for (const char* name : {"PANELKIT_RENDER_MODE", "PANELKIT_ROUNDED", "PANELKIT_NO_CACHE",
                                 "PANELKIT_THEME"}) {
            unsetenv(name);
        }
        resetRenderSettings();
        setSelectedTheme(nullptr);
    }

    // A null value means the variable is absent, which is not the same as set to an empty text.
    // The tables below need both cases.
    static void setOrUnset(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

// Compares field by field, so that a failure names the field. A field added to ToolkitStyle has to
// be added here too, or it goes unchecked. The numbers are compared exactly, which works because
// the expected styles start as a copy of the defaults and take literal values.
void expectStyle(const ToolkitStyle& got, const ToolkitStyle& want) {
    EXPECT_EQ(got.enabled, want.enabled);
    EXPECT_EQ(got.largeScale, want.largeScale);
    EXPECT_EQ(got.smallScale, want.smallScale);
    EXPECT_EQ(got.textInsetScale, want.textInsetScale);
    EXPECT_EQ(got.baseRadius, want.baseRadius);
    EXPECT_EQ(got.borderWidth, want.borderWidth);
    EXPECT_EQ(got.shadowOffset, want.shadowOffset);
    EXPECT_EQ(got.shadowBlur, want.shadowBlur);
    EXPECT_EQ(got.shadowOpacity, want.shadowOpacity);
    EXPECT_EQ(got.lightenAmount, want.lightenAmount);
    EXPECT_EQ(got.darkenAmount, want.darkenAmount);
    EXPECT_EQ(got.background, want.background);
}

// The two parsers differ on unknown words: renderModeFromEnv falls back to Retained, while
// renderModeFromWord returns nullopt, so its caller can tell a bad word from a real "retained".
// Case and surrounding spaces count, so "Dirty" and "dirty " are both unknown.
TEST_F(RenderSettings, ModeWordsAreExact) {
    struct Case {
        const char* value;
        RenderMode fromEnv;
        std::optional<RenderMode> fromWord;
    } cases[] = {
        {nullptr, RenderMode::Retained, std::nullopt},
        {"immediate", RenderMode::Immediate, RenderMode::Immediate},
        {"dirty", RenderMode::Dirty, RenderMode::Dirty},
        {"retained", RenderMode::Retained, RenderMode::Retained},
        {"prerender", RenderMode::Retained, RenderMode::Retained},
        {"Dirty", RenderMode::Retained, std::nullopt},
        {"IMMEDIATE", RenderMode::Retained, std::nullopt},
        {"", RenderMode::Retained, std::nullopt},
        {" dirty", RenderMode::Retained, std::nullopt},
        {"dirty ", RenderMode::Retained, std::nullopt},
        {"fast", RenderMode::Retained, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(renderModeFromEnv(c.value), c.fromEnv);
        if (c.value) {
            EXPECT_EQ(renderModeFromWord(c.value), c.fromWord);
        }

        // The mode is resolved once and then kept, so without a reset each later row would still
        // see the mode of the first one.
        fresh();
        setOrUnset("PANELKIT_RENDER_MODE", c.value);
        EXPECT_EQ(renderMode(), c.fromEnv);
        // In the variable the word "prerender" gives plain Retained and raises no request. The
        // same word passed as a mode name to applyRenderOverride does raise it, as
        // CommandLineOverride shows.
        EXPECT_FALSE(prerenderRequested());
    }
}

// renderMode() hands out a reference to the stored mode, so a caller can assign through it. The
// variable counts only up to the first query.
TEST_F(RenderSettings, EnvironmentReadOnceAtFirstQuery) {
    setenv("PANELKIT_RENDER_MODE", "dirty", 1);
    EXPECT_EQ(renderMode(), RenderMode::Dirty);
    setenv("PANELKIT_RENDER_MODE", "immediate", 1);
    EXPECT_EQ(renderMode(), RenderMode::Dirty);
    // The stored value is the one every later call returns, also after a write.
    renderMode() = RenderMode::Immediate;
    EXPECT_EQ(renderMode(), RenderMode::Immediate);
}

TEST_F(RenderSettings, FirstQueryFromManyThreadsAgrees) {
    setenv("PANELKIT_RENDER_MODE", "immediate", 1);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, and each thread writes only its own
    // slot, so the writes need no lock. The join below makes them visible to this thread.
    std::vector<RenderMode*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &renderMode(); });
    }
    for (std::thread& t : threads) t.join();
    for (RenderMode* mode : seen) {
        // Equal addresses show that all eight threads got the one shared object and not copies
        // that happen to be equal.
        EXPECT_EQ(mode, &renderMode());
        EXPECT_EQ(*mode, RenderMode::Immediate);
    }
}

// An empty mode name stands for none given. The prerender flag wins over the environment: with
// "dirty" in the variable, no mode name and the flag set, the mode is Retained and the request is
// raised.
TEST_F(RenderSettings, CommandLineOverride) {
    struct Case {
        const char* env;
        const char* modeName;
        bool prerender;
        RenderMode mode;
        bool requested;
    } cases[] = {
        {"immediate", "dirty", false, RenderMode::Dirty, false},
        {"dirty", "immediate", false, RenderMode::Immediate, false},
        {"dirty", "retained", false, RenderMode::Retained, false},
        {"immediate", "prerender", false, RenderMode::Retained, true},
        {nullptr, "immediate", true, RenderMode::Retained, true},
        {"dirty", "", true, RenderMode::Retained, true},
        // Nothing given: nothing stored, the environment decides.
        {"dirty", "", false, RenderMode::Dirty, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / '" + c.modeName + "'" +
                     (c.prerender ? " --prerender" : ""));
        fresh();
        setOrUnset("PANELKIT_RENDER_MODE", c.env);
        applyRenderOverride(c.modeName, c.prerender);
        // Changing the variable now must not matter: it was resolved before the override.
        setenv("PANELKIT_RENDER_MODE", "immediate", 1);
        EXPECT_EQ(renderMode(), c.mode);
        EXPECT_EQ(prerenderRequested(), c.requested);
    }
}

TEST_F(RenderSettings, ThemeStyleFromDarkAndLightThemes) {
    // Each expected style is a copy of the defaults with only three or four fields changed, so the
    // test also shows that a theme leaves the scales, radius and border alone.
    ToolkitStyle defaults;
    applyThemeStyle(nullptr);
    expectStyle(toolkitStyle(), defaults);
    EXPECT_FALSE(roundedActive());

    ToolkitStyle dark = defaults;
    dark.enabled = true;
    dark.shadowOpacity = 0.45;
    dark.background = Colour{0x2e, 0x34, 0x40};
    applyThemeStyle(findTheme("nord"));
    expectStyle(toolkitStyle(), dark);
    EXPECT_TRUE(roundedActive());

    // Without this reset, a field still holding nord's value could not be told from one written
    // for the light theme.
    fresh();
    ToolkitStyle light = defaults;
    light.enabled = true;
    light.shadowOpacity = 0.18;
    light.background = Colour{255, 255, 255};
    applyThemeStyle(findTheme("github-light"));
    expectStyle(toolkitStyle(), light);
}

// Only the exact words "0" and "off" switch the look off. Anything else, even "false", "OFF" or an
// empty text, leaves it on.
TEST_F(RenderSettings, RoundedSwitchExactValues) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {
        {nullptr, true}, {"0", false},    {"off", false}, {"00", true},
        {"OFF", true},   {"", true},      {"false", true}, {"off ", true},
    };
    const Theme* nord = findTheme("nord");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Set before the theme is applied: decides whether the style is filled at all.
        fresh();
        setOrUnset("PANELKIT_ROUNDED", c.value);
        applyThemeStyle(nord);
        EXPECT_EQ(toolkitStyle().enabled, c.on);
        // This holds in both cases, so the opacity does not tell whether the style was filled. The
        // enabled flag and the background do.
        EXPECT_EQ(toolkitStyle().shadowOpacity, 0.45);
        const Colour want = c.on ? Colour{0x2e, 0x34, 0x40} : Colour{13, 17, 23};
        EXPECT_EQ(toolkitStyle().background, want);
        EXPECT_EQ(roundedActive(), c.on);

        // Set after: read at every check.
        fresh();
        applyThemeStyle(nord);
        setOrUnset("PANELKIT_ROUNDED", c.value);
        // The style stays enabled whatever the variable says now. Only roundedActive() looks at
        // the variable, so removing it brings the look back without applying the theme again.
        EXPECT_TRUE(toolkitStyle().enabled);
        EXPECT_EQ(roundedActive(), c.on);
        unsetenv("PANELKIT_ROUNDED");
        EXPECT_TRUE(roundedActive());
    }
}

// The variable can only switch the look off. Even "1" does not switch it on while no theme has
// enabled the style.
TEST_F(RenderSettings, NoThemeNoRoundedLook) {
    EXPECT_FALSE(roundedActive());
    setenv("PANELKIT_ROUNDED", "1", 1);
    EXPECT_FALSE(roundedActive());
}

TEST_F(RenderSettings, CacheSwitchDecidedOnce) {
    struct Case {
        const char* value;
        bool disabled;
    } cases[] = {
        {nullptr, false}, {"1", true},  {"on", true},  {"true", false},
        {"0", false},     {"ON", false}, {"", false},  {"11", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        fresh();
        setOrUnset("PANELKIT_NO_CACHE", c.value);
        EXPECT_EQ(cachesDisabled(), c.disabled);
        // The decision stands whatever the variable says afterwards.
        setOrUnset("PANELKIT_NO_CACHE", c.disabled ? nullptr : "1");
        // The variable has just been given the opposite meaning, so reading it a second time would
        // give the wrong answer in every row.
        EXPECT_EQ(cachesDisabled(), c.disabled);
    }
}

TEST_F(RenderSettings, ResetReturnsToFreshProcess) {
    setenv("PANELKIT_RENDER_MODE", "immediate", 1);
    setenv("PANELKIT_NO_CACHE", "1", 1);
    applyRenderOverride("prerender", false);
    applyThemeStyle(findTheme("github-light"));
    // More than a check: this query fixes the cache decision, so that the reset below has a stored
    // answer to drop.
    EXPECT_TRUE(cachesDisabled());

    unsetenv("PANELKIT_NO_CACHE");
    setenv("PANELKIT_RENDER_MODE", "dirty", 1);
    resetRenderSettings();
    EXPECT_FALSE(prerenderRequested());
    expectStyle(toolkitStyle(), ToolkitStyle{});
    EXPECT_FALSE(cachesDisabled());
    // Both the Retained stored by the override and the earlier "immediate" are gone. The mode
    // comes from the variable as it stands at this query.
    EXPECT_EQ(renderMode(), RenderMode::Dirty);
}

}  // namespace
