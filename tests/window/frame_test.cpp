#include "app/frame.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/theme.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

TEST(FrameClockTest, FirstFrameIsAViewChangeAndTheClockStepIsClamped) {
    test::AppFixture f;
    App& app = *f.app;
    advance_frame_clock(app, 5.0);
    EXPECT_DOUBLE_EQ(app.clock, 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(app.first_frame_clock, 1.0 / 30.0);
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
    app.entered_cards[1] = 0.0;
    double previous = app.clock;
    while (app.entrance_pending) {
        previous = app.clock;
        t += 0.02;
        advance_frame_clock(app, t);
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
    const gui::FontDefinitions installed = ctx.fonts.definitions();
    EXPECT_TRUE(installed.has_font("ui-400"));
    apply_font_and_zoom(app, ctx);
    EXPECT_EQ(ctx.fonts.definitions(), installed);

    struct Case {
        const char* font_size;
        float zoom_before;
        float zoom_after;
    };
    for (const Case& c : {Case{"large", 1.0f, 15.5f / 14.0f}, Case{"compact", 1.0f, 13.0f / 14.0f},
                          Case{"default", 1.0009f, 1.0009f}, Case{"default", 1.002f, 1.0f}}) {
        app.settings.font_size = c.font_size;
        app.theme = build_theme(app.settings);
        ctx.zoom = c.zoom_before;
        apply_font_and_zoom(app, ctx);
        EXPECT_FLOAT_EQ(ctx.zoom, c.zoom_after) << c.font_size << " from " << c.zoom_before;
    }
}

TEST(FrameStepsTest, PageTitles) {
    test::AppFixture f;
    App& app = *f.app;
    EXPECT_EQ(page_title(app), "All Sounds");
    ui::Collection c;
    c.id = 5;
    c.name = "Whooshes";
    app.collections.push_back(c);
    app.view = View::collection(5);
    EXPECT_EQ(page_title(app), "Whooshes");
    app.view = View::of(ViewKind::Converter);
    EXPECT_EQ(page_title(app), "Link Converter");
}

}  // namespace
}  // namespace nb
