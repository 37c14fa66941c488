// The real program in a real window: each test starts a private Xvfb server,
// runs the program in it with a time-out and ends both by their process ids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "platform/gui/image.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"
#include "support/library_files.h"
#include "support/library_requests.h"
#include "support/test_support.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ProgramRun;
using test::WindowProgram;
using test::Xvfb;

struct FrameLine {
    int frame;
    double ms;
    int replies;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    }
    std::map<std::string, std::optional<std::string>> env(std::map<std::string, std::optional<std::string>> extra) {
        auto e = test::program_env(xvfb.display(), dir.path());
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::vector<FrameLine> frames() {
        std::vector<FrameLine> out;
        static const std::regex re(R"(^frame (\d+) t=([0-9.]+) replies=(\d+)$)");
        for (const auto& line : log_lines()) {
            std::smatch m;
            if (std::regex_match(line, m, re)) out.push_back({std::stoi(m[1]), std::stod(m[2]), std::stoi(m[3])});
        }
        return out;
    }

    test::TempDir dir;
    Xvfb xvfb;
};

TEST_F(WindowTest, ScreenshotModeWritesTheThemedWindowAndExits) {
    WindowProgram program(NIMBREL_PROGRAM, env({{"NB_SCREENSHOT", dir.file("start.png")}}), dir.file("stderr.txt"));
    const ProgramRun run = program.wait(60s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;
    auto png = gui::decode_png_rgba(test::read_file(dir.file("start.png")));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1400u);
    EXPECT_EQ(png->height, 900u);
    auto pixel = [&](int x, int y) { return &png->pixels[(std::size_t(y) * png->width + x) * 4]; };
    // The window's flat background is the theme's first surface; it shows in
    // the margins of the floating layout, around the sidebar and the page.
    const std::vector<int> backdrop = {0x08, 0x09, 0x0b, 255};
    for (auto [x, y] : {std::pair{5, 895}, std::pair{1395, 5}, std::pair{700, 2}}) {
        const unsigned char* p = pixel(x, y);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), backdrop) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{700, 600}, std::pair{120, 450}}) {
        const unsigned char* p = pixel(x, y);
        EXPECT_NE((std::vector<int>{p[0], p[1], p[2], p[3]}), backdrop) << "a panel at " << x << "," << y;
    }
    // The page title is drawn in the theme's text colour at the page's top left.
    int bright = 0;
    for (int y = 30; y < 80; ++y) {
        for (int x = 264; x < 500; ++x) bright += pixel(x, y)[0] > 200;
    }
    EXPECT_GT(bright, 100);
    // Captured in the 90th frame (number 89), closed in the next one.
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame 89: screenshot requested"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame 90: screenshot done"), lines.end());
    EXPECT_EQ(frames().back().frame, 90);
}

TEST_F(WindowTest, ScriptRunsInItsFrameTiming) {
    const std::string shot = dir.file("script.png");
    WindowProgram program(
        NIMBREL_PROGRAM,
        env({{"NB_SCRIPT", "move 400,300; click 100,200; key cmd+k; type rain; drag 0,0 80,40; "
                           "drop /tmp/a.wav|/tmp/b.mp3; wait 3; shot " + shot},
             {"NB_SCRIPT_START", "30"}}),
        dir.file("stderr.txt"));
    const ProgramRun run = program.wait(60s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;
    std::vector<std::string> automation;
    static const std::regex re(R"(^frame \d+: (step|input (button|key|text)|dropped|hovered|shot done|script finished).*)");
    for (const auto& line : log_lines()) {
        if (std::regex_match(line, re)) automation.push_back(line);
    }
    const std::vector<std::string> expected = {
        "frame 30: step move 400,300",
        "frame 36: step click 100,200",
        "frame 36: input button primary down 100,200",
        "frame 37: step click 100,200",
        "frame 37: input button primary up 100,200",
        "frame 45: step key cmd+k",
        "frame 45: input key K down cmd",
        "frame 46: input key K up cmd",  // a press and its release never share a frame
        "frame 51: step type rain",
        "frame 51: input text rain",
        "frame 55: step drag 0,0 80,40",
        "frame 55: input button primary down 0,0",
        "frame 56: step drag 0,0 80,40",
        "frame 57: step drag 0,0 80,40",
        "frame 58: step drag 0,0 80,40",
        "frame 59: step drag 0,0 80,40",
        "frame 60: step drag 0,0 80,40",
        "frame 61: step drag 0,0 80,40",
        "frame 62: step drag 0,0 80,40",
        "frame 63: step drag 0,0 80,40",
        "frame 64: step drag 0,0 80,40",
        "frame 74: step drop /tmp/a.wav|/tmp/b.mp3",
        "frame 74: hovered /tmp/a.wav",
        "frame 74: hovered /tmp/b.mp3",
        "frame 75: step drop /tmp/a.wav|/tmp/b.mp3",
        "frame 75: dropped PathDrop(/tmp/a.wav)",
        "frame 75: dropped PathDrop(/tmp/b.mp3)",
        "frame 79: step wait 3",
        "frame 82: step shot " + shot,
        "frame 83: shot done " + shot,
        "frame 86: script finished",
    };
    EXPECT_EQ(automation, expected);
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame 63: input pointer-moved 80,40"), lines.end());
    auto png = gui::decode_png_rgba(test::read_file(shot));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1400u);
}

TEST_F(WindowTest, ALibraryThatCannotBeOpenedEndsTheStartWithItsReason) {
    // The database's place is taken by a folder.
    std::filesystem::create_directories(dir.file("home/data/nimbrel.db/inside"));
    WindowProgram program(NIMBREL_PROGRAM, env({}), dir.file("stderr.txt"));
    const std::string line = "Nimbrel could not start: Could not open the library database: ";
    const auto deadline = Clock::now() + test::scaled(30s);
    while (Clock::now() < deadline && test::read_file(dir.file("stderr.txt")).find(line) == std::string::npos &&
           program.running())
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(program.running()) << "the message box keeps the program until it is closed: "
                                   << test::read_file(dir.file("stderr.txt"));
    bool pressed = false;
    while (Clock::now() < deadline && !(pressed = test::press_return_in(xvfb.display(), "Nimbrel could not start")))
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(pressed) << "no box titled \"Nimbrel could not start\"";
    const ProgramRun run = program.wait(20s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1);
    // The box showed, so its text did not go to standard error as well. The
    // program it ran (zenity, where installed) may have written there too.
    const auto first = run.stderr_text.find(line);
    EXPECT_NE(first, std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("Nimbrel could not start", first + 1), std::string::npos) << run.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/tools"))) << "no updater ran";
}

// With no display to show it on, the program says so and ends, rather than
// run on with its window drawn where nobody sees it.
TEST_F(WindowTest, WithoutADisplayTheStartEndsWithItsReason) {
    WindowProgram program(NIMBREL_PROGRAM, env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}),
                          dir.file("stderr.txt"));
    const ProgramRun run = program.wait(30s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.stderr_text.find("no display to show the window on (DISPLAY is not set)"), std::string::npos)
        << run.stderr_text;
}

TEST_F(WindowTest, AnIdleWindowSleepsUntilAReplyWakesIt) {
    // Without motion the start-up animations are over at once, so what is
    // measured is the idle window alone.
    std::filesystem::create_directories(dir.file("home"));
    test::write_file(dir.file("home/settings.json"), R"({"animationSpeed": "off"})");
    const std::string wake_file = dir.file("wake");
    WindowProgram program(NIMBREL_PROGRAM, env({{"NIMBREL_TEST_WAKE_FILE", wake_file}}), dir.file("stderr.txt"));
    // The start is over once the four start replies have been applied.
    auto replies_applied = [&] {
        int n = 0;
        for (const auto& f : frames()) n += f.replies;
        return n;
    };
    const auto started_by = Clock::now() + test::scaled(30s);
    while (Clock::now() < started_by && replies_applied() < 4) std::this_thread::sleep_for(20ms);
    ASSERT_GE(replies_applied(), 4) << "the start requests were not answered";
    // The window appears under the pointer in the middle of the screen, and
    // that is input it answers with a frame, as late as the X server sends it.
    auto pointer_seen = [&] {
        const auto lines = log_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find(": input pointer-moved") != std::string::npos; });
    };
    while (Clock::now() < started_by && !pointer_seen()) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pointer_seen()) << "the window never saw the pointer it appeared under";
    // Idle from the first half second in which the log stays still after a
    // finished frame, however long the last start frames take on a busy
    // machine. A frame still being drawn is not quiet: the window is shown
    // at its end, and the pointer it appears under is input to answer.
    auto last_frame_finished = [](const std::vector<std::string>& lines) {
        return !lines.empty() && lines.back().find(": drawn in ") != std::string::npos;
    };
    std::size_t logged = log_lines().size();
    for (bool quiet = false; !quiet && Clock::now() < started_by;) {
        std::this_thread::sleep_for(500ms);
        const auto lines = log_lines();
        quiet = lines.size() == logged && last_frame_finished(lines);
        logged = lines.size();
    }
    const double idle_from = frames().back().ms;
    const double cpu_before = program.cpu_seconds();
    std::this_thread::sleep_for(2000ms);  // the idle span that is measured
    const double idle_cpu = program.cpu_seconds() - cpu_before;

    test::write_file(wake_file, "");
    auto woken = [&] {
        const auto lines = log_lines();
        return replies_applied() >= 5 &&
               std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("wake t=", 0) == 0; });
    };
    const auto woken_by = Clock::now() + test::scaled(20s);
    while (Clock::now() < woken_by && !woken()) std::this_thread::sleep_for(20ms);
    kill(program.pid(), SIGTERM);  // a close, like the window's close button
    const ProgramRun run = program.wait(20s);
    EXPECT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;

    double wake = -1;
    for (const auto& line : log_lines()) {
        if (line.rfind("wake t=", 0) == 0) wake = std::stod(line.substr(7));
    }
    ASSERT_GT(wake, 0) << "the wake probe did not run";
    const auto all = frames();
    std::optional<FrameLine> before, after;
    for (const auto& f : all) {
        if (f.ms < wake) before = f;
        else if (!after) after = f;
    }
    ASSERT_TRUE(before && after);
    std::string since_idle;
    for (const auto& line : log_lines()) since_idle += line + "\n";
    EXPECT_EQ(before->ms, idle_from) << "frames were drawn while nothing moved:\n" << since_idle;
    EXPECT_GE(wake - before->ms, 2000.0);
    EXPECT_EQ(after->replies, 1) << "the first frame after the reply applies it";
    EXPECT_LT(after->ms - wake, 150.0);
    // A loop that spins takes the whole two seconds; an idle window wakes only
    // for its timers. An instrumented build's runtime has work of its own on
    // a thread beside them (ThreadSanitizer's), which costs more on a busy
    // machine, so its share stretches as its time limits do.
    EXPECT_LT(idle_cpu, 0.1 * test::kTimeScale) << "CPU seconds used in two idle seconds";
}


TEST_F(WindowTest, ThePlayingSceneStartsTheFirstSoundAndCountsThePlay) {
    // One sound whose file has gone: the start is still counted, and the
    // player's failure goes to standard error.
    const AppPaths paths = app_paths_for_root(dir.file("home"));
    const std::string gone = dir.file("gone door.wav");
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        auto insert = (*core)->db.prepare(
            "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size) "
            "VALUES ('door', 'gone door.wav', ?, 'Foley', '[]', 1.5, 1000)");
        ASSERT_TRUE(insert) << insert.error();
        ASSERT_TRUE(insert->bind_all({gone}));
        ASSERT_TRUE(insert->run());
    }
    WindowProgram program(NIMBREL_PROGRAM, env({{"NB_SCENE", "playing"}, {"NB_SCREENSHOT", dir.file("playing.png")}}),
                           dir.file("stderr.txt"));
    const ProgramRun run = program.wait(60s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Could not open " + gone + ": No such file or directory (os error 2)\n"),
              std::string::npos)
        << run.stderr_text;

    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    std::lock_guard<std::mutex> lock((*core)->db_mutex);
    auto played = (*core)->db.prepare("SELECT times_played FROM sounds WHERE filepath = ?");
    ASSERT_TRUE(played) << played.error();
    ASSERT_TRUE(played->bind_all({gone}));
    auto row = played->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(played->column_int64(0), 1);
}


// The rows the sidebar drew, by key, as the frame log reports them.
std::map<std::string, std::array<float, 4>> sidebar_rects(const std::vector<std::string>& lines) {
    static const std::regex re(R"(^frame \d+: sidebar (\S+) .* at (-?[0-9]+),(-?[0-9]+),(-?[0-9]+),(-?[0-9]+)$)");
    std::map<std::string, std::array<float, 4>> out;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, re)) {
            out[m[1]] = {std::stof(m[2]), std::stof(m[3]), std::stof(m[4]), std::stof(m[5])};
        }
    }
    return out;
}

std::string centre_of(const std::array<float, 4>& r) {
    return std::to_string(int((r[0] + r[2]) / 2)) + "," + std::to_string(int((r[1] + r[3]) / 2));
}

bool has_line(const std::vector<std::string>& lines, const std::string& suffix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

// A real library with imported sounds in two categories and one collection:
// the sidebar lists them; a scripted click on a category shows its sounds,
// and a name typed into the sidebar's field makes a collection.
TEST_F(WindowTest, TheSidebarListsTheLibraryAndItsClicksChangeTheView) {
    const AppPaths paths = app_paths_for_root(dir.file("home"));
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        const ApiResponse imported = test::import_tones(*core, dir, {"door knock", "footsteps gravel", "wind howl"}, "0.5");
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        Json collection = Json::object();
        collection["name"] = "Trailer hits";
        ASSERT_EQ(handle_api_request(*core, "POST", "/api/collections", {}, collection).status, 200);
    }
    // A first run reports where the rows are.
    {
        WindowProgram program(NIMBREL_PROGRAM, env({{"NB_SCREENSHOT", dir.file("first.png")}}), dir.file("stderr.txt"));
        const ProgramRun run = program.wait(60s);
        ASSERT_TRUE(run.exited) << run.stderr_text;
    }
    const std::vector<std::string> first = log_lines();
    const auto rects = sidebar_rects(first);
    for (const char* key : {"view:All", "view:Favorites", "view:Recent", "view:Converter", "category:Foley",
                            "category:Ambience", "collection:1"}) {
        EXPECT_TRUE(rects.count(key)) << key << " is not listed";
    }
    EXPECT_TRUE(has_line(first, "sidebar view:All \"All Sounds\" 3 at " + [&] {
        const auto& r = rects.at("view:All");
        char t[64];
        std::snprintf(t, sizeof t, "%.0f,%.0f,%.0f,%.0f", r[0], r[1], r[2], r[3]);
        return std::string(t);
    }()));
    std::map<std::string, std::string> labels;
    static const std::regex row_re(R"(^frame \d+: sidebar (\S+) (".*") (\d+) at .*$)");
    for (const auto& line : first) {
        std::smatch m;
        if (std::regex_match(line, m, row_re)) labels[m[1]] = std::string(m[2]) + " " + std::string(m[3]);
    }
    EXPECT_EQ(labels["category:Foley"], "\"Foley\" 2");
    EXPECT_EQ(labels["category:Ambience"], "\"Ambience\" 1");
    EXPECT_EQ(labels["collection:1"], "\"Trailer hits\" 0");
    ASSERT_TRUE(rects.count("category:Foley"));
    // The New Collection row is the last of the list, just below the collection.
    const auto& trailer = rects.at("collection:1");
    const std::string new_collection = centre_of({trailer[0], trailer[3], trailer[2], trailer[3] + (trailer[3] - trailer[1])});

    std::filesystem::remove(dir.file("frames.log"));
    WindowProgram program(
        NIMBREL_PROGRAM,
        env({{"NB_SCRIPT", "click " + centre_of(rects.at("category:Foley")) + "; wait 20; click " + new_collection +
                               "; wait 10; type Whooshes; key Enter; wait 30"}}),
        dir.file("stderr.txt"));
    const ProgramRun run = program.wait(90s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;
    const std::vector<std::string> lines = log_lines();
    EXPECT_TRUE(has_line(lines, "view All:Foley"));
    EXPECT_TRUE(has_line(lines, "list category=Foley&sort=date_desc&limit=5000"));
    EXPECT_TRUE(has_line(lines, "sidebar active category:Foley"));

    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    const ApiResponse collections = handle_api_request(*core, "GET", "/api/collections", {}, Json());
    std::vector<std::string> names;
    for (const Json& c : collections.body["collections"]) names.push_back(c["name"].get<std::string>());
    EXPECT_NE(std::find(names.begin(), names.end(), "Whooshes"), names.end()) << json_dump(collections.body);
    const auto listed = sidebar_rects(lines);
    EXPECT_EQ(listed.size(), rects.size() + 1) << "the new collection is listed in the sidebar";
}

// The classic layout with a narrow sidebar on the right: no margins, the
// sidebar at its least width against the right edge, the page beside it.
TEST_F(WindowTest, ClassicLayoutWithTheSidebarOnTheRight) {
    std::filesystem::create_directories(dir.file("home"));
    test::write_file(dir.file("home/settings.json"),
                     R"({"layoutStyle": "classic", "sidebarPosition": "right", "sidebarWidth": 120})");
    WindowProgram program(NIMBREL_PROGRAM, env({{"NB_SCREENSHOT", dir.file("classic.png")}}), dir.file("stderr.txt"));
    const ProgramRun run = program.wait(60s);
    ASSERT_TRUE(run.exited) << run.stderr_text;
    const std::vector<std::string> lines = log_lines();
    EXPECT_TRUE(has_line(lines, "layout sidebar 1232,0,1400,900 content 0,0,1232,900 transport none"));
    // The rail: rows without labels, at the sidebar's width.
    const auto rects = sidebar_rects(lines);
    ASSERT_TRUE(rects.count("view:All"));
    EXPECT_GE(rects.at("view:All")[0], 1232.0f);
    auto shot = test::read_screenshot(dir.file("classic.png"));
    ASSERT_TRUE(shot);
    // The classic sidebar's edge line at its left, one pixel brighter than the page beside it.
    const unsigned char* edge = shot->at(1232, 450);
    const unsigned char* page = shot->at(1200, 450);
    EXPECT_GT(edge[0] + edge[1] + edge[2], page[0] + page[1] + page[2]);
}

}  // namespace
}  // namespace nb
