/*
 * Checks where the window's areas go and how a page enters when it is opened. The layout half
 * feeds settings, the layout style and the presence of a track into compute_window_layout and
 * compares the resulting rectangles. The transition half follows an entrance in two stages:
 * page_transition turns a kind, a motion factor and the elapsed seconds into an opacity and an
 * offset, and the fade_and_move functions apply such values to vertices already drawn. That second
 * stage depends on a mark, a vertex count taken before the page's content is drawn, so that what
 * came earlier stays as it was. The last test needs a real toolkit frame and sets one up itself.
 */
#include "app/layout/page_layout.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/layout/area_window.h"

namespace nb {
namespace {

constexpr Rect kLayoutWindow{0.0f, 0.0f, 1400.0f, 900.0f};

// Compares the edges one by one, so a failure shows which edge is off, and `what` names the table
// row it belongs to.
void expect_rect(const Rect& r, float x0, float y0, float x1, float y1, const std::string& what) {
    EXPECT_FLOAT_EQ(r.min_x, x0) << what;
    EXPECT_FLOAT_EQ(r.min_y, y0) << what;
    EXPECT_FLOAT_EQ(r.max_x, x1) << what;
    EXPECT_FLOAT_EQ(r.max_y, y1) << what;
}

TEST(PageLayoutTest, SidebarWidthIsClampedTo168Through340) {
    EXPECT_FLOAT_EQ(sidebar_drawn_width(120.0f), 168.0f);
    EXPECT_FLOAT_EQ(sidebar_drawn_width(500.0f), 340.0f);
    EXPECT_FLOAT_EQ(sidebar_drawn_width(224.0f), 224.0f);
    // NaN compares false with everything, so a plain clamp can let it through and spoil the
    // rectangles computed from the width. It has to come out as the lower limit.
    EXPECT_FLOAT_EQ(sidebar_drawn_width(std::numeric_limits<float>::quiet_NaN()), 168.0f);
}

// Classic areas touch each other and the window edges, with a 60 px transport across the full
// width. Floating areas keep 10 px to the edges and to each other, and the 68 px transport spans
// just the content column while the sidebar keeps its full height. For example, the sidebar ends
// at 10 + 224 = 234, the content starts at 244, and below a top transport (10 to 78) it starts at
// 88.
TEST(PageLayoutTest, RectanglesForEachLayoutSidebarSideAndTransportPlace) {
    struct Case {
        const char* name;
        bool floating;
        const char* sidebar_side;
        const char* transport;
        bool track;
        Rect sidebar, content, transport_rect;
    };
    // Fills the transport column of the rows without a track. Its edges are not compared there;
    // the loop checks instead that the transport has no area.
    const Rect none;
    const std::vector<Case> cases = {
        {"classic, bottom, left", false, "left", "bottom", true, {0, 0, 224, 840}, {224, 0, 1400, 840}, {0, 840, 1400, 900}},
        {"classic, top, right", false, "right", "top", true, {1176, 60, 1400, 900}, {0, 60, 1176, 900}, {0, 0, 1400, 60}},
        {"classic, no track", false, "left", "top", false, {0, 0, 224, 900}, {224, 0, 1400, 900}, none},
        {"floating, top, left", true, "left", "top", true, {10, 10, 234, 890}, {244, 88, 1390, 890}, {244, 10, 1390, 78}},
        {"floating, bottom, right", true, "right", "bottom", true, {1166, 10, 1390, 890}, {10, 10, 1156, 812},
         {10, 822, 1156, 890}},
        {"floating, no track", true, "left", "bottom", false, {10, 10, 234, 890}, {244, 10, 1390, 890}, none},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        settings.sidebar_position = c.sidebar_side;
        settings.transport_position = c.transport;
        settings.sidebar_width = 224.0f;
        const WindowLayout layout = compute_window_layout(settings, c.floating, c.track, kLayoutWindow);
        expect_rect(layout.sidebar, c.sidebar.min_x, c.sidebar.min_y, c.sidebar.max_x, c.sidebar.max_y, c.name);
        expect_rect(layout.content, c.content.min_x, c.content.min_y, c.content.max_x, c.content.max_y, c.name);
        EXPECT_EQ(layout.transport.has_area(), c.track) << c.name;
        if (c.track) {
            expect_rect(layout.transport, c.transport_rect.min_x, c.transport_rect.min_y, c.transport_rect.max_x,
                        c.transport_rect.max_y, c.name);
        }
        // Follows the setting even without a track: "classic, no track" still reports top. The
        // std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(layout.transport_at_top, std::string(c.transport) == "top") << c.name;
    }
}

// Each row gives the pose at one moment. Positive offsets start the page to the right of or below
// its place. The end times are the kinds' durations times the motion factor: 0.24 s for "slide"
// and "blur", 0.52 s for "rise", and 0.52 · 1.5 = 0.78 s for the slowed "swing".
TEST(PageTransitionTest, StartAndEndOfEachKind) {
    struct Case {
        const char* kind;
        float motion;
        double elapsed;
        float opacity, dx, dy;
    };
    const std::vector<Case> cases = {
        {"none", 1.0f, 0.0, 1.0f, 0.0f, 0.0f},
        {"slide", 0.0f, 0.0, 1.0f, 0.0f, 0.0f},  // motion off shows the page at once
        {"slide", 1.0f, 0.0, 0.0f, 10.0f, 0.0f},
        {"slide", 1.0f, 0.24, 1.0f, 0.0f, 0.0f},
        {"swing", 1.0f, 0.0, 0.0f, 36.0f, 0.0f},
        {"swing", 1.5f, 0.78, 1.0f, 0.0f, 0.0f},
        {"fade", 1.0f, 0.0, 0.0f, 0.0f, 4.0f},
        {"rise", 1.0f, 0.0, 0.0f, 0.0f, 26.0f},
        {"rise", 1.0f, 0.52, 1.0f, 0.0f, 0.0f},
        {"blur", 1.0f, 0.0, 0.0f, 0.0f, 0.0f},
        {"blur", 1.0f, 0.24, 1.0f, 0.0f, 0.0f},
        {"anything", 1.0f, 1.0, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const PageTransition p = page_transition(c.kind, c.motion, false, c.elapsed);
        const std::string what = std::string(c.kind) + " at " + std::to_string(c.elapsed);
        EXPECT_NEAR(p.opacity, c.opacity, 1e-4) << what;
        EXPECT_NEAR(p.offset_x, c.dx, 1e-4) << what;
        EXPECT_NEAR(p.offset_y, c.dy, 1e-4) << what;
    }
}

TEST(PageTransitionTest, MotionStretchesTheTimeAndLongKindsAreOpaqueEarly) {
    // "slow" swing lasts 0.78 s: not settled just before.
    EXPECT_GT(std::fabs(page_transition("swing", 1.5f, false, 0.7).offset_x), 0.0f);
    // "swing" overshoots to the left before settling.
    float lowest = 0.0f;
    // The overshoot lasts only part of the swing, so the whole 0.52 s is sampled every 10 ms and
    // the furthest point to the left is kept.
    for (double t = 0.0; t <= 0.52; t += 0.01) lowest = std::min(lowest, page_transition("swing", 1.0f, false, t).offset_x);
    EXPECT_LT(lowest, -0.5f);
    // "rise" is opaque after 45 % of its time and still moving.
    const PageTransition rise = page_transition("rise", 1.0f, false, 0.52 * 0.46);
    EXPECT_FLOAT_EQ(rise.opacity, 1.0f);
    EXPECT_GT(std::fabs(rise.offset_y), 0.01f);
    // "blur" only fades: half way it is partly opaque and in place.
    const PageTransition blur = page_transition("blur", 1.0f, false, 0.05);
    EXPECT_GT(blur.opacity, 0.0f);
    EXPECT_LT(blur.opacity, 1.0f);
    EXPECT_FALSE(blur.moves());
}

// The third argument says that the page is still waiting. It overrides the clock: 5 s is far
// beyond the 0.24 s of "slide", yet nothing shows. "none" ignores the flag, so without a
// transition the page is visible at once.
TEST(PageTransitionTest, AListViewWaitingForItsEntranceStaysInvisible) {
    const PageTransition p = page_transition("slide", 1.0f, true, 5.0);
    EXPECT_FLOAT_EQ(p.opacity, 0.0f);
    EXPECT_FALSE(p.moves());
    EXPECT_FLOAT_EQ(page_transition("none", 1.0f, true, 0.0).opacity, 1.0f);
}

TEST(PageTransitionTest, VerticesAreMovedAndTheirPremultipliedColoursFaded) {
    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    // PrimReserve adds its index count to the last draw command, so a list built by hand needs one
    // first.
    list.AddDrawCmd();
    list.PrimReserve(6, 4);
    const ImU32 colour = IM_COL32(200, 100, 50, 200);
    for (int i = 0; i < 4; ++i) list.PrimWriteVtx(ImVec2(float(i), 10.0f), ImVec2(0, 0), colour);
    // With mark 2, vertices 2 and 3 move by (3, −4), so x 2 becomes 5 and y 10 becomes 6. The
    // colours are premultiplied, so fading must scale all four channels: (200, 100, 50, 200) at
    // 0.5 becomes (100, 50, 25, 100). Scaling alpha alone would leave the colour too bright.
    fade_and_move_vertices(list, 2, 0.5f, 3.0f, -4.0f);
    EXPECT_FLOAT_EQ(list.VtxBuffer[1].pos.x, 1.0f) << "vertices before the mark stay";
    EXPECT_EQ(list.VtxBuffer[1].col, colour);
    EXPECT_FLOAT_EQ(list.VtxBuffer[2].pos.x, 5.0f);
    EXPECT_FLOAT_EQ(list.VtxBuffer[3].pos.y, 6.0f);
    EXPECT_EQ(list.VtxBuffer[3].col, IM_COL32(100, 50, 25, 100));
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

// What a page draws in its own window and in a scroll area inside it is
// faded and moved; what came before the mark, and other windows, stay.
TEST(PageTransitionTest, ReachesThePagesScrollAreasButNothingElse) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1400, 900);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which must exist before NewFrame. The
    // pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    ImGuiWindow* page = begin_area_window("##page", Rect{244, 10, 1390, 890});
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(250, 20), ImVec2(260, 30), white);  // the panel
    // Taken between the panel and the content, so the panel's vertices lie before the mark.
    const int mark = page->DrawList->VtxBuffer.Size;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(300, 20), ImVec2(310, 30), white);
    ImGui::BeginChild("##scroll", ImVec2(400, 400));
    // A child window has a draw list of its own, which the mark in the page's list says nothing
    // about. The pointer is fetched while the child is current, to look at that list later.
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(300, 100), ImVec2(310, 110), white);
    ImGui::EndChild();
    end_area_window();
    ImGuiWindow* other = begin_area_window("##sidebar", Rect{10, 10, 234, 890});
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(30, 30), white);
    end_area_window();

    // Runs after the windows are finished but before EndFrame, while their draw lists still hold
    // this frame's vertices. Half of 255 is 127.5, which is rounded to 128.
    fade_and_move_window(page, mark, 0.5f, 10.0f, 0.0f);
    EXPECT_FLOAT_EQ(page->DrawList->VtxBuffer[0].pos.x, 250.0f) << "the panel stays";
    EXPECT_EQ(page->DrawList->VtxBuffer[0].col, white);
    EXPECT_FLOAT_EQ(page->DrawList->VtxBuffer[mark].pos.x, 310.0f);
    EXPECT_EQ(page->DrawList->VtxBuffer[mark].col, IM_COL32(128, 128, 128, 128));
    bool child_moved = false;
    for (const ImDrawVert& v : child->DrawList->VtxBuffer) child_moved |= v.pos.x == 310.0f && v.pos.y == 100.0f;
    EXPECT_TRUE(child_moved) << "the scroll area's own draw list moves with the page";
    // The last vertex of a plain filled rectangle is its bottom left corner, hence 20.
    EXPECT_FLOAT_EQ(other->DrawList->VtxBuffer.back().pos.x, 20.0f) << "other windows stay";
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace nb
