// The widgets as a user drives them: scripted pointer and keys on the
// gallery's widget page under a private Xvfb server, asserting what each
// widget reported (the "widget ..." lines of the frame log) and pixels where
// the look is the behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

struct Rgb3 {
    int r, g, b;
};

class GalleryWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        // The page at rest: where everything lies, and how it looks untouched.
        run({{"NB_SCREENSHOT", dir.file("rest.png")}}, "rest");
        rest = test::read_screenshot(dir.file("rest.png"));
        ASSERT_TRUE(rest);
        for (const auto& line : log) {
            static const std::regex re(R"(^frame \d+: probe (\S+) ([-0-9.]+),([-0-9.]+)$)");
            std::smatch m;
            if (std::regex_match(line, m, re)) at[m[1]] = {int(std::lround(std::stod(m[2]))), int(std::lround(std::stod(m[3])))};
        }
        ASSERT_TRUE(at.count("dropdown")) << "the gallery logged no probes";
    }

    // Runs the widget page; the frame log's lines land in `log`.
    void run(std::map<std::string, std::optional<std::string>> extra, const std::string& name) {
        const std::string log_path = dir.file(name + ".log");
        std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", xvfb.display()}, {"NB_GALLERY", "widgets"}, {"NIMBREL_FRAME_LOG", log_path}};
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_GALLERY, env, dir.file(name + ".stderr"));
        const test::ProgramRun ran = program.wait(90s);
        ASSERT_TRUE(ran.exited) << ran.stderr_text;
        ASSERT_EQ(ran.code, 0) << ran.stderr_text;
        log = test::read_lines(log_path);
    }

    // A script step's point: a probe moved by (dx, dy).
    std::string p(const std::string& probe, int dx = 0, int dy = 0) {
        EXPECT_TRUE(at.count(probe)) << "no probe " << probe;
        const auto [x, y] = at[probe];
        return std::to_string(x + dx) + "," + std::to_string(y + dy);
    }

    void run_script(const std::vector<std::string>& steps) {
        std::string script;
        for (const auto& s : steps) script += s + ";";
        run({{"NB_SCRIPT", script}}, "script");
    }

    // "widget ..." and "window ..." lines in order, without their frame numbers.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        static const std::regex re(R"(^frame \d+: ((widget|window) .*)$)");
        for (const auto& line : log) {
            std::smatch m;
            if (std::regex_match(line, m, re)) out.push_back(m[1]);
        }
        return out;
    }

    Rgb3 pixel(const test::Screenshot& shot, const std::string& probe, int dx = 0, int dy = 0) {
        const auto [x, y] = at[probe];
        const unsigned char* c = shot.at(x + dx, y + dy);
        return {c[0], c[1], c[2]};
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    std::vector<std::string> log;
    std::map<std::string, std::pair<int, int>> at;
    std::optional<test::Screenshot> rest;
};

std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const auto& l : lines) out << l << "\n";
    return out.str();
}

TEST_F(GalleryWidgetsTest, EachWidgetReportsWhatTheUserDid) {
    // The slider runs over 0..10 in steps of 0.5 on a 240-px track with 6 px
    // at each end: the pointer at 37 % of the travel gives 3.5.
    const int slider_x = at["slider-left"].first, slider_y = at["slider-left"].second;
    const int at_37 = slider_x + 6 + int(std::lround(0.37 * 228));
    const std::string knob = std::to_string(slider_x + 6 + int(0.2 * 228)) + "," + std::to_string(slider_y);
    const std::string end = std::to_string(at_37) + "," + std::to_string(slider_y);
    run_script({
        "click " + p("button-secondary"), "click " + p("button-disabled"), "click " + p("button-busy"),
        "click " + p("toggle"),
        "drag " + knob + " " + end, "click " + end,
        "click " + p("flat-slider-left", 200),
        "click " + p("segment-list"),
        "click " + p("dropdown"), "wait 6", "click " + p("dropdown-row-3"), "wait 4",
        "click " + p("dropdown"), "wait 6", "click 1300,850", "wait 4",
        "click " + p("field"), "type hello", "key Backspace", "wait 4",
        "drag " + p("strip") + " " + p("strip", 80, 20), "click " + p("strip", 80, 20),
        "click " + p("strip"), "click " + p("strip"),
        "click " + p("loop"), "click " + p("shuffle"), "wait 4",
    });
    const std::vector<std::string> got = reports();
    const std::vector<std::string> expected = {
        "widget clicked secondary",
        "widget toggle on",
        "widget slider 3.50",
        "widget flat-slider 4.00",
        "widget segment list",
        "widget dropdown opened",
        "widget dropdown duration",
        "widget dropdown closed",
        "widget dropdown opened",
        "widget dropdown closed",
        "widget field focused",
        "widget field hell",
        "widget field left",
        "window maximise",
        "widget loop off",
    };
    // In this order, each present; other lines may come between.
    auto it = got.begin();
    for (const auto& want : expected) {
        it = std::find(it, got.end(), want);
        ASSERT_NE(it, got.end()) << "missing or out of order: " << want << "\n" << joined(got);
    }
    for (const char* never : {"widget clicked disabled", "widget clicked busy", "widget clicked shuffle"})
        EXPECT_EQ(std::count(got.begin(), got.end(), never), 0) << never;
    // Under Xvfb no window manager takes the move; what counts is that it was asked for.
    EXPECT_TRUE(std::count(got.begin(), got.end(), "window move unsupported") +
                    std::count(got.begin(), got.end(), "window move") ==
                1)
        << joined(got);
    EXPECT_EQ(std::count(got.begin(), got.end(), "window maximise"), 1) << "one double click, one maximise";
    // The slider moved through the steps only, never off them.
    for (const auto& line : got) {
        if (line.rfind("widget slider ", 0) != 0) continue;
        const double value = std::stod(line.substr(14));
        EXPECT_DOUBLE_EQ(value * 2, std::round(value * 2)) << line;
        EXPECT_LE(value, 3.5) << line;
    }
}

TEST_F(GalleryWidgetsTest, TheLookFollowsHoverFocusAndOpenState) {
    run_script({
        "move " + p("button-secondary"), "wait 45", "shot " + dir.file("tooltip.png"),
        "click " + p("toggle"), "wait 20",
        "click " + p("dropdown"), "wait 12", "shot " + dir.file("open.png"),
        "click 1300,850", "click " + p("field"), "wait 20", "shot " + dir.file("focus.png"),
    });
    const auto tooltip = test::read_screenshot(dir.file("tooltip.png"));
    const auto open = test::read_screenshot(dir.file("open.png"));
    const auto focus = test::read_screenshot(dir.file("focus.png"));
    ASSERT_TRUE(tooltip && open && focus);

    // The toggle's knob (white) rests left when off and right when on; the
    // track under the other end is the accent (#0A84FF towards #BF5AF2).
    EXPECT_GT(pixel(*rest, "toggle-left").r, 220);
    EXPECT_LT(pixel(*rest, "toggle-right").r, 60);
    EXPECT_GT(pixel(*open, "toggle-right").r, 220);
    EXPECT_GT(pixel(*open, "toggle-left").b, 150);
    EXPECT_LT(pixel(*open, "toggle-left").g, 200);

    // The open list lies over the rows below the button, in the menus' fill.
    const Rgb3 under = pixel(*rest, "dropdown-row-3", -50), list = pixel(*open, "dropdown-row-3", -50);
    EXPECT_LT(under.r + under.g + under.b, 45) << "the page's dark ground";
    EXPECT_NEAR(list.r, 0x17, 6);
    EXPECT_NEAR(list.b, 0x21, 6);

    // The focus ring outside the field is accent-tinted; at rest it is ground.
    const Rgb3 ring = pixel(*focus, "field-ring"), bare = pixel(*rest, "field-ring");
    EXPECT_GT(ring.b, bare.b + 10);
    EXPECT_GT(ring.b, ring.r);

    // The tooltip's card below and right of the resting pointer.
    const Rgb3 card = pixel(*tooltip, "button-secondary", 16, 22), ground = pixel(*rest, "button-secondary", 16, 22);
    EXPECT_NE(card.r + card.g + card.b, ground.r + ground.g + ground.b);
}

}  // namespace
}  // namespace nb
