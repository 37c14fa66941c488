// The Settings screen in the real program under a private Xvfb server: the
// navigation jumps and follows, the end of the page selects its last section,
// the rows and option cards change the look at once, and the settings are
// saved once after the last change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/toggles.h"
#include "app/layout/page_layout.h"
#include "app/look/theme.h"
#include "app/model/settings.h"
#include "app/model/settings_screen.h"
#include "app/pages/settings/option_card_grid.h"
#include "base/json_util.h"
#include "support/test_support.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"

namespace nb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kWindowWidth = 1400.0f;
constexpr float kWindowHeight = 900.0f;

// Counts the times a file of the folder is replaced (the settings store
// writes a temporary file and renames it over the old one).
class RenameCounter {
public:
    RenameCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        thread_ = std::thread([this] { run(); });
    }
    ~RenameCounter() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int count() const { return count_.load(); }

private:
    void run() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            const ssize_t n = fd_ >= 0 ? read(fd_, buffer, sizeof buffer) : -1;
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) count_ += 1;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    std::string name_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// Where the page's parts lie on screen, from the same rules the page uses.
struct PageGeometry {
    Rect content;
    SettingsColumns columns;
    float section_top = 0.0f;  // where a section scrolled to lands

    explicit PageGeometry(const AppSettings& settings, bool floating, float width, float height) {
        content = compute_window_layout(settings, floating, false, Rect{0, 0, width, height}).content;
        content.min_y += 76.0f;  // below the header
        columns = settings_columns(content.min_x, content.width());
        section_top = content.min_y + 24.0f;
    }
    std::pair<float, float> nav_row(std::string_view id) const {
        const float i = float(*settings_section_index(id));
        return {columns.column_left + 88.0f, content.min_y + 24.0f + 33.0f * i + 15.5f};
    }
};

std::string script_point(float x, float y) {
    std::ostringstream out;
    out << std::lround(x) << "," << std::lround(y);
    return out.str();
}

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start"; }
    std::map<std::string, std::optional<std::string>> env(const std::string& script) {
        auto e = test::program_env(xvfb.display(), dir.path());
        e["NB_SCENE"] = "settings";
        e["NB_SCRIPT"] = script;
        return e;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool logged(const std::string& text) {
        for (const auto& line : log_lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Waits (90 s at most: a busy machine draws slowly) until `done` holds or the program ends.
    template <typename Done>
    bool wait_for(test::WindowProgram& program, Done done) {
        const auto deadline = Clock::now() + test::scaled(90s);
        while (Clock::now() < deadline) {
            if (done()) return true;
            if (!program.running()) return done();
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test::TempDir dir;
    test::Xvfb xvfb;
};

// The settings' stored values in JSON, to compare with what is on disk.
Json stored_settings(const std::string& path) {
    auto parsed = json_parse(test::read_file(path));
    return parsed.value_or(Json());
}

TEST_F(SettingsWindowTest, ControlsChangeTheLookAtOnceAndAreSavedOnceAfterTheLastChange) {
    std::filesystem::create_directories(dir.file("home"));
    const AppSettings defaults = default_app_settings();
    const PageGeometry page(defaults, true, kWindowWidth, kWindowHeight);
    ASSERT_TRUE(page.columns.navigation);
    const float left = page.columns.sections_left;
    const float right = left + page.columns.sections_width;

    // "Shape & glass" scrolled to its top: header 62, the "Workspace" title
    // 22, its grid, 16 of space, then the Roundness slider with a one-line
    // subtitle (the slider's track 61.675 below the row's top).
    const float top = page.section_top;
    const float grid_top = top + 62.0f + 22.0f;
    const OptionGridLayout workspace = option_grid_layout(left, grid_top, page.columns.sections_width, 2, 2, 86.0f);
    const float roundness_row = grid_top + workspace.height + 16.0f;
    const float track_left = left + 13.0f, track_width = page.columns.sections_width - 26.0f;
    const float track_y = roundness_row + 61.675f + 8.0f;
    const float knob_x = slider_knob_x(100.0f, track_left, track_width, 0.0f, 200.0f);
    const float drag_to = track_left + track_width * 0.8f;
    const float expected_radius = slider_value_at(drag_to, track_left, track_width, 0.0f, 200.0f, 5.0f);
    // Three slider rows of 88.675, two segmented rows of 54, then the
    // spotlight switch in a row of 58.675.
    const float spotlight_y = roundness_row + 3.0f * 88.675f + 2.0f * 54.0f + 58.675f / 2.0f;
    const float spotlight_x = right - 13.0f - 20.0f;
    const Rect classic = workspace.cells[1];

    const auto [nav_x, nav_y] = page.nav_row("style");
    const std::string shot_nav = dir.file("nav.png"), shot_done = dir.file("changed.png");
    const std::string script = "click " + script_point(nav_x, nav_y) + "; wait 30; shot " + shot_nav + "; drag " +
                               script_point(knob_x, track_y) + " " + script_point(drag_to, track_y) + "; click " +
                               script_point(drag_to, track_y) + "; click " + script_point(spotlight_x, spotlight_y) + "; click " +
                               script_point(center_x(classic), center_y(classic)) + "; wait 4; shot " + shot_done +
                               "; wait 1000000";

    RenameCounter writes(dir.file("home"), "settings.json");
    test::WindowProgram program(NIMBREL_PROGRAM, env(script), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("shot done " + shot_done); })) << test::read_file(dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("settings saved"); }));
    // The navigation's choice is active at once, and the page scrolled to it.
    bool scrolled = false;
    static const std::regex state_re(R"(settings section=style offset=([0-9.]+) nav=1$)");
    for (const auto& line : log_lines()) {
        std::smatch m;
        if (std::regex_search(line, m, state_re) && std::stof(m[1]) > 0.0f) scrolled = true;
    }
    EXPECT_TRUE(scrolled);
    kill(program.pid(), SIGTERM);
    const test::ProgramRun run = program.wait(20s);
    EXPECT_TRUE(run.exited) << run.stderr_text;

    // Exactly the three changes, each as the controls make it.
    Json expected = app_settings_to_json(defaults);
    expected["cornerRadius"] = double(expected_radius);
    expected["spotlight"] = false;
    expected["layoutStyle"] = "classic";
    EXPECT_EQ(stored_settings(dir.file("home/settings.json")), expected);
    EXPECT_EQ(std::fmod(expected_radius, 5.0f), 0.0f);

    // Each save writes the file once, and comes only after the changes
    // stopped for the save delay: dragging through many values costs no save
    // until the drag is over.
    static const std::regex time_re(R"(^frame (\d+) t=([0-9.]+) replies=\d+$)");
    static const std::regex event_re(R"(^frame (\d+): settings (changed|saved)$)");
    std::map<int, double> frame_ms;
    double last_change = -1.0;
    int saves = 0, changes = 0, changes_since_save = 0;
    for (const auto& line : log_lines()) {
        std::smatch m;
        if (std::regex_match(line, m, time_re)) frame_ms[std::stoi(m[1])] = std::stod(m[2]);
        if (!std::regex_match(line, m, event_re)) continue;
        const double at = frame_ms.at(std::stoi(m[1]));
        if (m[2] == "changed") {
            last_change = at;
            changes += 1;
            changes_since_save += 1;
            continue;
        }
        saves += 1;
        EXPECT_GT(changes_since_save, 0) << "a save without a change before it";
        EXPECT_GE(at - last_change, 280.0) << "saved while changes were still coming";
        changes_since_save = 0;
    }
    EXPECT_GE(changes, 3);
    EXPECT_GE(saves, 1);
    EXPECT_EQ(changes_since_save, 0) << "the last change was never saved";
    EXPECT_EQ(writes.count(), saves);

    // The window shows the change at once: the classic layout fills the
    // window's edge with the page, where the floating one left the backdrop.
    const Theme theme = build_theme(defaults);
    const auto before = test::read_screenshot(shot_nav);
    const auto after = test::read_screenshot(shot_done);
    ASSERT_TRUE(before && after);
    auto rgb = [](const test::Screenshot& shot, int x, int y) {
        const unsigned char* p = shot.at(x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const int x = int(center_x(page.content)), y = 2;
    EXPECT_EQ(rgb(*before, x, y), (std::vector<int>{theme.surface0.r, theme.surface0.g, theme.surface0.b}));
    EXPECT_EQ(rgb(*after, x, y), (std::vector<int>{theme.surface1.r, theme.surface1.g, theme.surface1.b}));
}

TEST_F(SettingsWindowTest, TheNavigationShowsOnlyFromItsWidth) {
    test::WindowProgram program(NIMBREL_PROGRAM, env("wait 1000000"), dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return logged("nav=1"); })) << test::read_file(dir.file("stderr.txt"));
    ASSERT_TRUE(wait_for(program, [&] { return test::resize_window_titled(xvfb.display(), "Nimbrel", 900, 700); }));
    EXPECT_TRUE(wait_for(program, [&] { return logged("nav=0"); }));
    kill(program.pid(), SIGTERM);
    program.wait(20s);
    const PageGeometry at_900(default_app_settings(), true, 900.0f, 700.0f);
    EXPECT_FALSE(at_900.columns.navigation);
}

// The end of the page selects "Import & backup", whose top cannot come up to
// the spy's line: after a wheel turned far at once, and after a click on its
// navigation row where the window is wide enough to show the navigation. The
// page is then at its end: a further notch of the wheel moves nothing.
TEST_F(SettingsWindowTest, TheEndOfThePageSelectsTheLastSection) {
    struct Case {
        int width, height;
        const char* font_size;
    };
    const Case cases[] = {{1400, 900, "compact"}, {1400, 900, "default"}, {1400, 900, "large"},
                          {900, 600, "compact"},  {900, 600, "default"},  {900, 600, "large"}};
    static const std::regex state_re(R"(settings section=(\S+) offset=([0-9.]+) nav=(\d)$)");
    struct State {
        std::string section;
        float offset = -1.0f;
        bool navigation = false;
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-" + c.font_size;
        SCOPED_TRACE(name);
        const std::string folder = dir.file(name);
        std::filesystem::create_directories(folder + "/home");
        AppSettings settings = default_app_settings();
        settings.font_size = c.font_size;
        test::write_file(folder + "/home/settings.json", app_settings_to_json(settings).dump(2));
        // The page is laid out in points: the window's size over the text size's zoom.
        const float zoom = build_theme(settings).text_size / 14.0f;
        const PageGeometry page(settings, true, float(c.width) / zoom, float(c.height) / zoom);
        const bool navigation = page.columns.navigation;
        const bool resized = c.width != 1400 || c.height != 900;
        // The window is resized once the page is drawn; the script waits for it.
        std::string script = resized ? "wait 10; " : "";
        script += "move " + script_point(center_x(page.content), center_y(page.content)) +
                  "; scroll 0,-100000; ";
        if (navigation) script += "scroll 0,100000; click @nav-data; ";
        script += "scroll 0,-1; wait 2";

        auto e = test::program_env(xvfb.display(), folder);
        e["NB_SCENE"] = "settings";
        e["NB_SCRIPT"] = script;
        e["NB_SCRIPT_START"] = "10";
        test::WindowProgram program(NIMBREL_PROGRAM, e, folder + "/stderr.txt");
        if (resized) {
            ASSERT_TRUE(wait_for(program, [&] {
                return test::read_file(folder + "/frames.log").find("settings section=") != std::string::npos;
            }));
            ASSERT_TRUE(wait_for(program, [&] {
                return test::resize_window_titled(xvfb.display(), "Nimbrel", c.width, c.height);
            }));
        }
        const test::ProgramRun run = program.wait(90s);
        ASSERT_TRUE(run.exited) << run.stderr_text;

        // The page's state when each step began.
        State now;
        std::map<std::string, State> before;
        std::istringstream in(test::read_file(folder + "/frames.log"));
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, state_re)) now = State{m[1], std::stof(m[2]), m[3] == "1"};
            const auto step = line.find(": step ");
            if (step != std::string::npos) before.try_emplace(line.substr(step + 7), now);
        }
        ASSERT_TRUE(before.count("scroll 0,-1")) << "the script did not run to its end";
        EXPECT_EQ(before["scroll 0,-100000"].navigation, navigation) << "the window had not its size yet";
        const State& at_end = before["scroll 0,-1"];
        const char* reached = navigation ? "after the click" : "after the wheel";
        EXPECT_EQ(at_end.section, "data") << reached;
        EXPECT_GT(at_end.offset, 0.0f) << reached;
        EXPECT_EQ(now.offset, at_end.offset) << "the page was not at its end " << reached;
        EXPECT_EQ(now.section, "data");
        if (navigation) {
            const State& wheeled = before["scroll 0,100000"];
            EXPECT_EQ(wheeled.section, "data") << "after the wheel";
            EXPECT_EQ(wheeled.offset, at_end.offset) << "after the wheel";
        }
    }
}

}  // namespace
}  // namespace nb
