/*
 * Exercises the automation that drives the window without a user: names of keys and points,
 * scripts of steps, screenshots and scene presets. ScriptRun stands in for the window loop. In
 * each frame run_ui_script fills a fresh raw input, finish_frame_automation may ask for a capture
 * or for the window to close, and the harness answers captures at once with a small image.
 * Progress is kept in the app's script state, and a capture reports back through a flag that a
 * later frame sees, so the expected values are mostly frame numbers.
 */
#include "app/shell/snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "platform/gui/gui_context.h"
#include "support/test_support.h"

namespace nb {
namespace {

using gui::Key;

// Names are matched by their exact case, except that a single letter may be either: "k" works,
// "Keyk" and "esc" do not. Function keys run from F1 to F35 and their number must be plain digits,
// so "F01" and "F+1" are refused. A modifier such as "Control" is no key.
TEST(ScriptKeysTest, NamesOfKeys) {
    const std::vector<std::pair<std::string, std::optional<Key>>> cases = {
        {"ArrowDown", Key::ArrowDown}, {"Down", Key::ArrowDown}, {"\u23F7", Key::ArrowDown},
        {"Esc", Key::Escape},          {"Return", Key::Enter},   {"NumpadEnter", Key::Enter},
        {" ", Key::Space},             {"\\", Key::Backslash},   {"|", Key::Pipe},
        {"\u2212", Key::Minus},        {"NumpadSubtract", Key::Minus},
        {"Semicolon", Key::Semicolon}, {"7", Key::Num7},         {"Digit7", Key::Num7},
        {"Numpad7", Key::Num7},        {"K", Key::K},            {"k", Key::K},
        {"KeyK", Key::K},              {"F1", Key::F1},          {"F35", Key::F35},
        {"Globe", Key::Fn},            {"Standby", Key::Sleep},  {"OSRight", Key::MetaRight},
        {"Fn", Key::Fn},               {"FnLock", Key::Fn},      {"Menu", Key::ContextMenu},
        {"", std::nullopt},            {"enter", std::nullopt},  {"Control", std::nullopt},
        {"Num0", std::nullopt},        {"F0", std::nullopt},     {"F36", std::nullopt},
        {"F01", std::nullopt},         {"Keyk", std::nullopt},   {"Digit", std::nullopt},
        {"esc", std::nullopt},         {"F+1", std::nullopt},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(key_from_name(name), key) << "'" << name << "'";
}

// Parsing does not fail: a coordinate that is missing or is no decimal number becomes 0, and
// fields past the second are ignored. "5," gives (5, 0), and "0x10,1" gives (0, 1) because
// hexadecimal is not read.
TEST(ScriptKeysTest, ScriptPoints) {
    const std::vector<std::pair<std::string, std::pair<float, float>>> cases = {
        {"400,300", {400, 300}}, {" 12.5 , 7 ", {12.5f, 7}}, {"400", {400, 0}}, {"", {0, 0}},
        {"a,b", {0, 0}},         {"1,2,3", {1, 2}},          {"+3,-4", {3, -4}}, {"5,", {5, 0}},
        {"1e2,x", {100, 0}},     {"0x10,1", {0, 1}},
    };
    for (const auto& [text, point] : cases) EXPECT_EQ(parse_script_point(text), point) << "'" << text << "'";
}

// Runs the automation frame by frame the way the window does: the input hook,
// then the end-of-frame step, then any capture the frame asked for.
struct ScriptRun {
    test::AppFixture fixture;
    gui::GuiContext ctx;
    std::vector<std::string> lines;  // "frame: event"
    int frame = 0;

    // With no script the app's script state is left alone, which differs from a script without
    // steps: the latter closes the window.
    explicit ScriptRun(std::optional<std::string> script, std::uint32_t start_wait = 0) {
        if (script) {
            ScriptState state;
            state.steps = parse_script_steps(*script);
            state.wait_frames = start_wait;
            fixture.app->script = state;
        }
    }
    App& app() { return *fixture.app; }

    void run(int frames) {
        // The counter also advances after the frame that asks to close, so a run that closes in
        // frame 46 ends with frame at 47. A run that does not close stops at the given number.
        for (int i = 0; i < frames && !ctx.close_requested; ++i, ++frame) {
            ctx.frame = std::uint64_t(frame);
            gui::RawInput raw;
            run_ui_script(app(), raw);
            for (const auto& e : raw.events) lines.push_back(std::to_string(frame) + ": " + gui::describe_event(e));
            for (const auto& f : raw.hovered_files) lines.push_back(std::to_string(frame) + ": hover " + f.path);
            for (const auto& f : raw.dropped_files)
                lines.push_back(std::to_string(frame) + ": drop " + gui::describe_dropped_file(f));
            finish_frame_automation(app(), ctx);
            // The requests are moved out and the list is cleared before the callbacks run, so none
            // is answered again in the next frame.
            auto requests = std::move(ctx.screenshot_requests);
            ctx.screenshot_requests.clear();
            gui::RgbaImage image{2, 2, std::vector<std::uint8_t>(16, 200)};
            for (auto& r : requests) {
                lines.push_back(std::to_string(frame) + ": capture");
                // The answer comes after the end-of-frame step, so the automation can notice a
                // finished capture in the next frame at the earliest.
                r(image);
            }
        }
    }
    // The frame in which the step after the first one started.
    std::size_t next_step() const { return fixture.app->script->next_step; }
};

TEST(ScriptRunTest, StepsInjectTheirInputInTheirFrames) {
    struct Case {
        // A closing "move 1,1" serves as a marker: the frame it appears in shows how long the step
        // before it lasted. A key takes 6 frames, text 4, and a click 9, its release coming in
        // frame 1.
        std::string script;
        std::vector<std::string> expected;  // every line of the first 40 frames
    };
    // Steps that inject nothing still take their time: two bad keys put the marker at 12. A wait
    // lasts at least one frame, and one that is no whole number, or is negative, falls back to 10.
    // A drag moves by eighths, 80,40 in steps of 10,5, with no release among its events; a missing
    // end point counts as 0,0. Empty parts between bars in a drop are kept as empty paths.
    const std::vector<Case> cases = {
        {"key cmd+k; move 1,1", {"0: key K down cmd", "0: key K up cmd", "6: pointer-moved 1,1"}},
        {"key k; move 1,1", {"0: key K down", "0: key K up", "6: pointer-moved 1,1"}},
        {"key Cmd+k; move 1,1", {"6: pointer-moved 1,1"}},
        {"key cmd+; key; move 1,1", {"12: pointer-moved 1,1"}},
        {"move 10; move 2,2", {"0: pointer-moved 10,0", "6: pointer-moved 2,2"}},
        {"click; move 1,1",
         {"0: pointer-moved 0,0", "0: button primary down 0,0", "1: button primary up 0,0", "9: pointer-moved 1,1"}},
        {"rclick 100,200; move 1,1",
         {"0: pointer-moved 100,200", "0: button secondary down 100,200", "1: button secondary up 100,200",
          "9: pointer-moved 1,1"}},
        {"type rain drops; move 1,1", {"0: text rain drops", "4: pointer-moved 1,1"}},
        {"wait 0; move 1,1", {"1: pointer-moved 1,1"}},
        {"wait +3; move 1,1", {"3: pointer-moved 1,1"}},
        {"wait -1; move 1,1", {"10: pointer-moved 1,1"}},
        {"wait 2.5; move 1,1", {"10: pointer-moved 1,1"}},
        {"wait abc; move 1,1", {"10: pointer-moved 1,1"}},
        {"drag 0,0 80,40; move 1,1",
         {"0: pointer-moved 0,0", "0: button primary down 0,0", "1: pointer-moved 10,5", "2: pointer-moved 20,10",
          "3: pointer-moved 30,15", "4: pointer-moved 40,20", "5: pointer-moved 50,25", "6: pointer-moved 60,30",
          "7: pointer-moved 70,35", "8: pointer-moved 80,40", "19: pointer-moved 1,1"}},
        {"drag 8,8; move 1,1",
         {"0: pointer-moved 8,8", "0: button primary down 8,8", "1: pointer-moved 7,7", "2: pointer-moved 6,6",
          "3: pointer-moved 5,5", "4: pointer-moved 4,4", "5: pointer-moved 3,3", "6: pointer-moved 2,2",
          "7: pointer-moved 1,1", "8: pointer-moved 0,0", "19: pointer-moved 1,1"}},
        {"drop /x/a.wav| /x/b.mp3 ; move 1,1",
         {"0: hover /x/a.wav", "0: hover /x/b.mp3", "1: drop PathDrop(/x/a.wav)", "1: drop PathDrop(/x/b.mp3)",
          "5: pointer-moved 1,1"}},
        {"drop a||b", {"0: hover a", "0: hover ", "0: hover b", "1: drop PathDrop(a)", "1: drop PathDrop()",
                       "1: drop PathDrop(b)"}},
        // A command that is not one stops the script there.
        {"Move 1,1; move 2,2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptRun run(c.script);
        run.run(40);
        EXPECT_EQ(run.lines, c.expected);
    }
}

TEST(ScriptRunTest, TheFirstStepWaitsForTheStartFrame) {
    ScriptRun run(std::string("move 5,5"), 40);
    run.run(60);
    EXPECT_EQ(run.lines, std::vector<std::string>{"40: pointer-moved 5,5"});
    // Done after its wait of 6: the window closes in frame 46.
    EXPECT_TRUE(run.ctx.close_requested);
    EXPECT_EQ(run.frame, 47);
}

TEST(ScriptRunTest, AnUnknownStepKeepsTheWindowOpen) {
    ScriptRun run(std::string("shot; move 1,1"));
    run.run(200);
    EXPECT_FALSE(run.ctx.close_requested);
    // A shot without a path counts as unknown. The script stays at that step, so a mistake in it
    // shows as a window left open and not as an early, normal-looking end.
    EXPECT_EQ(run.next_step(), 0u);
    EXPECT_TRUE(run.lines.empty());
}

TEST(ScriptRunTest, ShotsAreWrittenInTurnAndTheWindowClosesAfterThem) {
    test::TempDir dir;
    ScriptRun run("shot " + dir.file("a.png") + "; shot   " + dir.file("b.png") + "  ");
    run.run(30);
    // a: asked for in frame 0, seen done in frame 1, then two frames of wait;
    // b in frame 4, done in 5; the window closes three frames later.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"0: capture", "4: capture"}));
    EXPECT_TRUE(run.ctx.close_requested);
    EXPECT_EQ(run.frame, 9);
    for (const char* name : {"a.png", "b.png"}) {
        auto png = gui::decode_png_rgba(test::read_file(dir.file(name)));
        ASSERT_TRUE(png) << name;
        EXPECT_EQ(png->width, 2u);
    }
}

TEST(ScriptRunTest, AScriptOfSeparatorsOnlyClosesAfterTheStartWait) {
    ScriptRun run(std::string(" ; ;"), 3);
    // Blank pieces are dropped by the parser, so there is a script with nothing to do: frames 0 to
    // 2 are the start wait and frame 3 closes.
    EXPECT_TRUE(run.app().script->steps.empty());
    run.run(10);
    EXPECT_TRUE(run.ctx.close_requested);
    EXPECT_EQ(run.frame, 4);
}

TEST(ScriptRunTest, AFinishedDragOutGetsItsReleaseWithoutAScript) {
    ScriptRun run(std::nullopt);
    run.app().drag_out.last_pointer_x = 12;
    run.app().drag_out.last_pointer_y = 34;
    // The flag is shared and atomic. The next input hook turns it into one primary release at the
    // last known pointer position and clears it, so frames 1 and 2 add no second release.
    run.app().drag_out.ended->store(true);
    run.run(3);
    EXPECT_EQ(run.lines, std::vector<std::string>{"0: button primary up 12,34"});
    EXPECT_FALSE(run.app().drag_out.ended->load());
}

TEST(ScreenshotModeTest, TakesTheNinetiethFrameAndClosesWhenWritten) {
    test::TempDir dir;
    ScriptRun run(std::nullopt);
    ScreenshotState state;
    state.path = dir.file("start.png");
    run.app().screenshot = state;
    run.run(200);
    // Frames count from 0, so the ninetieth is 89. The written file is noticed in frame 90, which
    // closes the window and leaves the counter at 91.
    EXPECT_EQ(run.lines, std::vector<std::string>{"89: capture"});
    EXPECT_TRUE(run.ctx.close_requested);
    EXPECT_EQ(run.frame, 91);
    EXPECT_TRUE(std::filesystem::exists(state.path));
}

TEST(CaptureTest, WritesPngOrReportsAndAlwaysSetsTheFlag) {
    test::TempDir dir;
    // The last pixel is half transparent, so comparing the pixels after decoding also shows that
    // alpha and colour survive unchanged.
    const gui::RgbaImage image{3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128}};
    struct Case {
        std::string path;
        gui::RgbaImage image;
        bool written;
    };
    test::write_file(dir.file("old.png"), "not a png");
    const std::vector<Case> cases = {
        {dir.file("new.png"), image, true},
        {dir.file("old.png"), image, true},              // replaced
        {dir.file("picture.jpg"), image, true},          // PNG data whatever the extension
        {dir.file("missing/shot.png"), image, false},    // folder does not exist
        {dir.file("empty.png"), gui::RgbaImage{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The flag must be set on failure too, as a script waits for it before it goes on; the
        // single repaint brings the frame that looks at it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        int repaints = 0;
        testing::internal::CaptureStderr();
        on_script_shot_captured(CaptureTarget{c.path, done, [&] { ++repaints; }}, c.image);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(done->load());
        EXPECT_EQ(repaints, 1);
        if (c.written) {
            EXPECT_EQ(err, "");
            auto png = gui::decode_png_rgba(test::read_file(c.path));
            ASSERT_TRUE(png);
            EXPECT_EQ(png->pixels, c.image.pixels);
        } else {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix of the message.
            EXPECT_EQ(err.rfind("screenshot failed: ", 0), 0u) << err;
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
}

TEST(ScenePresetTest, AppliedOnceAfterSettingsAndTheFirstList) {
    struct Case {
        std::string scene;
        bool with_sound;
        std::function<void(const App&)> check;
    };
    // The view modes must leave settings_dirty unset, so a preset does not count as a change to
    // save. The menu needs a sound to open on, and its opening time is set one second back, 49 for
    // a frame time of 50. An unknown scene changes no view but is still used up.
    const std::vector<Case> cases = {
        {"list", false, [](const App& a) { EXPECT_EQ(a.settings.view_mode, "list"); EXPECT_FALSE(a.settings_dirty); }},
        {"grid", false, [](const App& a) { EXPECT_EQ(a.settings.view_mode, "grid"); EXPECT_FALSE(a.settings_dirty); }},
        {"settings", false, [](const App& a) { EXPECT_EQ(a.view.kind, ViewKind::Settings); }},
        {"converter", false, [](const App& a) { EXPECT_EQ(a.view.kind, ViewKind::Converter); }},
        {"menu", true,
         [](const App& a) {
             ASSERT_TRUE(a.context_menu);
             EXPECT_EQ(a.context_menu->x, 520.0f);
             EXPECT_EQ(a.context_menu->y, 180.0f);
             EXPECT_DOUBLE_EQ(a.context_menu->opened_at, a.frame_time - 1.0);
         }},
        {"menu", false, [](const App& a) { EXPECT_FALSE(a.context_menu); }},
        {"confirm", false, [](const App& a) { EXPECT_FALSE(a.dialog); }},
        {"nonsense", true, [](const App& a) { EXPECT_EQ(a.view.kind, ViewKind::All); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        test::AppFixture f;
        App& app = *f.app;
        app.frame_time = 50.0;
        app.scene_preset = c.scene;
        if (c.with_sound) {
            ui::Sound sound;
            sound.id = 7;
            sound.name = "rain";
            app.sounds.push_back(sound);
        }
        // Both conditions start unmet and are met one at a time. The preset must outlast the first
        // two calls and be cleared by the third, which applies it.
        app.settings_loaded = false;
        app.sounds_loading = true;
        apply_scene_preset(app, {});
        app.settings_loaded = true;
        apply_scene_preset(app, {});
        EXPECT_EQ(app.scene_preset, c.scene) << "waits while the list loads";
        app.sounds_loading = false;
        apply_scene_preset(app, {});
        EXPECT_TRUE(app.scene_preset.empty());
        c.check(app);
    }
}

TEST(ScenePresetTest, PanelScenesGoThroughTheirActionsWithTheFirstSound) {
    test::AppFixture f;
    App& app = *f.app;
    app.settings_loaded = true;
    app.sounds_loading = false;
    // Two sounds, so that the calls show it is the first in the list, 3, that the scenes take.
    for (std::int64_t id : {3, 4}) {
        ui::Sound sound;
        sound.id = id;
        app.sounds.push_back(sound);
    }
    std::vector<std::string> calls;
    // The scenes go through these callbacks, so recorders are enough to see which action ran and
    // with which sound.
    SceneActions actions;
    actions.open_detail = [&](App&, const ui::Sound& s) { calls.push_back("detail " + std::to_string(s.id)); };
    actions.play_from_list = [&](App&, const ui::Sound& s) { calls.push_back("play " + std::to_string(s.id)); };
    actions.ask_delete_sound = [&](App&, const ui::Sound& s) { calls.push_back("delete " + std::to_string(s.id)); };
    for (const char* scene : {"detail", "playing", "confirm"}) {
        app.scene_preset = scene;
        apply_scene_preset(app, actions);
        apply_scene_preset(app, actions);  // spent: nothing more
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"detail 3", "play 3", "delete 3"}));
}

}  // namespace
}  // namespace nb
