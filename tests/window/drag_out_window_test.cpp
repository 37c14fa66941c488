// Sounds dragged out of the real window onto another program's window, and
// another program's files hovering over it, through the desktop's own drag
// and drop under a private X server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

namespace nb::drag_out_window_test {
namespace {

using namespace std::chrono_literals;

// Corners are in the window's own coordinates, as the frame log gives them. Callers add `window_x`
// and `window_y` to a centre before moving the screen pointer there.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return int((x0 + x1) / 2); }
    int cy() const { return int((y0 + y1) / 2); }
};

// Works byte by byte, so "%23" becomes "#" and "%C3%A9" becomes the two UTF-8 bytes of é. Two
// characters after a "%" that are not hex digits make `std::stoi` throw.
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes only when two more characters follow. In "a%2" the "%" is at 1 and 1 + 2 is not
        // below the size 3, so it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own `++i` then steps past the last of them.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class DragOutWindowTest : public ::testing::Test {
protected:
    // Fills the library on disk before any program runs. `core` is local, so it is gone by the
    // time a test calls `start_program`. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::vector<std::string> files;
        int i = 0;
        // The second name carries a space, a "#" and a non-ASCII letter, which a file URI has to
        // encode; the drop test drags that sound.
        for (const char* name : {"door knock", "glass #1 é", "wind howl"}) {
            files.push_back(dir.file(std::string(name) + ".mp3"));
            test::write_file(files.back(), test::mp3_tone_bytes(300 + 60 * i++, "0.6"));
        }
        const ApiResponse imported = test::import_paths(*core, files);
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        filepaths = listed_files();
        ASSERT_EQ(filepaths.size(), 3u);
    }

    // Opens its own core state on the same paths, so it reports what is stored rather than what
    // another core holds in memory. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::vector<std::string> listed_files() {
        auto core = create_core_state(paths);
        EXPECT_TRUE(core) << core.error();
        if (!core) return {};
        std::vector<std::string> out;
        for (const Json& s : test::listed_sounds(*core)) out.push_back(s["filepath"].get<std::string>());
        return out;
    }

    // Reads the file afresh on each call, which is what lets the `wait_for` conditions see lines
    // written since the last poll.
    std::string log_text() const { return test::read_file(dir.file("frames.log")); }
    std::string stderr_text() const { return test::read_file(dir.file("stderr.txt")); }

    void start_program() {
        // A log left by an earlier run would already hold card lines, and the wait for card 2
        // below would pass before the new window had drawn anything.
        std::filesystem::remove(dir.file("frames.log"));
        program = std::make_unique<test::WindowProgram>(NIMBREL_PROGRAM, test::program_env(xvfb.display(), dir.path()),
                                                        dir.file("stderr.txt"));
        // Indexes start at 0, so card 2 is the last of the three imported sounds.
        ASSERT_TRUE(wait_for([&] { return card(2).has_value(); })) << log_text();
        // Where the window sits on the screen, for the pointer moved by xdotool.
        const auto shown = test::wait_for_shown_window(program.get(), xvfb.display(), "Nimbrel");
        ASSERT_TRUE(shown);
        window_id = shown->id, window_x = shown->x, window_y = shown->y;
    }

    // Does nothing when no program runs, so a test may stop it itself and `TearDown` can still
    // call this. The reset also lets `start_program` launch a fresh one.
    void stop_program() {
        if (!program) return;
        kill(program->pid(), SIGTERM);
        const test::ProgramRun run = program->wait(30s);
        EXPECT_TRUE(run.exited) << run.stderr_text;
        program.reset();
    }

    // Runs even when a failed ASSERT has left the test early, so the program is ended before the X
    // server and the folder it uses are destroyed.
    void TearDown() override { stop_program(); }

    // Tests also wait for the peer's ".ready" file through this before `start_program`, when
    // `program.get()` is null.
    bool wait_for(const std::function<bool()>& done) { return test::wait_for_program(program.get(), done, 100s); }

    std::string xdotool(const std::string& args) const { return test::run_xdotool(xvfb.display(), args); }

    // The last place the log drew card `index` at.
    std::optional<Box> card(std::size_t index) const {
        // Group 1 is the card's index, the second number after "card"; groups 2 to 5 are the left,
        // top, right and bottom edges. Only lines ending in "o=1.00" match. A line with "card 7 1
        // … at 10,20,110,80 o=1.00" gives card 1 a box whose centre is 60,50.
        static const std::regex re(R"re(^frame \d+: card \d+ (\d+) ".*" ".*" \S+ at (-?\d+),(-?\d+),(-?\d+),(-?\d+) o=1\.00$)re");
        std::optional<Box> found;
        std::istringstream in(log_text());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            // Keeps overwriting `found`, so the latest matching line wins.
            if (std::regex_match(line, m, re) && std::stoul(m[1]) == index)
                found = Box{std::stof(m[2]), std::stof(m[3]), std::stof(m[4]), std::stof(m[5])};
        }
        return found;
    }

    void pointer_to(int screen_x, int screen_y) {
        xdotool("mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y));
    }

    // Presses on card `index` and moves far enough to start its drag-out;
    // gives once the drag holds the pointer.
    bool start_drag_on(std::size_t index) {
        // The card must already be in the log, since the optional is read without a check;
        // `start_program` waits for card 2.
        const Box b = *card(index);
        const int x = window_x + b.cx(), y = window_y + b.cy();
        pointer_to(x, y);
        // Counted before the press because the log keeps the grabs of earlier drags. A second drag
        // in the same run has to raise the count from 1 to 2.
        const std::size_t grabs = count(log_text(), "drag-out grabbed the pointer");
        xdotool("mousedown 1");
        // Moves in four steps, to 6,4 then 12,8 then 18,12 then 24,16 from the card's centre, with
        // the button held. The button is still down on return, so the caller has to release it.
        for (int step = 1; step <= 4; ++step) pointer_to(x + 6 * step, y + 4 * step);
        return wait_for([&] { return count(log_text(), "drag-out grabbed the pointer") > grabs; });
    }

    // A click on card `index` selects it and opens its panel, as any click
    // does; Escape closes the panel again.
    void expect_plain_click_on(std::size_t index) {
        const Box b = *card(index);
        pointer_to(window_x + b.cx(), window_y + b.cy());
        xdotool("click 1");
        const std::string selected = "selection=" + std::to_string(index) + " detail=";
        EXPECT_TRUE(wait_for([&] { return log_text().find(selected) != std::string::npos; })) << log_text();
        xdotool("key Escape");
        EXPECT_TRUE(wait_for([&] {
            const std::string log = log_text();
            // Compares the last place of each text, so a "detail=none" logged before the click
            // does not count as the panel closing.
            return log.rfind("detail=none") > log.rfind(selected);
        })) << log_text();
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // Searches on from one past each match, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    test::TempDir dir;
    test::Xvfb xvfb;
    AppPaths paths;
    // Tests take entry i to be the file behind card i.
    std::vector<std::string> filepaths;
    // Declared after `dir` and `xvfb`, so it is destroyed before them. Null while no program runs.
    std::unique_ptr<test::WindowProgram> program;
    std::string window_id;
    int window_x = 0, window_y = 0;
};

// Right of the program's window (1400 × 900 in the middle of 1600 × 1000).
constexpr int kTargetX = 1510, kTargetY = 400, kTargetSize = 80;

TEST_F(DragOutWindowTest, ACardDroppedOnAnotherProgramGivesItTheSoundsFileUri) {
    // Each pass has its own output name, peer and program run, so files left by the first pass
    // cannot satisfy the waits of the second.
    for (const bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "through a proxy window" : "straight to the window");
        const std::string out = dir.file(proxy ? "received-proxy" : "received");
        std::vector<std::string> args = {NIMBREL_XDND_PEER, "target", out, std::to_string(kTargetX),
                                         std::to_string(kTargetY), std::to_string(kTargetSize),
                                         std::to_string(kTargetSize)};
        if (proxy) args.push_back("proxy");
        test::PeerProcess target(xvfb.display(), args);
        ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(out + ".ready"); }));
        start_program();

        ASSERT_TRUE(start_drag_on(1)) << log_text();
        pointer_to(kTargetX + kTargetSize / 2, kTargetY + kTargetSize / 2);
        // The button is released only once the peer has logged a position, which shows that the
        // drag has reached it.
        ASSERT_TRUE(wait_for([&] { return test::read_file(out + ".events").find("position") != std::string::npos; }));
        xdotool("mouseup 1");
        // Despite its wording this line marks the end of a drag: the check below expects it
        // directly after "drag-out ended".
        ASSERT_TRUE(wait_for([&] { return stderr_text().find("drag-out started") != std::string::npos; }))
            << stderr_text();

        // Exactly the sound's file as one URI line, its odd characters encoded.
        const std::string received = test::read_file(out);
        ASSERT_GT(received.size(), 9u);
        EXPECT_EQ(received.substr(0, 8), "file:///");
        EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
        const std::string uri = received.substr(0, received.size() - 2);
        // Looks for any one of these bytes, not for the whole string; 0xC3 is the first UTF-8 byte
        // of é.
        EXPECT_EQ(uri.find_first_of(" #\xC3"), std::string::npos) << uri;
        EXPECT_EQ(percent_decoded(uri.substr(7)), std::filesystem::canonical(filepaths[1]).string());
        EXPECT_NE(stderr_text().find("drag-out ended: Dropped\ndrag-out started: Some(\"" + filepaths[1] + "\") -> Ok(\"ok\")"),
                  std::string::npos)
            << stderr_text();
        const std::string events = test::read_file(out + ".events");
        // The newline tells the two routes apart: "enter\n" does not occur in "enter via-proxy\n".
        EXPECT_NE(events.find(proxy ? "enter via-proxy\n" : "enter\n"), std::string::npos) << events;
        EXPECT_NE(events.find(proxy ? "drop via-proxy\n" : "drop\n"), std::string::npos) << events;
        EXPECT_EQ(events.find("leave"), std::string::npos) << events;

        // An ordinary click must work again afterwards, so the drag may not keep hold of the
        // pointer.
        expect_plain_click_on(2);
        stop_program();
    }
}

TEST_F(DragOutWindowTest, ReleasingOverItsOwnWindowOrPressingEscapeCancels) {
    const std::string out = dir.file("received");
    test::PeerProcess target(xvfb.display(), {NIMBREL_XDND_PEER, "target", out, std::to_string(kTargetX),
                                        std::to_string(kTargetY), std::to_string(kTargetSize),
                                        std::to_string(kTargetSize)});
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(out + ".ready"); }));
    start_program();

    // Let go over the window itself: the window is no target of its own drag.
    ASSERT_TRUE(start_drag_on(0)) << log_text();
    const Box other = *card(2);
    pointer_to(window_x + other.cx(), window_y + other.cy());
    xdotool("mouseup 1");
    // Counts rather than searches, because stderr keeps this drag's lines and the second drag
    // below has to bring the count to 2.
    ASSERT_TRUE(wait_for([&] { return count(stderr_text(), "drag-out started") == 1; })) << stderr_text();
    EXPECT_NE(stderr_text().find("drag-out ended: Cancel\ndrag-out started: Some(\"" + filepaths[0] + "\") -> Ok(\"ok\")"),
              std::string::npos)
        << stderr_text();
    expect_plain_click_on(1);

    // Escape over the other program's window: it hears the drag leave and gets nothing.
    ASSERT_TRUE(start_drag_on(0)) << log_text();
    pointer_to(kTargetX + kTargetSize / 2, kTargetY + kTargetSize / 2);
    ASSERT_TRUE(wait_for([&] { return test::read_file(out + ".events").find("position") != std::string::npos; }));
    xdotool("key Escape");
    ASSERT_TRUE(wait_for([&] { return count(stderr_text(), "drag-out started") == 2; })) << stderr_text();
    EXPECT_EQ(count(stderr_text(), "drag-out ended: Cancel"), 2u) << stderr_text();
    // Escape ended the drag with the button still held down from `start_drag_on`; it has to be up
    // before the click below.
    xdotool("mouseup 1");
    const std::string events = test::read_file(out + ".events");
    EXPECT_NE(events.find("leave\n"), std::string::npos) << events;
    EXPECT_EQ(events.find("drop"), std::string::npos) << events;
    // The peer's output file, which holds the received URI in the drop test, must not exist at
    // all.
    EXPECT_FALSE(std::filesystem::exists(out));
    expect_plain_click_on(2);

    // Stopped first, so the library is read again after the program has ended and stderr holds its
    // whole output.
    stop_program();
    EXPECT_EQ(listed_files().size(), 3u) << "nothing was imported back";
    EXPECT_EQ(stderr_text().find("Could not start dragging"), std::string::npos) << stderr_text();
}

TEST_F(DragOutWindowTest, AnotherProgramsFilesHoveringOverTheWindowAreNoticedUntilTheyLeave) {
    start_program();
    const std::string control = dir.file("source");
    std::filesystem::create_directories(control);
    // Unlike the target peers, the source needs the window's id, so the program starts first. The
    // offset 700,450 is the middle of the 1400 × 900 window.
    test::PeerProcess source(xvfb.display(), {NIMBREL_XDND_PEER, "source", window_id, std::to_string(window_x + 700),
                                        std::to_string(window_y + 450), control, "file:///tmp/elsewhere.mp3"});
    ASSERT_TRUE(wait_for([&] { return log_text().find("files hovering\n") != std::string::npos; })) << log_text();
    // The wait above matched with a newline, so it could not have been met by "files hovering
    // ended".
    EXPECT_EQ(log_text().find("files hovering ended"), std::string::npos);
    // The empty file is the signal to the peer: its appearance in the control folder makes the
    // drag leave the window.
    test::write_file(control + "/leave", "");
    EXPECT_TRUE(wait_for([&] { return log_text().find("files hovering ended\n") != std::string::npos; }))
        << log_text() << test::read_file(control + "/events");
    EXPECT_NE(test::read_file(control + "/events").find("left"), std::string::npos) << test::read_file(control + "/events");
}

}  // namespace
}  // namespace nb::drag_out_window_test
