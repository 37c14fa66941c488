#include "app/layout/notices.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/app_fixture.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

constexpr Rect kNoticesWindow{0.0f, 0.0f, 1400.0f, 900.0f};

TEST(ToastTest, SlidesUpAndGrowsIntoPlace) {
    const ToastPose start = toast_pose(kNoticesWindow, 200.0f, 1.0f, 0.0);
    EXPECT_FLOAT_EQ(start.ease, 0.0f);
    EXPECT_FLOAT_EQ((start.box.min_y + start.box.max_y) / 2.0f, 900.0f - 102.0f + 8.0f);
    EXPECT_FLOAT_EQ(start.box.width(), 266.0f * 0.96f);
    const ToastPose rest = toast_pose(kNoticesWindow, 200.0f, 1.0f, 0.18);
    EXPECT_FLOAT_EQ(rest.ease, 1.0f);
    EXPECT_FLOAT_EQ(rest.box.min_x, 700.0f - 133.0f);
    EXPECT_FLOAT_EQ(rest.box.max_y, 900.0f - 102.0f + 20.0f);
    EXPECT_FLOAT_EQ(rest.box.height(), 40.0f);
    // A very long text is limited to the window width − 120.
    EXPECT_FLOAT_EQ(toast_pose(kNoticesWindow, 20000.0f, 1.0f, 1.0).box.width(), 1400.0f - 120.0f + 66.0f);
    // Motion off: at rest from the first moment after it was stored.
    EXPECT_FLOAT_EQ(toast_pose(kNoticesWindow, 200.0f, 0.0f, 0.001).ease, 1.0f);
}

TEST(ToastTest, ASlidingToastIsDrawnEveryFrameThenNotUntilItExpires) {
    using Clock = gui::RepaintScheduler::Clock;
    test::AppFixture f;
    App& app = *f.app;
    gui::GuiContext ctx;
    app.frame_time = 10.0;
    app.toast = Toast{"Import failed: please try again", 10.0};
    follow_jobs_and_notices(app, ctx);
    ASSERT_TRUE(ctx.repaint->deadline());
    EXPECT_LE(*ctx.repaint->deadline(), Clock::now()) << "the slide-in wants the next frame";
    ctx.repaint->take_due(Clock::now() + std::chrono::hours(1));
    app.frame_time = 10.5;
    const auto before = Clock::now();
    follow_jobs_and_notices(app, ctx);
    const auto after = Clock::now();
    ASSERT_TRUE(ctx.repaint->deadline());
    // At rest it looks the same until it is dropped, 3.5 s after it was shown.
    EXPECT_GE(*ctx.repaint->deadline(), before + std::chrono::milliseconds(3000));
    EXPECT_LE(*ctx.repaint->deadline(), after + std::chrono::milliseconds(3010));
    ctx.repaint->take_due(Clock::now() + std::chrono::hours(1));
    app.frame_time = 13.6;
    follow_jobs_and_notices(app, ctx);
    EXPECT_FALSE(app.toast.has_value());
    EXPECT_FALSE(ctx.repaint->deadline()) << "nothing left to follow";
}

}  // namespace
}  // namespace nb
