// The table and the details strip of the real window, read back: the strip
// inside the window at the smallest and the default size with nothing of an
// older text left after many redraws (every render mode, plain and a
// theme); the table scrolled by keys, the wheel and the scrollbar after a
// resize; sorted by a header click and filtered by typing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/table_columns.h"
#include "tests/e2e/app_session.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/xtest.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

constexpr uint32_t TextColour = rgb(20, 20, 20);  // no theme
constexpr uint32_t SelectionFill = rgb(180, 205, 240);

// Crash loops of their own names: "fstv-a" ... as setsid'd runs of sleep
// that a shell starts again, inside ns (the watch there sees nothing else),
// in a process group the destructor kills.
class Loops {
public:
    Loops(const testsupport::PidNamespace& ns, int count, const char* seconds = "0.3") {
        dir_ = std::filesystem::temp_directory_path() / ("fstv." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        for (int i = 0; i < count; ++i) {
            const std::string name = nameOf(i);
            std::filesystem::copy_file("/bin/sleep", dir_ / name,
                                       std::filesystem::copy_options::overwrite_existing);
            pid_t pid = ns.fork();
            if (pid == 0) {
                setpgid(0, 0);
                std::string loop = "while :; do setsid '" + (dir_ / name).string() + "' " + seconds + "; done";
                execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            pids_.push_back(pid);
        }
    }
    ~Loops() {
        for (pid_t pid : pids_) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static std::string nameOf(int i) { return std::string("fstv-") + static_cast<char>('a' + i); }

private:
    std::filesystem::path dir_;
    std::vector<pid_t> pids_;
};

e2e::Rect boxOf(const LayoutBox& b) { return {b.x, b.y, b.width, b.height}; }

// Report row k of a table box: below the 20-pixel header, 18 pixels each,
// left of the scrollbar.
e2e::Rect rowOf(const LayoutBox& table, int k) { return {table.x + 2, table.y + 22 + 18 * k, table.width - 18, 18}; }

e2e::Rect stopButton(const WindowLayout& l) { return boxOf(l.stop); }

// The pixels of a region, row by row.
std::vector<uint32_t> pixelsOf(const RgbImage& image, e2e::Rect r) { return e2e::crop(image, r).pixels; }

// Waits until each of the first loops has restarted: its record is on
// standard output (--events -).
bool restarted(AppSession& app, int loops, std::chrono::seconds timeout) {
    for (int n = 0; n < loops; ++n)
        if (!app.waitForOutput("\"command\":\"" + Loops::nameOf(n) + "\"", 0, timeout)) return false;
    return true;
}

// Waits until every loop's row is in the table's first rows.
bool allRowsShown(AppSession& app, const LayoutBox& table, int loops, int rows, std::chrono::seconds timeout) {
    return app.waitForImage(
        [&](const RgbImage& i) {
            for (int n = 0; n < loops; ++n) {
                bool found = false;
                for (int k = 0; k < rows && !found; ++k)
                    found = e2e::findText(i, rowOf(table, k), Loops::nameOf(n), TextColour);
                if (!found) return false;
            }
            return true;
        },
        timeout);
}

bool stop(AppSession& app, const WindowLayout& l) {
    const size_t from = app.mark();
    const e2e::Rect b = stopButton(l);
    return app.click(b.x + b.width / 2, b.y + b.height / 2) &&
           app.waitForOutput("flapscan: stopped after", from, 5s);
}

/* The details strip */

struct StripCase {
    const char* mode;   // PANELKIT_RENDER_MODE
    const char* theme;  // "" for none
    int width, height;
};

class DetailsStrip : public ::testing::TestWithParam<StripCase> {};

// The strip of the chosen row and the window's edge right of it: after
// thirty redraws that alternate two rows' details, each row's strip reads
// back exactly as it did the first time it was drawn, and nothing of it is
// drawn outside its box.
TEST_P(DetailsStrip, NothingOfAnOlderTextSurvivesAndTheStripStaysInside) {
    const StripCase c = GetParam();
    testsupport::PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Loops loops(ns, 2);
    AppSession app;
    std::vector<std::string> env = {"PANELKIT_THEME", std::string("PANELKIT_RENDER_MODE=") + c.mode};
    std::vector<std::string> args = {"--geometry", std::to_string(c.width) + "x" + std::to_string(c.height),
                                     "--events", "-"};
    if (*c.theme) args.insert(args.end(), {"--theme", c.theme});
    ASSERT_TRUE(app.start(args, env, {&ns})) << app.diagnostics();
    const WindowLayout l = computeLayout(c.width, c.height);
    // Both loops in the table (found by their text in the plain colours).
    ASSERT_TRUE(restarted(app, 2, 20s)) << app.diagnostics();
    if (!*c.theme) {
        ASSERT_TRUE(allRowsShown(app, l.table, 2, 6, 20s)) << app.diagnostics();
    }
    ASSERT_TRUE(stop(app, l)) << app.diagnostics();
    // The strip and the margin right of it to the window's edge.
    const e2e::Rect strip{l.details.x, l.details.y, c.width - l.details.x, l.details.height};
    const e2e::Rect outside{l.details.x + l.details.width, l.details.y, c.width - l.details.x - l.details.width,
                            l.details.height};
    ASSERT_TRUE(app.click(l.table.x + 100, rowOf(l.table, 0).y + 9));
    const RgbImage blank = app.settledImage();  // the margin as the window's background paints it
    const std::vector<uint32_t> margin = pixelsOf(blank, outside);
    const std::vector<uint32_t> first = pixelsOf(blank, strip);
    ASSERT_TRUE(app.key("Down"));
    const std::vector<uint32_t> second = pixelsOf(app.settledImage(), strip);
    ASSERT_NE(first, second) << "the two rows' details read the same";
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(app.key("Up"));
        ASSERT_TRUE(app.key("Down"));
    }
    RgbImage img = app.settledImage();
    EXPECT_EQ(pixelsOf(img, strip), second) << e2e::describe(e2e::compareImages(blank, img));
    EXPECT_EQ(pixelsOf(img, outside), margin);
    ASSERT_TRUE(app.key("Up"));
    img = app.settledImage();
    EXPECT_EQ(pixelsOf(img, strip), first) << e2e::describe(e2e::compareImages(blank, img));
    EXPECT_EQ(pixelsOf(img, outside), margin);
    // The margin is the window's own background: one colour, no glyph.
    for (uint32_t p : margin) ASSERT_EQ(p, margin.front());
    // The strip holds text (two lines at the smallest width).
    const uint32_t background = img.at(outside.x + 1, outside.y + 1);
    size_t text = 0;
    for (uint32_t p : pixelsOf(img, {l.details.x, l.details.y, l.details.width, l.details.height})) text += p != background;
    EXPECT_GT(text, 200u);
    EXPECT_EQ(app.close(), 0) << app.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    RenderModes, DetailsStrip,
    ::testing::Values(StripCase{"immediate", "", 640, 480}, StripCase{"dirty", "", 640, 480},
                      StripCase{"retained", "", 640, 480}, StripCase{"prerender", "", 640, 480},
                      StripCase{"retained", "", 960, 680}, StripCase{"retained", "nord", 640, 480},
                      StripCase{"immediate", "nord", 960, 680}),
    [](const ::testing::TestParamInfo<StripCase>& info) {
        return std::string(info.param.mode) + (*info.param.theme ? std::string("_") + info.param.theme : "") + "_" +
               std::to_string(info.param.width);
    });

/* Moving through, sorting and filtering the table */

class TableView : public ::testing::Test {
protected:
    static constexpr int Commands = 12;
    void SetUp() override {
        ASSERT_TRUE(ns.ok()) << ns.error();
        loops = std::make_unique<Loops>(ns, Commands, "0.4");
        ASSERT_TRUE(app.start({"--geometry", "640x480", "--sort", "command", "--events", "-"}, {"PANELKIT_THEME"},
                              {&ns}))
            << app.diagnostics();
        small = computeLayout(640, 480);
        ASSERT_TRUE(restarted(app, Commands, 30s)) << app.diagnostics();
        // Every loop has its row: stop, so the table holds still.
        ASSERT_TRUE(stop(app, small)) << app.diagnostics();
    }
    // The loop whose row is row k of the table, or -1.
    int loopAt(const RgbImage& image, const LayoutBox& table, int k) {
        for (int n = 0; n < Commands; ++n)
            if (e2e::findText(image, rowOf(table, k), Loops::nameOf(n), TextColour)) return n;
        return -1;
    }
    bool selected(const RgbImage& image, const LayoutBox& table, int k) {
        return image.at(table.x + table.width / 2, rowOf(table, k).y + 9) == SelectionFill;
    }
    // Rows of the table from the first, as loop numbers (-1: another command).
    std::vector<int> shown(const RgbImage& image, const LayoutBox& table, int rows) {
        std::vector<int> out;
        for (int k = 0; k < rows; ++k) out.push_back(loopAt(image, table, k));
        return out;
    }

    testsupport::PidNamespace ns;
    std::unique_ptr<Loops> loops;
    AppSession app;
    WindowLayout small;
};

std::vector<int> run(int from, int count, int step = 1) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(from + i * step);
    return out;
}

// In its own pid namespace the watch counts only the loops: twelve rows,
// fstv-a to fstv-l by command.
TEST_F(TableView, KeysWheelAndScrollbarAfterAResize) {
    const int rows = (small.table.height - 24) / 18;  // 6 at 640 x 480
    ASSERT_EQ(rows, 6);
    RgbImage img = app.settledImage();
    ASSERT_EQ(shown(img, small.table, rows), run(0, rows)) << "sorted by command, fstv-a first";
    // End: the last row chosen and shown at the bottom.
    ASSERT_TRUE(app.click(small.table.x + 100, rowOf(small.table, 0).y + 9));
    ASSERT_TRUE(app.key("End"));
    img = app.settledImage();
    const int total = [&] {
        // The last row is the last loop unless other commands sort after it.
        for (int k = rows - 1; k >= 0; --k)
            if (selected(img, small.table, k)) return k;
        return -1;
    }();
    ASSERT_EQ(total, rows - 1) << "the selection is on the bottom row";
    // Home and Page Down.
    ASSERT_TRUE(app.key("Home"));
    img = app.settledImage();
    EXPECT_EQ(shown(img, small.table, rows), run(0, rows));
    EXPECT_TRUE(selected(img, small.table, 0));
    ASSERT_TRUE(app.key("Next"));  // Page Down: five rows on
    img = app.settledImage();
    EXPECT_TRUE(selected(img, small.table, 5));
    EXPECT_EQ(loopAt(img, small.table, 5), 5);
    ASSERT_TRUE(app.key("Next"));
    img = app.settledImage();
    EXPECT_EQ(loopAt(img, small.table, 5), 10);
    EXPECT_TRUE(selected(img, small.table, 5));
    ASSERT_TRUE(app.key("Prior"));
    img = app.settledImage();
    EXPECT_EQ(loopAt(img, small.table, 0), 5);
    EXPECT_TRUE(selected(img, small.table, 0));

    // The wheel over the table scrolls three rows a step.
    ASSERT_TRUE(app.key("Home"));
    ASSERT_TRUE(app.click(small.table.x + 100, rowOf(small.table, 2).y + 9, 5));
    img = app.settledImage();
    EXPECT_EQ(loopAt(img, small.table, 0), 3);
    EXPECT_TRUE(selected(img, small.table, 0));  // the selection came along
    ASSERT_TRUE(app.click(small.table.x + 100, rowOf(small.table, 2).y + 9, 4));
    img = app.settledImage();
    EXPECT_EQ(loopAt(img, small.table, 0), 0);

    // The scrollbar: a click below its thumb pages down.
    const int barX = small.table.x + small.table.width - 2 - 6;
    ASSERT_TRUE(app.click(barX, rowOf(small.table, rows - 1).y + 9));
    img = app.settledImage();
    EXPECT_EQ(loopAt(img, small.table, 0), rows);

    // With the last row chosen, a taller window shows the top rows again.
    ASSERT_TRUE(app.key("End"));
    ASSERT_TRUE(testsupport::xdotool({"windowsize", std::to_string(app.window()), "960", "900"}));
    const WindowLayout large = computeLayout(960, 900);
    const int largeRows = (large.table.height - 24) / 18;
    ASSERT_GE(largeRows, Commands);
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return loopAt(i, large.table, 0) == 0; }, 5s, &img))
        << "the first rows did not come back";
    EXPECT_EQ(shown(img, large.table, Commands), run(0, Commands));
}

TEST_F(TableView, HeaderClicksSortAndTypingFilters) {
    RgbImage img = app.settledImage();
    ASSERT_EQ(loopAt(img, small.table, 0), 0);
    // COMMAND's header again: Z to A. The loops' names are all alike but
    // for the last letter, so they come in reverse among themselves.
    const int headerY = small.table.y + 10;
    ASSERT_TRUE(app.click(small.table.x + 30, headerY));
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return loopAt(i, small.table, 0) != 0; }, 3s, &img));
    std::vector<int> order;
    for (int k = 0; k < 6; ++k)
        if (int n = loopAt(img, small.table, k); n >= 0) order.push_back(n);
    ASSERT_GE(order.size(), 2u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_GT(order[i - 1], order[i]);
    // Every other header sorts by its column and draws its mark: some
    // pixels of the text colour at the right end of that header cell.
    struct Header {
        int x, width;
    };
    // The columns right of COMMAND at 640 pixels (the loops have a STATE).
    std::vector<Header> headers;
    int left = small.table.x + 2;
    for (const PlacedColumn& c : placeColumns(small.table.width - 4 - 12, true)) {
        if (c.id != ColumnId::Command) headers.push_back({left, c.width});
        left += c.width;
    }
    ASSERT_EQ(headers.size(), 3u);  // RESTARTS, STATE, SOURCE
    auto markOf = [&](const RgbImage& i, int x, int width) {
        return e2e::countColour(i, {x + width - 14, small.table.y + 4, 10, 12}, TextColour);
    };
    EXPECT_GT(markOf(img, 22, 220), 8u) << "COMMAND's mark";
    for (const Header& h : headers) {
        ASSERT_TRUE(app.click(h.x + 20, headerY));
        img = app.settledImage();
        EXPECT_GT(markOf(img, h.x, h.width), 8u) << h.x;
        EXPECT_EQ(markOf(img, 22, 220), 0u) << "COMMAND's mark stays after a click at " << h.x;
    }

    // Typing filters by command: one row left, the others gone.
    ASSERT_TRUE(app.click(small.table.x + 30, headerY));  // by command again
    ASSERT_TRUE(app.key("slash"));
    for (const char* k : {"f", "s", "t", "v", "minus", "k"}) ASSERT_TRUE(app.key(k));
    ASSERT_TRUE(app.waitForImage(
        [&](const RgbImage& i) { return loopAt(i, small.table, 0) == 10 && loopAt(i, small.table, 1) < 0; }, 3s,
        &img));
    EXPECT_TRUE(e2e::findText(img, {small.table.x, small.table.y + small.table.height - 20, small.table.width, 20},
                              "filter: fstv-k_", TextColour));
    // "q" while typing is a letter, not the end: nothing matches, the window stays.
    ASSERT_TRUE(app.key("q"));
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return loopAt(i, small.table, 0) < 0; }, 3s, &img));
    ASSERT_TRUE(app.key("BackSpace"));
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return loopAt(i, small.table, 0) == 10; }, 3s, &img));
    // Escape clears the filter and keeps the program; every row is back.
    ASSERT_TRUE(app.key("Escape"));
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return loopAt(i, small.table, 1) == 1; }, 3s, &img));
    EXPECT_TRUE(app.child().running());
    // Typing a letter with the table chosen starts a filter too.
    ASSERT_TRUE(app.key("f"));
    ASSERT_TRUE(app.key("s"));
    img = app.settledImage();
    EXPECT_TRUE(e2e::findText(img, {small.table.x, small.table.y + small.table.height - 20, small.table.width, 20},
                              "filter: fs_", TextColour));
    ASSERT_TRUE(app.key("Escape"));
    ASSERT_TRUE(app.key("Escape"));  // nothing left to clear: it ends the program
    EXPECT_EQ(app.child().wait(5s), 0);
}

}  // namespace
