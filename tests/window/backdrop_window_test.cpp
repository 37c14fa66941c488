// The animated backdrop in the real program: what it costs the idle window,
// how often it asks for frames, and that drawing it as a layer of its own
// leaves the picture that drawing the window as one leaves.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/gl_renderer.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"
#include "support/test_support.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ProgramRun;
using test::WindowProgram;
using test::Xvfb;

// A frame the log reports as drawn: when it started, whether it repeated the
// one on show (and so drew nothing), whether the backdrop was its own layer
// and whether the backdrop alone was painted under the rest as it stood.
struct DrawnFrame {
    int frame = 0;
    double at_ms = 0.0;
    bool unchanged = false;
    bool layered = false;
    bool alone = false;
    double composed_percent = 100.0;  // of the window, by a frame of the backdrop alone
};

constexpr const char* kSunsetGradient =
    "linear-gradient(135deg, #0a0a0a 0%, #1a0d1a 30%, #2d1127 60%, #1a0a05 100%)";

std::string animated_settings(const char* motion, const char* style = "studio") {
    return std::string(R"({"animatedBackground": true, "bgTexture": "grid", "animationSpeed": ")") + motion +
           R"(", "bgAnimationStyle": ")" + style + R"(", "themeGradient": ")" + kSunsetGradient + R"("})";
}

class BackdropWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }

    std::map<std::string, std::optional<std::string>> env(const std::string& folder,
                                                          std::map<std::string, std::optional<std::string>> extra) {
        auto e = test::program_env(xvfb.display(), folder);
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }
    static std::vector<std::string> log_lines(const std::string& folder) {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(folder + "/frames.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static std::vector<DrawnFrame> drawn_frames(const std::string& folder) {
        static const std::regex re(
            R"(^frame (\d+): drawn in [0-9.]+ ms at ([0-9.]+) ms(, unchanged)?(, layered)?(, backdrop alone, ([0-9.]+) % composed)?(, in parts, [0-9.]+ % drawn)?$)");
        std::vector<DrawnFrame> out;
        for (const auto& line : log_lines(folder)) {
            std::smatch m;
            if (std::regex_match(line, m, re))
                out.push_back({std::stoi(m[1]), std::stod(m[2]), m[3].matched, m[4].matched, m[5].matched,
                               m[6].matched ? std::stod(m[6]) : 100.0});
        }
        return out;
    }
    static int replies_applied(const std::string& folder) {
        static const std::regex re(R"(^frame \d+ t=[0-9.]+ replies=(\d+)$)");
        int n = 0;
        for (const auto& line : log_lines(folder)) {
            std::smatch m;
            if (std::regex_match(line, m, re)) n += std::stoi(m[1]);
        }
        return n;
    }
    // The program with `settings`, started and its start requests answered.
    std::unique_ptr<WindowProgram> start(const std::string& settings) {
        std::filesystem::create_directories(dir.file("home"));
        test::write_file(dir.file("home/settings.json"), settings);
        auto program = std::make_unique<WindowProgram>(NIMBREL_PROGRAM, env(dir.path(), {}), dir.file("stderr.txt"));
        const auto by = Clock::now() + test::scaled(30s);
        while (Clock::now() < by && replies_applied(dir.path()) < 4) std::this_thread::sleep_for(20ms);
        return program;
    }
    void stop(WindowProgram& program) {
        kill(program.pid(), SIGTERM);
        const ProgramRun run = program.wait(20s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
        EXPECT_EQ(run.code, 0) << run.stderr_text;
    }

    test::TempDir dir;
    Xvfb xvfb;
};

TEST_F(BackdropWindowTest, AFrozenSceneIsPaintedAndThenAsksForNoFrames) {
    auto program = start(animated_settings("off"));
    ASSERT_GE(replies_applied(dir.path()), 4) << "the start requests were not answered";
    // Quiet once the log has stood still for a second after a finished
    // frame; a scene that asked for frames never lets it.
    std::size_t logged = 0;
    bool quiet = false;
    for (const auto by = Clock::now() + test::scaled(20s); !quiet && Clock::now() < by;) {
        std::this_thread::sleep_for(1000ms);
        const auto lines = log_lines(dir.path());
        quiet = lines.size() == logged && !lines.empty() && lines.back().find(": drawn in ") != std::string::npos;
        logged = lines.size();
    }
    const std::size_t frames_before = drawn_frames(dir.path()).size();
    const double cpu_before = program->cpu_seconds();
    std::this_thread::sleep_for(2000ms);
    const double idle_cpu = program->cpu_seconds() - cpu_before;
    const auto frames = drawn_frames(dir.path());
    stop(*program);
    EXPECT_TRUE(quiet) << "the window never stopped drawing frames";
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.size(), frames_before) << "frames while the frozen scene stood still";
    EXPECT_FALSE(frames.back().layered) << "a scene that stands still is drawn with the window";
    EXPECT_LT(idle_cpu, 0.1) << "CPU seconds used in two idle seconds";
}

TEST_F(BackdropWindowTest, AMovingSceneAsksForAFrameEveryFiftyMillisecondsAtMost) {
    // Lines over a floor: most of the window stands still while they move.
    auto program = start(animated_settings("normal", "horizon"));
    ASSERT_GE(replies_applied(dir.path()), 4) << "the start requests were not answered";
    // Measured from the frame the program reports settled since, once the
    // scene has drawn a few: the start's own frames (replies, the pointer
    // the window appears under) are over, and only the scene moves.
    auto settled = [&] { return test::settled_since(test::read_file(dir.file("frames.log"))); };
    for (const auto by = Clock::now() + test::scaled(30s);
         Clock::now() < by && (drawn_frames(dir.path()).size() < 30 || settled() < 0);)
        std::this_thread::sleep_for(50ms);
    const int from = settled();
    ASSERT_GE(from, 0) << "the interface never settled";
    std::this_thread::sleep_for(2000ms);
    auto frames = drawn_frames(dir.path());
    stop(*program);
    std::erase_if(frames, [&](const DrawnFrame& f) { return f.frame <= from; });
    ASSERT_GE(frames.size(), 5u) << "the scene stopped moving";
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // The log's times are rounded to a tenth of a millisecond.
        EXPECT_GE(frames[i].at_ms - frames[i - 1].at_ms, 49.9) << "frame " << frames[i].frame;
    }
    for (const DrawnFrame& f : frames) {
        EXPECT_TRUE(f.layered) << "frame " << f.frame << ": the moving scene is a layer of its own";
        EXPECT_FALSE(f.unchanged) << "frame " << f.frame << ": the scene moved";
        EXPECT_TRUE(f.alone) << "frame " << f.frame << ": nothing but the scene moved";
    }
    // Shown without swapping, a frame composes only where the scene moved
    // (the whole window only after a frame that swapped).
    const auto partly = std::count_if(frames.begin(), frames.end(), [](const DrawnFrame& f) { return f.composed_percent < 60.0; });
    EXPECT_GT(partly, std::ptrdiff_t(frames.size() / 2)) << "frames composing most of the window for lines that moved";
}

// Frames of the backdrop alone leave the interface to the frames that
// input brings: the pointer over the window is answered by a whole frame,
// and once that settles the backdrop goes on alone.
TEST_F(BackdropWindowTest, AMovingSceneAloneLeavesTheWindowToAnswerInput) {
    auto program = start(animated_settings("normal"));
    ASSERT_GE(replies_applied(dir.path()), 4) << "the start requests were not answered";
    auto alone_after = [&](int frame) {
        const auto frames = drawn_frames(dir.path());
        return std::count_if(frames.begin(), frames.end(), [&](const DrawnFrame& f) { return f.alone && f.frame > frame; });
    };
    for (const auto by = Clock::now() + test::scaled(30s); Clock::now() < by && alone_after(-1) < 5;)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(alone_after(-1), 5) << "the moving scene was never drawn alone";

    // The pointer lands on the first card.
    const std::regex moved(R"(^frame (\d+): input pointer-moved )");
    const std::size_t logged_before = log_lines(dir.path()).size();
    auto input_frame = [&]() -> std::optional<int> {
        const auto lines = log_lines(dir.path());
        for (std::size_t i = logged_before; i < lines.size(); ++i) {
            std::smatch m;
            if (std::regex_search(lines[i], m, moved)) return std::stoi(m[1]);
        }
        return std::nullopt;
    };
    std::optional<int> answered;
    for (const auto by = Clock::now() + test::scaled(20s); Clock::now() < by && !answered;) {
        test::move_pointer_in(xvfb.display(), "Nimbrel", 300, 150);
        std::this_thread::sleep_for(100ms);
        answered = input_frame();
    }
    ASSERT_TRUE(answered) << "the pointer's move never reached a frame";
    // The frame logs the input it took before it is drawn, and its drawing once done.
    std::vector<DrawnFrame> frames;
    auto answer_of = [&] {
        return std::find_if(frames.begin(), frames.end(), [&](const DrawnFrame& f) { return f.frame == *answered; });
    };
    test::wait_for_program(program.get(), [&] {
        frames = drawn_frames(dir.path());
        return answer_of() != frames.end();
    }, 20s);
    const auto whole = answer_of();
    ASSERT_NE(whole, frames.end()) << "the frame that took the input was not drawn";
    EXPECT_FALSE(whole->alone) << "input is answered by a whole frame";
    EXPECT_TRUE(whole->layered);
    for (const auto by = Clock::now() + test::scaled(20s); Clock::now() < by && alone_after(*answered) < 5;)
        std::this_thread::sleep_for(50ms);
    EXPECT_GE(alone_after(*answered), 5) << "the backdrop did not go on alone after the input";
    stop(*program);
}

// The same window, frozen so both runs show the same moment: once with the
// backdrop drawn as its own layer at its lower resolution and composed, once
// drawn with the window as one.
TEST_F(BackdropWindowTest, TheComposedPictureMatchesTheWholeDrawing) {
    auto shoot = [&](const char* layer) -> std::optional<test::Screenshot> {
        const std::string folder = dir.file(layer);
        std::filesystem::create_directories(folder + "/home");
        test::write_file(folder + "/home/settings.json", animated_settings("off"));
        const std::string shot = folder + "/shot.png";
        WindowProgram program(NIMBREL_PROGRAM, env(folder, {{"NB_SCREENSHOT", shot}, {"NB_BACKDROP_LAYER", layer}}),
                              folder + "/stderr.txt");
        const ProgramRun run = program.wait(test::scaled(60s));
        EXPECT_TRUE(run.exited && run.code == 0) << run.stderr_text;
        const auto frames = drawn_frames(folder);
        const bool layered = std::any_of(frames.begin(), frames.end(), [](const DrawnFrame& f) { return f.layered; });
        EXPECT_EQ(layered, std::string(layer) == "on") << layer;
        return test::read_screenshot(shot);
    };
    const auto composed = shoot("on");
    const auto whole = shoot("off");
    ASSERT_TRUE(composed && whole);
    ASSERT_EQ(composed->image.width, whole->image.width);
    ASSERT_EQ(composed->image.height, whole->image.height);
    std::size_t pixels = 0, off_by_more_than_two = 0;
    int largest = 0;
    for (std::size_t y = 0; y < whole->image.height; ++y) {
        for (std::size_t x = 0; x < whole->image.width; ++x) {
            const unsigned char* a = composed->at(int(x), int(y));
            const unsigned char* b = whole->at(int(x), int(y));
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
            largest = std::max(largest, d);
            off_by_more_than_two += d > 2;
            ++pixels;
        }
    }
    // The soft scene at half the resolution differs by a level or two; the
    // interface above it is the same drawing.
    EXPECT_LT(double(off_by_more_than_two) / double(pixels), 0.002) << off_by_more_than_two << " pixels";
    EXPECT_LE(largest, 12);
}

// The real renderer in a window of its own, drawing frames whose backdrop
// and rest the test paints for one number (where a bar is, how far a wash
// has drifted): whole, and of the backdrop alone as the window draws them.
class LayeredRendererTest : public ::testing::Test {
protected:
    static constexpr int kW = 400, kH = 240;
    static constexpr float kScale = 0.5f;

    void SetUp() override { ASSERT_EQ(window.error(), ""); }
    void frame(float at) {
        ImGui::NewFrame();
        paint(ImGui::GetBackgroundDrawList(), ImGui::GetForegroundDrawList(), at);
        ImGui::Render();
    }
    gui::RgbaImage whole(float at) {
        frame(at);
        gui::GlRenderer::FrameOptions drawing;
        drawing.backdrop_scale = kScale;
        drawing.must_draw = true;
        EXPECT_TRUE(window.renderer().render(*ImGui::GetDrawData(), kW, kH, clear, drawing));
        return shown();
    }
    // The backdrop's list alone, as a frame of the backdrop alone draws it.
    gui::GlRenderer::BackdropFrame backdrop_alone(float at, bool back_shows_last = true) {
        frame(at);
        ImDrawData data = *ImGui::GetDrawData();
        ImDrawList* lists[1] = {ImGui::GetBackgroundDrawList()};
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        return window.renderer().render_backdrop(data, kW, kH, clear, kScale, back_shows_last);
    }
    gui::RgbaImage shown() { return window.renderer().read_back(kW, kH); }
    // Of the colour channels.
    static int largest_difference(const gui::RgbaImage& a, const gui::RgbaImage& b) {
        int largest = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i)
            if (i % 4 != 3) largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
        return largest;
    }

    test::GlWindow window{"layers", kW, kH};
    std::function<void(ImDrawList* backdrop, ImDrawList* rest, float at)> paint;
    const float clear[4] = {0.02f, 0.02f, 0.03f, 1.0f};
};

// A moving backdrop composed only where it moved, over the back buffer as
// the frame before left it, leaves the pixels a whole composition leaves: the
// interface elsewhere untouched, the backdrop changed where it shows.
TEST_F(LayeredRendererTest, ABackdropComposedWhereItMovedLeavesTheWholeComposition) {
    // The backdrop: a wash and a soft bar at `bar_x`. Above it a
    // translucent panel with an opaque box in it.
    paint = [](ImDrawList* backdrop, ImDrawList* rest, float bar_x) {
        backdrop->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), 0xFF402010u, 0xFF204060u, 0xFF103050u,
                                          0xFF301020u);
        backdrop->AddLine(ImVec2(bar_x, 20.0f), ImVec2(bar_x + 30.0f, 200.0f), 0xC0F0C080u, 3.0f);
        rest->AddRectFilled(ImVec2(20, 30), ImVec2(380, 210), 0xB0181818u, 12.0f);
        rest->AddRectFilled(ImVec2(60, 60), ImVec2(150, 120), 0xFF3050A0u, 4.0f);
    };
    const gui::RgbaImage before = whole(100.0f);
    const auto moved = backdrop_alone(260.0f, true);
    ASSERT_TRUE(moved.drawn);
    const gui::RgbaImage partial = shown();
    const auto inside = [&](int x, int y) {
        return std::any_of(moved.changed.begin(), moved.changed.end(), [&](const gui::PixelRect& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
    };
    long composed = 0;
    for (const auto& r : moved.changed) composed += long(r.width) * r.height;
    EXPECT_GT(composed, 0);
    EXPECT_LT(composed, long(kW) * kH / 2) << "the bar's old and new places are less than half the window";
    // Where the bar was and where it is now, inside the panel and beside it.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{113, 100}, {273, 100}, {100, 22}, {260, 22}})
        EXPECT_TRUE(inside(x, y)) << x << "," << y;

    const gui::RgbaImage reference = whole(260.0f);
    int largest = 0, changed_outside = 0, moved_pixels = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) {
                largest = std::max(largest, std::abs(int(partial.pixels[i + c]) - int(reference.pixels[i + c])));
                const bool differs = partial.pixels[i + c] != before.pixels[i + c];
                changed_outside += differs && !inside(x, y);
                moved_pixels += differs;
            }
        }
    }
    EXPECT_LE(largest, 1) << "the partly composed picture differs from the whole one";
    EXPECT_EQ(changed_outside, 0) << "pixels changed outside the composed tiles";
    EXPECT_GT(moved_pixels, 1000) << "the moved bar did not show";

    // Without the last frame in the back buffer the whole window is composed.
    const auto unknown = backdrop_alone(200.0f, false);
    ASSERT_TRUE(unknown.drawn);
    ASSERT_EQ(unknown.changed.size(), 1u);
    EXPECT_EQ(unknown.changed[0].width, kW);
    EXPECT_EQ(unknown.changed[0].height, kH);
}

// A backdrop that drifts by a level a frame, as a slow scene does, is not
// composed until it has drifted further than a level from what the window
// shows; then its tiles are, and the picture is the whole composition.
TEST_F(LayeredRendererTest, ABackdropDriftingByALevelAFrameIsComposedOnlyOnceItHasMovedFurther) {
    // The wash `level` levels brighter than its start, under a translucent panel.
    paint = [](ImDrawList* backdrop, ImDrawList* rest, float at) {
        const int level = int(at);
        backdrop->AddRectFilled(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(60 + level, 90 + level, 120 + level, 255));
        rest->AddRectFilled(ImVec2(20, 20), ImVec2(200, 120), 0xB0181818u, 8.0f);
    };
    const gui::RgbaImage start = whole(0);
    const auto drifted = backdrop_alone(1);
    ASSERT_TRUE(drifted.drawn);
    EXPECT_TRUE(drifted.changed.empty()) << "a level from what the window shows";
    EXPECT_EQ(largest_difference(shown(), start), 0) << "the window changed";
    const auto moved = backdrop_alone(2);
    ASSERT_TRUE(moved.drawn);
    long composed = 0;
    for (const auto& r : moved.changed) composed += long(r.width) * r.height;
    EXPECT_EQ(composed, long(kW) * kH) << "two levels from what the window shows, one from the frame before";
    const gui::RgbaImage partial = shown();
    EXPECT_GT(largest_difference(partial, start), 0) << "the drift never showed";
    EXPECT_LE(largest_difference(partial, whole(2)), 1) << "the composed picture differs from the whole one";
}

// The backdrop's still start (here four washes over all of it) is drawn
// once and then copied while it repeats: a frame of the backdrop alone
// draws little more than what moved, and leaves the same picture.
TEST_F(LayeredRendererTest, ABackdropsStillStartIsCopiedRatherThanDrawnAgain) {
    constexpr long kLayerArea = long(kW * kScale) * long(kH * kScale);
    paint = [](ImDrawList* backdrop, ImDrawList* rest, float bar_x) {
        for (const ImU32 wash : {0x60402010u, 0x40204060u, 0x30103050u, 0x50301020u})
            backdrop->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), wash, 0x10101010u, wash, 0x20202020u);
        backdrop->AddLine(ImVec2(bar_x, 100.0f), ImVec2(bar_x + 10.0f, 130.0f), 0xC0F0C080u, 3.0f);
        rest->AddRectFilled(ImVec2(20, 30), ImVec2(380, 210), 0xB0181818u, 12.0f);
    };
    // The samples a frame of the backdrop alone draws.
    auto samples_of = [&](float bar_x) {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_SAMPLES_PASSED, query);
        EXPECT_TRUE(backdrop_alone(bar_x).drawn);
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint samples = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
        glDeleteQueries(1, &query);
        return long(samples);
    };
    // Drawn with nothing kept: the picture to match. The next frame repeats
    // its start and keeps a copy of it.
    const gui::RgbaImage reference = whole(300.0f);
    whole(100.0f);
    for (const float bar_x : {200.0f, 300.0f})
        EXPECT_LT(samples_of(bar_x), 2 * kLayerArea) << "the still start was drawn again, bar at " << bar_x;
    EXPECT_LE(largest_difference(shown(), reference), 1)
        << "the picture over the copied start differs from the whole drawing";
}

}  // namespace
}  // namespace nb
