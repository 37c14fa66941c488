// What a user meets with a real mouse and keyboard (xdotool through the X
// server, as a person's input arrives) in the real program under a private
// Xvfb server: the text typed right after a field is chosen, Ctrl+A pressed
// quickly, the keyboard selection when a drop adds a sound, the header of a
// link import that failed, the window manager asked to move the window, and
// close requests at any moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"
#include "window/x11_keys.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// The value of `key=` in `line` ("x0,y0,x1,y1" for a box), or empty.
std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

std::optional<Box> parse_box(const std::string& text) {
    Box b;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &b.x0, &b.y0, &b.x1, &b.y1) != 4) return std::nullopt;
    return b;
}

class UserInputWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        // Four sounds from the past, so that a new one is listed first.
        const AppPaths paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        const ApiResponse imported =
            test::import_tones(*core, dir, {"alpha chime", "bravo door", "charlie wind", "delta rain"}, "4");
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        auto dated = (*core)->db.prepare("UPDATE sounds SET created_at = datetime('2024-01-01', '+' || id || ' days')");
        ASSERT_TRUE(dated) << dated.error();
        ASSERT_TRUE(dated->run());
    }

    void start(std::map<std::string, std::optional<std::string>> extra = {}) {
        std::filesystem::remove(dir.file("frames.log"));
        auto env = test::program_env(xvfb.display(), dir.path());
        for (auto& [k, v] : extra) env[k] = v;
        program = std::make_unique<test::WindowProgram>(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
    }

    // Waits for the library page and learns where the window is on the screen.
    void wait_for_the_page() {
        ASSERT_TRUE(wait_for([&] { return !last("library controls").empty() && !last("library sounds").empty(); }))
            << log();
        const auto shown = test::wait_for_shown_window(program.get(), xvfb.display(), "Nimbrel");
        ASSERT_TRUE(shown);
        window_id = shown->id, window_x = shown->x, window_y = shown->y;
    }

    bool wait_for(const std::function<bool()>& done) { return test::wait_for_program(program.get(), done, 60s); }

    std::string log() const { return test::read_file(dir.file("frames.log")); }
    // The last line of the frame log starting with `prefix`, or empty.
    std::string last(const std::string& prefix) const {
        std::string found;
        for (const auto& line : test::frame_log_texts(log()))
            if (line.rfind(prefix, 0) == 0) found = line;
        return found;
    }

    // Waits until the frame after the one that first logged a line starting
    // with `prefix` has been drawn: a menu judges a press against where it
    // stood a frame earlier, and stands in full only from its second frame.
    bool wait_for_the_frame_after(const std::string& prefix) {
        static const std::regex line_re(R"(^frame (\d+)(: | t=)(.*)$)");
        return wait_for([&] {
            int first = -1, newest = -1;
            std::istringstream in(log());
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (!std::regex_match(line, m, line_re)) continue;
                const int frame = std::stoi(m[1]);
                if (first < 0 && m[2] == ": " && std::string(m[3]).rfind(prefix, 0) == 0) first = frame;
                if (std::string(m[3]).find("drawn in ") == 0) newest = frame;
            }
            return first >= 0 && newest > first;
        });
    }

    std::string xdotool(const std::string& args) const { return test::run_xdotool(xvfb.display(), args); }
    // "mousemove X Y" to a point of the window.
    std::string to(int x, int y) const {
        return "mousemove " + std::to_string(window_x + x) + " " + std::to_string(window_y + y);
    }
    Box control(const std::string& name) const {
        return parse_box(field(last("library controls"), name)).value_or(Box{});
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    std::unique_ptr<test::WindowProgram> program;
    std::string window_id;
    int window_x = 0, window_y = 0;
};

// Each row acts as a user would, waits for the window to have answered and
// checks what it made of the input; one run of the program takes them in turn.
TEST_F(UserInputWindowTest, WhatAUserTypesDropsAndDragsArrivesAsMeant) {
    test::MoveRequestCounter manager(xvfb.display());
    ASSERT_TRUE(manager.ready());
    start();
    wait_for_the_page();
    const std::string dropped = dir.file("echo hit.mp3");
    test::write_file(dropped, test::mp3_tone_bytes(880, "1"));
    std::unique_ptr<test::PeerProcess> source;
    std::string selected;
    const Box band{300, 14, 700, 60};  // the title band, clear of the title and the search box

    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<bool()> done;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"Ctrl+A pressed quickly replaces the search",
         [&] {
             const Box search = control("search");
             xdotool(to(search.cx(), search.cy()) + " click 1 type --delay 30 abc");
             ASSERT_TRUE(wait_for([&] { return !last("list search=abc&").empty(); })) << log();
             // A quick Ctrl+A after a pause: Ctrl reaches a frame of its own,
             // then the A and Ctrl's release (let go first) come together.
             xdotool("keydown ctrl");
             ASSERT_TRUE(wait_for([&] { return !last("input key ControlLeft down").empty(); })) << log();
             xdotool("keydown a keyup ctrl keyup a type --delay 30 xyz");
         },
         [&] { return last("list search=").find("z&") != std::string::npos; },
         [&] { EXPECT_EQ(last("list search="), "list search=xyz&sort=date_desc&limit=5000"); }},
        {"a link typed right after choosing Import from link is kept whole",
         [&] {
             xdotool("key Escape");
             ASSERT_TRUE(wait_for([&] { return field(last("library body="), "search") == "\"\""; })) << log();
             const Box import = control("import");
             xdotool(to(import.cx(), import.cy()) + " click 1");
             ASSERT_TRUE(wait_for_the_frame_after("import menu files=")) << log();
             const Box link = parse_box(field(last("import menu files="), "link")).value_or(Box{});
             xdotool(to(link.cx(), link.cy()) + " click 1 type 'abc def'");
         },
         [&] { return last("import menu link").find("def") != std::string::npos; },
         [&] { EXPECT_EQ(last("import menu link"), "import menu link \"abc def\""); }},
        {"a link import that failed says so in its header", [&] { xdotool("key Return"); },
         [&] { return !last("import header Import f").empty(); },
         [&] { EXPECT_EQ(last("import header"), "import header Import failed | 1 of 1 failed"); }},
        {"the keyboard selection stays on its sound when a drop adds one",
         [&] {
             xdotool("key Escape key Right key Right");
             ASSERT_TRUE(wait_for([&] { return field(last("library body="), "selection") == "1"; })) << log();
             selected = field(last("library body="), "selected");
             std::filesystem::create_directories(dir.file("source"));
             source = std::make_unique<test::PeerProcess>(
                 xvfb.display(), std::vector<std::string>{NIMBREL_XDND_PEER, "source", window_id,
                                                          std::to_string(window_x + 700), std::to_string(window_y + 450),
                                                          dir.file("source"), "file://" + dropped});
             ASSERT_TRUE(wait_for([&] { return test::read_file(dir.file("source/events")).find("status") != std::string::npos; }));
             test::write_file(dir.file("source/drop"), "");
         },
         [&] {
             std::istringstream ids(last("library sounds").substr(14));
             return std::distance(std::istream_iterator<std::string>(ids), std::istream_iterator<std::string>()) == 5;
         },
         [&] {
             const std::string body = last("library body=");
             EXPECT_EQ(field(body, "selected"), selected) << body;
             EXPECT_EQ(field(body, "selection"), "2") << body;
         }},
        {"a quick flick of the title band asks the window manager for nothing",
         [&] {
             xdotool(to(band.cx(), band.cy()) + " mousedown 1 " + to(band.cx() + 20, band.cy() + 10) + " " +
                     to(band.cx() + 40, band.cy() + 20) + " mouseup 1");
         },
         [&] { return !last("window move").empty(); },
         [&] {
             EXPECT_EQ(last("window move"), "window move too late: the button is up");
             EXPECT_EQ(manager.requests(), 0);
         }},
        {"a drag held on the title band asks it to move the window",
         [&] {
             xdotool(to(band.cx(), band.cy()) + " mousedown 1");
             xdotool(to(band.cx() + 20, band.cy() + 10));
             xdotool(to(band.cx() + 40, band.cy() + 20));
         },
         [&] { return manager.requests() > 0; },
         [&] {
             xdotool("mouseup 1");
             EXPECT_EQ(last("window move"), "window move");
             EXPECT_EQ(manager.requests(), 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.act();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for(row.done)) << log();
        row.check();
    }
    ASSERT_TRUE(test::send_close_request(xvfb.display(), "Nimbrel"));
    const test::ProgramRun run = program->wait(30s);
    program.reset();
    EXPECT_TRUE(run.exited) << run.stderr_text;
    EXPECT_EQ(run.code, 0) << run.stderr_text;
}

// One start for each moment; the close request ends the program every time.
TEST_F(UserInputWindowTest, ACloseRequestEndsTheProgramAtAnyMoment) {
    const std::string dropped = dir.file("echo hit.mp3");
    test::write_file(dropped, test::mp3_tone_bytes(880, "1"));
    struct Moment {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::string ready;  // the frame log line (start) the close waits for; empty: the window alone
    };
    const std::vector<Moment> moments = {
        {"as the window opens for the first list", {}, ""},
        {"while a dropped file is imported", {{"NB_SCRIPT", "wait 10; drop " + dropped + "; wait 1000000"}},
         "dropped PathDrop("},
        {"while a sound plays", {{"NB_SCENE", "playing"}, {"NB_SCRIPT", "wait 1000000"}}, "transport sound="},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        start(m.env);
        ASSERT_TRUE(wait_for([&] {
            if (!m.ready.empty() && last(m.ready).empty()) return false;
            return test::send_close_request(xvfb.display(), "Nimbrel");
        })) << log();
        const test::ProgramRun run = program->wait(30s);
        program.reset();
        EXPECT_TRUE(run.exited) << run.stderr_text;
        EXPECT_EQ(run.code, 0) << run.stderr_text;
    }
}

}  // namespace
}  // namespace nb
