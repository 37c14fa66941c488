// Frames in which only a few shapes move, as a spinner turning while a long
// job runs: the renderer draws them only where the shapes were and are, over
// the frame before kept in the back buffer, and leaves the pixels a whole
// frame leaves; the real program does so while Normalize all waits on its
// tools.
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "platform/gui/gl_renderer.h"
#include "support/library_requests.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long area_of(const std::vector<gui::PixelRect>& parts) {
    long area = 0;
    for (const auto& r : parts) area += long(r.width) * r.height;
    return area;
}

// The real renderer in a window of its own, drawing a card with text, a
// translucent panel and a spinner whose arc stands at `turn` (of a whole
// turn); `extra` adds a shape, as a hover or a new row would.
class SpinnerFramesTest : public ::testing::Test {
protected:
    static constexpr int kW = 480, kH = 320;

    void SetUp() override { ASSERT_EQ(window.error(), ""); }
    void frame(float turn, bool extra) {
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetForegroundDrawList();
        list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), 0xFF402010u, 0xFF204060u, 0xFF103050u, 0xFF301020u);
        list->AddRectFilled(ImVec2(20, 30), ImVec2(460, 290), 0xB0181818u, 12.0f);
        list->AddText(ImVec2(40, 50), 0xFFE0E0E0u, "Normalize volume");
        list->AddText(ImVec2(40, 70), 0xFF909090u, "Levels every sound toward -16 LUFS.");
        // The spinner over the panel, as the busy button paints it.
        const ImVec2 c(400.0f, 60.0f);
        const float r = 6.1f;
        list->AddCircle(c, r, 0x4780B0FFu, 0, 1.8f);
        ImVec2 points[13];
        const float start = turn * 6.2831853f - 2.3561945f;
        for (int i = 0; i <= 12; ++i) {
            const float a = start + float(i) / 12.0f * 1.5707963f;
            points[i] = ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a));
        }
        list->AddPolyline(points, 13, 0xFFFF8A0Au, ImDrawFlags_None, 1.8f);
        list->AddText(ImVec2(40, 240), 0xFFE0E0E0u, "Find duplicates");
        if (extra) list->AddRectFilled(ImVec2(30, 230), ImVec2(300, 270), 0x30FFFFFFu, 6.0f);
        ImGui::Render();
    }
    bool render(float turn, bool extra, bool must_draw, bool back_shows_last) {
        frame(turn, extra);
        gui::GlRenderer::FrameOptions drawing;
        drawing.must_draw = must_draw;
        drawing.back_shows_last = back_shows_last;
        return window.renderer().render(*ImGui::GetDrawData(), kW, kH, clear, drawing);
    }
    gui::RgbaImage shown() { return window.renderer().read_back(kW, kH); }
    static int largest_difference(const gui::RgbaImage& a, const gui::RgbaImage& b) {
        int largest = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
        return largest;
    }

    test::GlWindow window{"parts", kW, kH};
    const float clear[4] = {0.02f, 0.02f, 0.03f, 1.0f};
};

TEST_F(SpinnerFramesTest, ATurningSpinnerIsDrawnOnlyWhereItMovedAndLeavesTheWholeFrame) {
    ASSERT_TRUE(render(0.0f, false, true, false));
    const long whole = long(kW) * kH;
    EXPECT_EQ(area_of(window.renderer().drawn_parts()), whole);
    const gui::RgbaImage before = shown();

    // Turned on, over the frame before: a few tiles round the spinner.
    ASSERT_TRUE(render(0.3f, false, false, true));
    const std::vector<gui::PixelRect> parts = window.renderer().drawn_parts();
    EXPECT_GT(area_of(parts), 0);
    EXPECT_LT(area_of(parts), whole / 50) << "more than the spinner's tiles were drawn";
    for (const auto& r : parts) {
        EXPECT_LE(std::abs(r.x + r.width / 2 - 400), 24) << r.x << "," << r.y;
        EXPECT_LE(std::abs(r.y + r.height / 2 - 60), 24) << r.x << "," << r.y;
    }
    const gui::RgbaImage partly = shown();
    EXPECT_GT(largest_difference(partly, before), 0) << "the spinner did not move";
    ASSERT_TRUE(render(0.3f, false, true, false));
    EXPECT_EQ(largest_difference(partly, shown()), 0) << "the frame drawn in parts differs from the whole one";

    // What else changes the drawing (a shape more), and a back buffer that
    // may not hold the frame before, draw the whole window.
    struct Case {
        const char* name;
        bool extra;
        bool back_shows_last;
    };
    for (const Case& c : {Case{"a shape more", true, true}, Case{"the back buffer unknown", false, false}}) {
        ASSERT_TRUE(render(0.6f, c.extra, false, c.back_shows_last)) << c.name;
        EXPECT_EQ(area_of(window.renderer().drawn_parts()), whole) << c.name;
    }
    // A frame that repeats the one on show draws nothing.
    EXPECT_FALSE(render(0.6f, false, false, true));
    EXPECT_TRUE(window.renderer().drawn_parts().empty());
}

// A frame the program's log reports as drawn, and the share of the window it drew.
struct LoggedFrame {
    int frame = 0;
    double drawn_percent = 100.0;
};

std::vector<LoggedFrame> drawn_frames(const std::string& log, int from_frame) {
    static const std::regex re(R"(^frame (\d+): drawn in [0-9.]+ ms at [0-9.]+ ms(, layered)?(, in parts, ([0-9.]+) % drawn)?$)");
    std::vector<LoggedFrame> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, re) || std::stoi(m[1]) < from_frame) continue;
        out.push_back({std::stoi(m[1]), m[4].matched ? std::stod(m[4]) : 100.0});
    }
    return out;
}

// The number of the frame that logged the first line containing `text` after `from`; -1 when none did.
int frame_of(const std::string& log, const std::string& text, std::size_t from = 0) {
    const std::size_t at = log.find(text, from);
    if (at == std::string::npos) return -1;
    const std::size_t line = log.rfind("\nframe ", at);
    return std::atoi(log.c_str() + (line == std::string::npos ? 6 : line + 7));
}

std::string program_on_path(const std::string& name) {
    std::istringstream dirs(getenv("PATH") ? getenv("PATH") : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return {};
}

// While Normalize all waits on ffmpeg (held back by a stand-in until the
// test lets it go), only the spinner of the dialog's busy button moves: the frames draw a
// small part of the window, and the run still ends with its outcome.
TEST(SpinnerFramesWindowTest, WhileNormalizeAllRunsTheFramesDrawOnlyTheSpinner) {
    test::TempDir dir;
    test::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    const std::string ffmpeg = program_on_path("ffmpeg");
    ASSERT_FALSE(ffmpeg.empty());
    const std::string home = dir.file("home");
    std::filesystem::create_directories(dir.file("audio"));
    test::make_tone(dir.file("audio/low-hum.mp3"), 1.5, 220);
    {
        auto core = create_core_state(app_paths_for_root(home));
        ASSERT_TRUE(core) << core.error();
        ASSERT_EQ(test::import_paths(*core, {dir.file("audio/low-hum.mp3")}).status, 200);
    }
    // Every ffmpeg run but a version check waits for the go.
    const std::string go = dir.file("go");
    test::write_script(dir.file("bin/ffmpeg"), "#!/bin/sh\ncase \"$*\" in *-version*) ;; *) while [ ! -e '" + go +
                                                   "' ]; do sleep 0.05; done;; esac\nexec '" + ffmpeg + "' \"$@\"\n");
    const std::string log_path = dir.file("frames.log");
    auto env = test::program_env(xvfb.display(), dir.path());
    env["PATH"] = dir.file("bin") + ":" + std::string(getenv("PATH") ? getenv("PATH") : "");
    env["NB_SCENE"] = "settings";
    env["NB_SCRIPT"] = "click @nav-tools; wait 20; click @normalize; wait 30; click @dialog-confirm; wait 1000000";
    env["NB_SCRIPT_START"] = "5";
    test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));

    // The dialog stays, its button busy, until the run ends. Its busy look is
    // drawn in the frame after the one that turned it busy; the click's
    // ripple and the buttons' transitions go on for a while after: from the
    // frame after the program says it settled, until 60 more were drawn.
    int counted_from = -1;
    std::vector<LoggedFrame> frames;
    const bool spun = test::wait_for_program(&program, [&] {
        const std::string log = test::read_file(log_path);
        const int busy = frame_of(log, "dialog state \"Normalize all sounds?\" busy=1");
        if (busy < 0) return false;
        const int settled = test::first_settled_frame(log, busy + 1);
        if (settled < 0) return false;
        counted_from = settled + 1;
        frames = drawn_frames(log, counted_from);
        return frames.size() >= 60;
    }, 120s);
    test::write_file(go, "");
    const bool finished = test::wait_for_program(&program, [&] {
        return test::read_file(log_path).find("settings status 1 Normalized 1 sound.") != std::string::npos;
    }, 60s);
    kill(program.pid(), SIGTERM);
    const test::ProgramRun ended = program.wait(20s);
    EXPECT_TRUE(ended.exited) << ended.stderr_text;
    const std::string log = test::read_file(log_path);
    ASSERT_TRUE(spun) << "the spinner's frames never came; log tail:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_TRUE(finished) << "the run did not end";

    // Each frame draws the spinner's few tiles, not the window.
    double most = 0.0;
    int whole = 0;
    for (const LoggedFrame& f : frames) {
        most = std::max(most, f.drawn_percent);
        whole += f.drawn_percent >= 100.0;
    }
    EXPECT_EQ(whole, 0) << "frames drawn whole while only the spinner moved, from frame " << counted_from;
    EXPECT_LT(most, 1.0) << "a spinner's frame drew " << most << " % of the window";
}

}  // namespace
}  // namespace nb
