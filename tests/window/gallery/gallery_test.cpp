// The look kit as the gallery draws it, under a private Xvfb server: pixels
// where the look is the behaviour.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }

    // Runs the gallery on `page` until its start-up screenshot is written;
    // gives the screenshot.
    std::optional<test::Screenshot> shoot(const std::string& page,
                                          std::map<std::string, std::optional<std::string>> extra = {}) {
        const std::string png = dir.file(page + ".png");
        std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", xvfb.display()},
            {"NB_GALLERY", page},
            {"NB_SCREENSHOT", png},
            {"NIMBREL_FRAME_LOG", dir.file("frames.log")},
        };
        for (auto& [k, v] : extra) env[k] = v;
        test::WindowProgram program(NIMBREL_GALLERY, env, dir.file("stderr.txt"));
        const test::ProgramRun run = program.wait(60s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
        EXPECT_EQ(run.code, 0) << run.stderr_text;
        return test::read_screenshot(png);
    }

    test::TempDir dir;
    test::Xvfb xvfb;
};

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
