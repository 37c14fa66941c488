// The look kit as the gallery draws it, under a private Xvfb server: pixels
// where the look is the behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// Only ends a hung run, never measures: a page drawn by Mesa's software
// renderer beside a whole test pass on every core has taken over a minute.
constexpr auto kGalleryRunLimit = 180s;

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }

    // Runs the gallery on `page` until its start-up screenshot is written
    // (to `name`.png, the page's name unless given); gives the screenshot.
    std::optional<test::Screenshot> shoot(const std::string& page,
                                          std::map<std::string, std::optional<std::string>> extra = {},
                                          std::string name = "") {
        const std::string png = dir.file((name.empty() ? page : name) + ".png");
        std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", xvfb.display()},
            {"NB_GALLERY", page},
            {"NB_SCREENSHOT", png},
            {"NIMBREL_FRAME_LOG", dir.file("frames.log")},
        };
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_GALLERY, env, dir.file("stderr.txt"));
        const test::ProgramRun run = program.wait(kGalleryRunLimit);
        EXPECT_TRUE(run.exited) << run.stderr_text;
        EXPECT_EQ(run.code, 0) << run.stderr_text;
        return test::read_screenshot(png);
    }

    // The points the gallery logged as "probe NAME X,Y".
    std::map<std::string, std::pair<int, int>> probes() {
        std::map<std::string, std::pair<int, int>> out;
        static const std::regex re(R"(^frame \d+: probe (\S+) ([-0-9.]+),([-0-9.]+)$)");
        for (const auto& line : test::read_lines(dir.file("frames.log"))) {
            std::smatch m;
            if (std::regex_match(line, m, re))
                out[m[1]] = {int(std::lround(std::stod(m[2]))), int(std::lround(std::stod(m[3])))};
        }
        return out;
    }

    test::TempDir dir;
    test::Xvfb xvfb;
};

struct Pixel {
    int r, g, b;
};

Pixel pixel_at(const test::Screenshot& shot, const std::map<std::string, std::pair<int, int>>& probes,
               const std::string& name) {
    const auto it = probes.find(name);
    if (it == probes.end()) {
        ADD_FAILURE() << "no probe " << name;
        return {-1, -1, -1};
    }
    const unsigned char* p = shot.at(it->second.first, it->second.second);
    return {p[0], p[1], p[2]};
}

TEST_F(GalleryTest, DrawsEverySectionOnTheWindowBackground) {
    auto shot = shoot("all");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->image.width, 1400u);
    EXPECT_EQ(shot->image.height, 900u);
    const unsigned char* corner = shot->at(1399, 899);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0x08, 0x09, 0x0b}));
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

TEST_F(GalleryTest, GradientsRunAlongTheirCssAngleAndFadeWithoutADarkFringe) {
    auto shot = shoot("paint");
    ASSERT_TRUE(shot);
    const auto at = probes();
    auto px = [&](const std::string& name) { return pixel_at(*shot, at, name); };
    // Red (c0) to blue (c1): 90° left to right, 0° bottom to top, 180° top to bottom.
    EXPECT_GT(px("gradient-90-min").r, 200);
    EXPECT_GT(px("gradient-90-max").b, 200);
    EXPECT_LT(px("gradient-90-max").r, 40);
    EXPECT_GT(px("gradient-0-bottom").r, 200);
    EXPECT_GT(px("gradient-0-top").b, 200);
    EXPECT_GT(px("gradient-180-top").r, 200);
    EXPECT_GT(px("gradient-180-bottom").b, 200);
    // White fading to nothing over a light grey ground never darkens it
    // (straight alpha would pass through grey halfway).
    const Pixel ground = px("fade-light-ground");
    for (const char* name : {"fade-middle", "fade-end"}) {
        const Pixel p = px(name);
        EXPECT_GE(p.r, ground.r - 1) << name;
        EXPECT_GE(p.g, ground.g - 1) << name;
        EXPECT_GE(p.b, ground.b - 1) << name;
    }
    EXPECT_GT(px("fade-middle").r, ground.r + 10);
    // The palette texts as the backdrop setting writes them: red, yellow, green.
    const Pixel left = px("palette-1-left"), middle = px("palette-1-middle"), right = px("palette-1-right");
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.g, 110);
    EXPECT_GT(middle.r, 200);
    EXPECT_GT(middle.g, 180);
    EXPECT_LT(right.r, 90);
    EXPECT_GT(right.g, 170);
}

TEST_F(GalleryTest, GlowsLightTheirCentreAndStayInsideTheirCard) {
    auto shot = shoot("paint");
    ASSERT_TRUE(shot);
    const auto at = probes();
    const Pixel centre = pixel_at(*shot, at, "radial-glow-centre");
    EXPECT_GT(centre.b, 180) << "the accent #0A84FF at 0.9";
    const Pixel outside = pixel_at(*shot, at, "clipped-glow-outside");
    EXPECT_EQ((std::vector<int>{outside.r, outside.g, outside.b}), (std::vector<int>{0x08, 0x09, 0x0b}));
    const Pixel below = pixel_at(*shot, at, "glow-below");
    EXPECT_GT(below.b, below.r + 8) << "the accent glow shows under its card";
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

// Pixels that differ from the window's background inside a box.
int lit_pixels(const test::Screenshot& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = shot.at(x, y);
            n += std::abs(p[0] - 0x08) + std::abs(p[1] - 0x09) + std::abs(p[2] - 0x0b) > 30;
        }
    }
    return n;
}

TEST_F(GalleryTest, ParticlesFromOneSeedDrawTheSameFrameEveryRun) {
    auto first = shoot("particles", {}, "first");
    auto second = shoot("particles", {}, "second");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->image.pixels == second->image.pixels);
    const auto at = probes();
    ASSERT_TRUE(at.count("hearts"));
    const auto [hx, hy] = at.at("hearts");
    EXPECT_GT(lit_pixels(*first, hx - 40, hy - 40, hx + 40, hy + 10), 100) << "the heart sparks and their ring";
    // The confetti rose from the lower left quarter of the section.
    EXPECT_GT(lit_pixels(*first, 100, 400, 600, 800), 300);
}

TEST_F(GalleryTest, AClickAnswersWithTheChosenEffect) {
    for (const char* effect : {"sparkle", "none"}) {
        SCOPED_TRACE(effect);
        const std::string settings = std::string(R"({"clickEffect": ")") + effect + "\"}";
        const std::string shot = dir.file(std::string(effect) + ".png");
        test::WindowProgram program(NIMBREL_GALLERY,
                                    {{"DISPLAY", xvfb.display()},
                                     {"NB_GALLERY", "text"},
                                     {"NB_GALLERY_SETTINGS", settings},
                                     {"NB_SCRIPT", "click 1300,850; wait 4; shot " + shot},
                                     {"NB_SCRIPT_START", "20"}},
                                    dir.file("stderr.txt"));
        const test::ProgramRun run = program.wait(kGalleryRunLimit);
        ASSERT_TRUE(run.exited) << run.stderr_text;
        ASSERT_EQ(run.code, 0) << run.stderr_text;
        auto png = test::read_screenshot(shot);
        ASSERT_TRUE(png);
        const int lit = lit_pixels(*png, 1230, 780, 1370, 895);
        if (std::string(effect) == "none") EXPECT_EQ(lit, 0);
        else EXPECT_GT(lit, 40) << "nine sparks around the click";
    }
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

TEST_F(GalleryTest, PanelsShowTheirLookAndNoticesGoWhenDismissed) {
    auto shot = shoot("panels");
    ASSERT_TRUE(shot);
    const auto at = probes();
    auto px = [&](const std::string& name) { return pixel_at(*shot, at, name); };
    // The floating panel casts a shadow; the classic one does not.
    const Pixel shadow = px("floating-panel-shadow");
    EXPECT_LT(shadow.r + shadow.g + shadow.b, 0x08 + 0x09 + 0x0b - 4);
    const Pixel classic = px("classic-panel-below");
    EXPECT_EQ((std::vector<int>{classic.r, classic.g, classic.b}), (std::vector<int>{0x08, 0x09, 0x0b}));
    // Each notice is tinted in its kind's colour.
    const Pixel info = px("notice-0-fill"), success = px("notice-1-fill"), warning = px("notice-2-fill"),
                error = px("notice-3-fill");
    EXPECT_GT(info.b, info.r + 10);
    EXPECT_GT(success.g, success.r + 5);
    EXPECT_GT(warning.r, warning.b + 5);
    EXPECT_GT(error.r, error.g + 5);
    // The empty states: an accent tile, a red one for the error.
    const Pixel accent_tile = px("empty-state-tile"), error_tile = px("error-tile");
    EXPECT_GT(accent_tile.b, accent_tile.r + 20);
    EXPECT_GT(error_tile.r, error_tile.b + 10);

    // A click on the success notice's dismiss button and on the empty state's button.
    const auto [dx, dy] = at.at("notice-1-dismiss");
    const auto [bx, by] = at.at("empty-state-button");
    const std::string after = dir.file("dismissed.png");
    test::WindowProgram program(
        NIMBREL_GALLERY,
        {{"DISPLAY", xvfb.display()},
         {"NB_GALLERY", "panels"},
         {"NIMBREL_FRAME_LOG", dir.file("clicks.log")},
         {"NB_SCRIPT", "click " + std::to_string(dx) + "," + std::to_string(dy) + "; click " + std::to_string(bx) +
                           "," + std::to_string(by) + "; wait 3; shot " + after},
         {"NB_SCRIPT_START", "20"}},
        dir.file("stderr.txt"));
    const test::ProgramRun run = program.wait(kGalleryRunLimit);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    ASSERT_EQ(run.code, 0) << run.stderr_text;
    int dismissed = 0, clicked = 0;
    for (const auto& line : test::read_lines(dir.file("clicks.log"))) {
        dismissed += line.find("panel notice-1 dismissed") != std::string::npos;
        clicked += line.find("panel empty-state clicked") != std::string::npos;
    }
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(clicked, 1);
    auto later = test::read_screenshot(after);
    ASSERT_TRUE(later);
    // The warning moved up into the success notice's place.
    const auto [fx, fy] = at.at("notice-1-fill");
    const unsigned char* p = later->at(fx, fy);
    EXPECT_GT(p[0], p[2] + 5) << "amber where the green notice was";
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

TEST_F(GalleryTest, OneRowTextIsCutWithinItsWidth) {
    auto shot = shoot("text");
    ASSERT_TRUE(shot);
    const auto at = probes();
    for (int width : {300, 180, 60, 0}) {
        SCOPED_TRACE(width);
        const std::string name = "line-" + std::to_string(width);
        ASSERT_TRUE(at.count(name + "-start") && at.count(name + "-end"));
        const auto [x0, y] = at.at(name + "-start");
        const int x1 = at.at(name + "-end").first;
        EXPECT_LE(x1 - x0, std::max(width, 1) + (width == 0 ? 12 : 0)) << "only the ellipsis when nothing fits";
        EXPECT_GT(lit_pixels(*shot, x0, y - 8, x1 + 1, y + 8), 5) << "the kept prefix and its ellipsis";
        // Nothing of the row past its end (the guide line is 1 px at the width).
        EXPECT_EQ(lit_pixels(*shot, std::max(x0 + width, x1) + 3, y - 8, x0 + 400, y + 8), 0);
    }
    // The uncut row runs on past the widest cut.
    const auto [x0, y] = at.at("line-10000-start");
    EXPECT_GT(at.at("line-10000-end").first - x0, 300);
}

}  // namespace
}  // namespace nb
