/*
 * Drives the app's per-frame work with times chosen by the test, so no window and no waiting for
 * animations is needed. The first tests call single steps (clock, pruning, fonts and zoom)
 * straight on a fixture's app. The later ones run whole frames through a harness that owns the
 * fixture, a gui context and an ImGui context. Time runs on two tracks there: app timing follows
 * the number passed to each frame, while repaint deadlines are points on the scheduler's own clock
 * and are compared with its now().
 */
#include "app/shell/frame.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app_fixture.h"
#include "app/look/theme.h"
#include "app/model/dispatcher.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

TEST(FrameClockTest, FirstFrameIsAViewChangeAndTheClockStepIsClamped) {
    test::AppFixture f;
    App& app = *f.app;
    advance_frame_clock(app, 5.0);
    EXPECT_DOUBLE_EQ(app.clock, 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(app.first_frame_clock, 1.0 / 30.0);
    // The unclamped time is kept beside the clock: a jump to 5.0 moves the clock by 1/30 only,
    // while the next call at 5.01 adds the full 0.01.
    EXPECT_DOUBLE_EQ(app.frame_time, 5.0);
    EXPECT_EQ(app.view_key, "All:");
    EXPECT_TRUE(app.entrance_pending);
    EXPECT_DOUBLE_EQ(app.transition_start, app.clock);
    advance_frame_clock(app, 5.01);
    EXPECT_NEAR(app.clock, 1.0 / 30.0 + 0.01, 1e-9);
    advance_frame_clock(app, 4.0);  // a clock going backwards does not move the animations
    EXPECT_NEAR(app.clock, 1.0 / 30.0 + 0.01, 1e-9);
    EXPECT_DOUBLE_EQ(app.first_frame_clock, 1.0 / 30.0) << "set once";
}

TEST(FrameClockTest, EntranceRestartsAfterMoreThanPointFourSeconds) {
    test::AppFixture f;
    App& app = *f.app;
    double t = 0.0;
    advance_frame_clock(app, t);
    const double changed = app.clock;
    // A leftover entry, so that the empty map at the end shows that the restart cleared it.
    app.entered_cards[1] = 0.0;
    double previous = app.clock;
    while (app.entrance_pending) {
        previous = app.clock;
        // Steps of 0.02 stay under the 1/30 cap, so the clock moves as far as t does and the 0.4 s
        // limit is met to within one step.
        t += 0.02;
        advance_frame_clock(app, t);
        // Ends the loop if the entrance never stops pending.
        ASSERT_LT(t, 1.0);
    }
    // The first frame more than 0.4 s after the change restarts the entrance.
    EXPECT_LE(previous - changed, 0.4);
    EXPECT_GT(app.clock - changed, 0.4);
    EXPECT_NEAR(app.entrance_start, app.clock + 0.03, 1e-9);
    EXPECT_TRUE(app.entered_cards.empty());
}

TEST(FrameClockTest, ViewKeysAndWhichViewsWaitForTheirEntrance) {
    test::AppFixture f;
    App& app = *f.app;
    advance_frame_clock(app, 0.0);
    struct Case {
        View view;
        std::string category;
        std::string key;
        bool pending;
    };
    // The key is the view kind, an id in brackets for a collection, a colon and then the category,
    // which stays even for Settings. Neighbouring cases differ in key, so each frame counts as a
    // view change.
    const std::vector<Case> cases = {
        {View::of(ViewKind::All), "Foley", "All:Foley", true},
        {View::of(ViewKind::Settings), "Foley", "Settings:Foley", false},
        {View::collection(12), "", "Collection(12):", true},
        {View::of(ViewKind::Converter), "", "Converter:", false},
        {View::of(ViewKind::Favorites), "", "Favorites:", true},
    };
    double t = 0.0;
    for (const auto& c : cases) {
        app.view = c.view;
        app.category = c.category;
        // The 0.1 step is cut to 1/30 on the clock, far below the 0.4 s wait. A false pending flag
        // therefore comes from the new view and not from the previous view's wait running out.
        t += 0.1;
        advance_frame_clock(app, t);
        EXPECT_EQ(app.view_key, c.key);
        EXPECT_EQ(app.entrance_pending, c.pending) << c.key;
        EXPECT_DOUBLE_EQ(app.transition_start, app.clock) << c.key;
    }
}

TEST(FrameStepsTest, RecentlyAddedEntriesLastUnderOnePointNineSeconds) {
    test::AppFixture f;
    App& app = *f.app;
    app.frame_time = 10.0;
    // At time 10.0 the ages are 1.9, 1.89, 0 and 8 seconds. The limit itself is already too old,
    // so only 2 and 3 stay.
    app.recently_added = {{1, 10.0 - 1.9}, {2, 10.0 - 1.89}, {3, 10.0}, {4, 2.0}};
    prune_recently_added(app);
    EXPECT_EQ(app.recently_added.size(), 2u);
    EXPECT_TRUE(app.recently_added.count(2));
    EXPECT_TRUE(app.recently_added.count(3));
}

TEST(FrameStepsTest, FontsInstallOnceAndZoomFollowsTheTextSize) {
    test::AppFixture f;
    App& app = *f.app;
    gui::GuiContext ctx;
    app.settings.font_family = "serif";
    apply_font_and_zoom(app, ctx);
    EXPECT_EQ(app.applied_font, "serif");
    // Held by value, so the second call is compared with the state before it.
    const gui::FontDefinitions installed = ctx.fonts.definitions();
    EXPECT_TRUE(installed.has_font("ui-400"));
    apply_font_and_zoom(app, ctx);
    EXPECT_EQ(ctx.fonts.definitions(), installed);

    struct Case {
        const char* font_size;
        float zoom_before;
        float zoom_after;
    };
    // The zoom is the text size over 14: large gives 15.5 / 14, about 1.107. A zoom within a small
    // tolerance of its target is left alone: 1.0009 stays, while 1.002 is set to 1.
    for (const Case& c : {Case{"large", 1.0f, 15.5f / 14.0f}, Case{"compact", 1.0f, 13.0f / 14.0f},
                          Case{"default", 1.0009f, 1.0009f}, Case{"default", 1.002f, 1.0f}}) {
        app.settings.font_size = c.font_size;
        app.theme = build_theme(app.settings);
        ctx.zoom = c.zoom_before;
        apply_font_and_zoom(app, ctx);
        EXPECT_FLOAT_EQ(ctx.zoom, c.zoom_after) << c.font_size << " from " << c.zoom_before;
    }
}

// Whole frames over a toolkit context without a window.
struct Frames {
    // Both members are built before the constructor body creates the ImGui context and destroyed
    // after the destructor body has ended it, so they outlive it.
    test::AppFixture fixture;
    gui::GuiContext ctx;
    Frames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // tests leave no files behind
        io.DisplaySize = ImVec2(1400, 900);
        unsigned char* px;
        int w, h;
        // NewFrame needs a built font atlas, and no renderer backend is here to build it. The
        // pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        // These tests look at the repaints of single steps: the page
        // transition and the sidebar's intro are settled first, and the list
        // counts as arrived (empty), so no loading placeholder shimmers.
        App& app = *fixture.app;
        app.sounds_loading = false;
        app.settings.page_transition = "none";
        app.settings.animation_speed = "off";
        app.theme.motion_speed = 0.0f;
        frame(0.0);
        frame(0.05);
        // Looking an hour ahead makes requests left by the two warm-up frames due and takes them
        // off. A deadline seen later then belongs to the test's own frames.
        ctx.repaint->take_due(gui::RepaintScheduler::Clock::now() + std::chrono::hours(1));
    }
    ~Frames() { ImGui::DestroyContext(); }
    void frame(double at) {
        ctx.time = at;
        // ImGui gets a fixed positive step whatever the jump in `at`; only ctx.time carries the
        // test's time.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        update_app_frame(*fixture.app, ctx, {});
        ImGui::EndFrame();
        ++ctx.frame;
    }
};

TEST(FrameUpdateTest, TwoQuickSettingsChangesAreSavedOnceAfterTheLast) {
    Frames f;
    App& app = *f.fixture.app;
    // The accent check at the end needs a theme built from the changed settings.
    app.hooks.build_theme = build_theme;
    f.frame(1.0);
    app.settings.accent_color = "#ff0000";
    // The call takes no time, so the frame run just before it decides the moment of the change.
    mark_settings_changed(app);  // at 1.0
    f.frame(1.2);
    app.settings.accent_color = "#00ff00";
    mark_settings_changed(app);  // at 1.2
    f.frame(1.3);
    ASSERT_TRUE(f.ctx.repaint->deadline());
    // A save waits: the loop is asked back in 320 ms, not every frame.
    EXPECT_GT(*f.ctx.repaint->deadline() - gui::RepaintScheduler::Clock::now(), std::chrono::milliseconds(250));
    // This is 0.45 s after the first change but only 0.25 s after the second, so still being dirty
    // shows that the second change restarted the wait. At 1.51 the gap is 0.31 s and the save goes
    // out.
    f.frame(1.45);
    EXPECT_TRUE(app.settings_dirty);
    f.frame(1.51);
    EXPECT_FALSE(app.settings_dirty);
    // One PATCH went out, after the second change.
    std::vector<RequestKind> kinds;
    for (auto& reply : f.fixture.receive(1)) kinds.push_back(reply.tag.kind);
    EXPECT_EQ(kinds, std::vector<RequestKind>{RequestKind::SaveSettings});
    EXPECT_TRUE(f.fixture.quiet());
    EXPECT_EQ(app.theme.accent, opaque(Rgb{0, 255, 0}));
}

TEST(FrameUpdateTest, RepliesWaitingTogetherAreAllAppliedInOneFrame) {
    Frames f;
    App& app = *f.fixture.app;
    for (int i = 0; i < 10; ++i) send_api_request(app.backend, RequestTag::of(RequestKind::CollectionList), "GET",
                                                  "/api/collections", {}, Json());
    // Wait until all ten are on the channel, without taking them off.
    for (int i = 0; i < 200 && f.fixture.repaints->load() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(f.fixture.repaints->load(), 10);
    f.frame(1.0);
    // Draining returns what the frame left behind; a frame that took one reply at a time would
    // leave nine.
    EXPECT_TRUE(drain_replies(app.backend).empty());
}


TEST(FrameUpdateTest, ThePlaybackTickAndTheHoverPreviewRunInEveryFrame) {
    using Ms = std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::function<void(App&, double now)> setup;
        std::optional<Ms> repaint;  // none: the frame asks for no later frame
        std::function<void(const App&)> check;
    };
    const std::vector<Case> cases = {
        {"a playing track whose sink is gone takes the player's duration and wants the next frame",
         [](App& app, double) {
             // The duration starts at 0.0 so that 3.0 can only come from the player, and the
             // position starts at 2.0 so that its return to 0.0 shows.
             ui::Sound s;
             s.id = 7;
             s.filepath = "/nowhere/a.wav";
             app.current = s;
             app.playing = true;
             app.position = 2.0;
             app.duration = 0.0;
             app.player.main_duration = 3.0;
         },
         Ms(0),
         [](const App& app) {
             EXPECT_DOUBLE_EQ(app.duration, 3.0);
             EXPECT_DOUBLE_EQ(app.position, 0.0);
         }},
        {"a paused track asks for nothing",
         [](App& app, double) {
             ui::Sound s;
             s.id = 7;
             app.current = s;
             app.playing = false;
             app.position = 2.0;
         },
         std::nullopt, [](const App& app) { EXPECT_DOUBLE_EQ(app.position, 2.0); }},
        {"a hover that waits is looked at again in 60 ms",
         [](App& app, double now) {
             // The second field is when the hover began: 0.2 s ago is short of the half second, so
             // the state stays Waiting.
             app.hover_preview = HoverPreview{99, now - 0.2, HoverPreviewState::Waiting};
         },
         Ms(60), [](const App& app) { EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Waiting); }},
        {"a hover rested for half a second starts its preview and polls every 100 ms",
         [](App& app, double now) {
             app.hover_preview = HoverPreview{99, now - 0.6, HoverPreviewState::Waiting};
         },
         Ms(100), [](const App& app) { EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Previewing); }},
        {"a preview past its cut asks for nothing",
         [](App& app, double now) {
             // The state stays Previewing after the cut, so the missing repaint request is what
             // tells this case from a running preview.
             app.hover_preview = HoverPreview{99, now - 2.6, HoverPreviewState::Previewing};
         },
         std::nullopt, [](const App& app) { EXPECT_EQ(app.hover_preview.state, HoverPreviewState::Previewing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps state and repaint requests from reaching the next one.
        Frames f;
        App& app = *f.fixture.app;
        app.settings.hover_preview = true;
        const double now = 10.0;
        c.setup(app, now);
        // The frame reads the scheduler's clock somewhere between these two readings, so the
        // deadline must lie between before + delay and after + delay. This holds however slow the
        // machine is and needs no tolerance.
        const auto before = gui::RepaintScheduler::Clock::now();
        f.frame(now);
        const auto after = gui::RepaintScheduler::Clock::now();
        const auto deadline = f.ctx.repaint->deadline();
        if (c.repaint) {
            ASSERT_TRUE(deadline);
            EXPECT_GE(*deadline, before + *c.repaint);
            EXPECT_LE(*deadline, after + *c.repaint);
        } else {
            EXPECT_FALSE(deadline);
        }
        c.check(app);
    }
}

}  // namespace
}  // namespace nb
