#include "app/layout/notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/app_fixture.h"
#include "app/kit/panels.h"
#include "app/pages/library/library_states.h"
#include "window/ui_frame_fixture.h"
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

class LibraryNoticeTest : public test::UiFrameTest {};

// The word that the library file cannot be written stands as a banner
// across the library page under its toolbar, moving the page down, until
// its dismiss button is clicked.
TEST_F(LibraryNoticeTest, StandsAcrossThePageUntilDismissed) {
    test::AppFixture f;
    App& app = *f.app;
    app.library_notice.emplace(NoticeKind::Error, "The library file /x/nimbrel.db is damaged (Page 12): Nimbrel "
                                                  "shows what it can read but saves no change into it.");
    const Rect page{200.0f, 40.0f, 1100.0f, 780.0f};
    constexpr float kTop = 120.0f;
    float moved = 0.0f;
    double t = 0.0;
    // A frame with the pointer's events of its own.
    const auto step = [&](const std::vector<gui::InputEvent>& events) {
        t += 0.05;
        ctx.pointer.update(events, t);
        ctx.interaction.begin_frame(ctx.pointer, events, t);
        frame([&](Ui& ui) { moved = app.library_notice ? draw_library_notice(app, ui, page, kTop) : 0.0f; });
        ctx.interaction.end_frame();
    };
    step({});
    EXPECT_GE(moved, notice_banner_height(0.0f));
    float left = page.max_x, right = page.min_x, top = page.max_y, bottom = page.min_y;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            left = std::min(left, v.pos.x), right = std::max(right, v.pos.x);
            top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
        }
    }
    EXPECT_GT(left, page.min_x);
    EXPECT_LT(right, page.max_x);
    EXPECT_GE(top, kTop - 1.0f);
    EXPECT_LE(bottom, kTop + moved);
    EXPECT_GT(right - left, page.width() * 0.9f) << "across the page";

    // A click on the dismiss button at the banner's top right (the toolkit
    // finds the window under the pointer itself).
    const float x = right - 17.0f, y = top + 18.0f;
    ImGui::GetIO().MousePos = ImVec2(x, y);
    step({gui::InputEvent::pointer_moved(x, y)});
    step({gui::InputEvent::pointer_button(x, y, gui::PointerButton::Primary, true)});
    ASSERT_TRUE(app.library_notice) << "a press alone dismisses nothing";
    step({gui::InputEvent::pointer_button(x, y, gui::PointerButton::Primary, false)});
    EXPECT_FALSE(app.library_notice);
    step({});
    EXPECT_EQ(moved, 0.0f);
}

}  // namespace
}  // namespace nb
