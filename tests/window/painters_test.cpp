// The painters, read back from the vertices they add.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/look/gradients.h"
#include "app/look/theme.h"
#include "app/paint/activity.h"
#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/layout/drop_overlay.h"
#include "app/layout/notices.h"
#include "app/pages/library/import_rows.h"
#include "app/paint/glows.h"
#include "app/paint/import_painters.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/layers.h"
#include "app/paint/shadows.h"
#include "app/pages/settings/cards/look_rules.h"
#include "platform/gui/gui_context.h"
#include "window/painter_fixture.h"
#include "window/ui_frame_fixture.h"

namespace nb {
namespace {

using PaintersTest = test::PainterTest;

// Starts inside out, so the first vertex sets all four sides. Without vertices it stays inverted,
// and its ±1e9 values make a comparison with real edges fail.
struct Bounds {
    float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f, max_y = -1e9f;
};

// Passing a vertex count taken earlier as `from` limits the box to what was painted since.
Bounds vertex_bounds(const ImDrawList* painter, int from = 0) {
    Bounds b;
    for (int i = from; i < painter->VtxBuffer.Size; ++i) {
        const ImVec2 p = painter->VtxBuffer[i].pos;
        b.min_x = std::min(b.min_x, p.x), b.min_y = std::min(b.min_y, p.y);
        b.max_x = std::max(b.max_x, p.x), b.max_y = std::max(b.max_y, p.y);
    }
    return b;
}

// Returns a fresh theme by value, so a test can change its copy without touching another test's.
Theme default_theme() { return build_theme(default_app_settings()); }

// The numbers after the rectangle are radius 8, offset 10, blur 20 and spread 4. Sideways the
// shadow reaches 100 − 14 = 86 and 200 + 14 = 214; vertically 100 + 10 − 14 = 96 and 150 + 10 + 14
// = 174. Vertex 0 is the centre of the mesh, which other tests here rely on too.
TEST_F(PaintersTest, ShadowIsTheMovedGrownRectSoftenedOverTheBlur) {
    const Rect r{100, 100, 200, 150};
    const Color32 black = color_with_alpha(kBlack, 0.5f);
    paint_shadow(painter, r, 8, 10, 20, 4, black);
    const Bounds b = vertex_bounds(painter);
    // Grown by the spread (4) and half the blur (10) on every side, moved down by 10.
    EXPECT_NEAR(b.min_x, 86, 1e-3);
    EXPECT_NEAR(b.max_x, 214, 1e-3);
    EXPECT_NEAR(b.min_y, 96, 1e-3);
    EXPECT_NEAR(b.max_y, 174, 1e-3);
    // Full at the centre, nothing on the outside edge.
    EXPECT_EQ(Color32::from_word(painter->VtxBuffer[0].col), black);
    for (const ImDrawVert& v : painter->VtxBuffer) {
        const bool outer = std::fabs(v.pos.x - 86) < 1e-3 || std::fabs(v.pos.x - 214) < 1e-3 ||
                           std::fabs(v.pos.y - 96) < 1e-3 || std::fabs(v.pos.y - 174) < 1e-3;
        if (outer) EXPECT_EQ(Color32::from_word(v.col), Color32{});
    }
}

// The full-strength middle is the card pulled in by half the blur and moved down by the offset. It
// may be left out only where the opaque card covers it. The bottom edge decides: offset 6 and blur
// 16 end it at 260 + 6 − 8 = 258, inside the card at 260, while offset 9 ends it at 261, below the
// card. With 6 and 12 it ends at exactly 260, under the fill's soft edge, so it has to stay.
TEST_F(PaintersTest, AShadowUnderAnOpaqueFillLeavesOutOnlyTheMiddleItHides) {
    const Rect card{100, 100, 300, 260};
    const Color32 black = color_with_alpha(kBlack, 0.3f);
    struct Case {
        const char* name;
        float offset, blur;
        bool middle_left_out;
    };
    const std::vector<Case> cases = {
        {"resting card", 6, 16, true},        // the middle ends 2 px above the card's bottom
        {"hovered card", 12, 30, true},
        {"moved past the bottom", 9, 16, false},  // the middle reaches below the card
        {"too thin to hide", 6, 12, false},   // 0 px inside: the fill's soft edge lies over it
        {"no offset", 0, 4, true},
    };
    for (const auto& c : cases) {
        // Indices relative to the first vertex of the shadow they belong to.
        auto paint = [&](auto painter_fn) {
            // All cases paint into the same list, so indices are made relative to the shadow's own
            // first vertex. Otherwise the two variants could not be compared.
            const int first_vertex = painter->VtxBuffer.Size, first_index = painter->IdxBuffer.Size;
            painter_fn(painter, card, 16, c.offset, c.blur, 0, black);
            std::vector<int> indices;
            for (int i = first_index; i < painter->IdxBuffer.Size; ++i) indices.push_back(painter->IdxBuffer[i] - first_vertex);
            return std::make_pair(painter->VtxBuffer.Size - first_vertex, indices);
        };
        const auto [full_vertices, full] = paint(paint_shadow);
        const auto [under_vertices, under] = paint(paint_shadow_under_opaque);
        // The same vertices; the middle is the fan of triangles around the first.
        EXPECT_EQ(under_vertices, full_vertices) << c.name;
        std::vector<int> expected;
        for (std::size_t i = 0; i < full.size(); i += 3) {
            // Triangles of the middle start with index 0, the centre vertex. Dropping them from
            // the full shadow gives the expected list, with the order of the rest unchanged.
            if (full[i] == 0 && c.middle_left_out) continue;
            expected.insert(expected.end(), full.begin() + long(i), full.begin() + long(i) + 3);
        }
        EXPECT_EQ(under, expected) << c.name;
        // Makes sure that something really was left out. If the full shadow had no middle
        // triangles, the comparison above would pass without proving anything.
        EXPECT_EQ(under.size() < full.size(), c.middle_left_out) << c.name;
    }
}

// Limits are −128 to 127 for the offset and 255 for blur and spread. Offset 500 with blur 1000
// therefore reaches 10 + 127 + 127.5 = 264.5, and offset −500 with spread 300 reaches −128 − 255 =
// −383. A fully transparent colour adds no vertices.
TEST_F(PaintersTest, ShadowClampsItsNumbersAndSkipsTransparent) {
    paint_shadow(painter, Rect{0, 0, 10, 10}, 0, 5, 5, 0, Color32{});
    EXPECT_EQ(painter->VtxBuffer.Size, 0);
    paint_shadow(painter, Rect{0, 0, 10, 10}, 0, 500, 1000, 0, color_with_alpha(kBlack, 1));
    const Bounds b = vertex_bounds(painter);
    EXPECT_NEAR(b.max_y, 10 + 127 + 127.5f, 1e-3) << "offset 127, blur 255";
    // Empties just the vertices, which is enough because the bounds are read from them and not
    // from the indices.
    painter->VtxBuffer.clear();
    paint_shadow(painter, Rect{0, 0, 10, 10}, 0, -500, 0, 300, color_with_alpha(kBlack, 1));
    EXPECT_NEAR(vertex_bounds(painter).min_y, -128 - 255, 1.0) << "offset -128, spread 255";
}

// Three things each suppress the glow: a dark accent, a theme glow of zero and a zero in the last
// argument. They are painted first, while the list is still empty, so one count covers all three.
TEST_F(PaintersTest, AccentGlowFollowsTheThemeAndStaysAwayFromDarkAccents) {
    Theme theme = default_theme();
    const Rect r{0, 0, 50, 50};
    Theme dark = theme;
    dark.accent_rgb = Rgb{0x10, 0x10, 0x10};
    Theme no_glow = theme;
    no_glow.accent_glow = 0;
    paint_accent_glow(painter, dark, r, 8, 1);
    paint_accent_glow(painter, no_glow, r, 8, 1);
    paint_accent_glow(painter, theme, r, 8, 0);
    EXPECT_EQ(painter->VtxBuffer.Size, 0);
    paint_accent_glow(painter, theme, r, 8, 1);
    ASSERT_GT(painter->VtxBuffer.Size, 0);
    const Color32 centre = Color32::from_word(painter->VtxBuffer[0].col);
    EXPECT_EQ(centre, color_with_alpha(theme.accent_rgb, 0.55f * theme.accent_glow));
    // The glow reaches half its blur beyond the moved rectangle: 50 + 6 + 14 = 70.
    EXPECT_NEAR(vertex_bounds(painter).max_y, 50 + 6 + 14, 1e-3) << "offset 6, blur 28";
}

// At 0° the gradient runs upwards, as in CSS, from c0 at the bottom to c1 at the top. The limit of
// 245 instead of 255 leaves room for vertices set slightly in from the edge, where the blend has
// already begun.
TEST_F(PaintersTest, GradientRectRunsAlongItsAngle) {
    const Color32 c0{255, 0, 0, 255}, c1{0, 0, 255, 255};
    paint_gradient_rect(painter, Rect{0, 0, 100, 20}, 0, 0, c0, c1);
    int checked = 0;
    for (const ImDrawVert& v : painter->VtxBuffer) {
        const Color32 c = Color32::from_word(v.col);
        if (c.a != 255) continue;  // the feathered edge
        if (v.pos.y < 1) EXPECT_GE(c.b, 245) << "c1 is at the top at 0°";
        if (v.pos.y > 19) EXPECT_GE(c.r, 245) << "c0 at the bottom";
        ++checked;
    }
    // Guards against a loop that skipped every vertex as feathered and so tested nothing.
    EXPECT_GE(checked, 4);
}

TEST_F(PaintersTest, AccentFillIsPlainOrAGradientToThePartner) {
    Theme theme = default_theme();
    theme.accent_gradient = false;
    paint_accent_fill(painter, theme, Rect{0, 0, 40, 20}, 6, 0.5f);
    for (const ImDrawVert& v : painter->VtxBuffer) {
        const Color32 c = Color32::from_word(v.col);
        // Transparent vertices belong to the soft edge and carry no fill colour to compare.
        if (c.a) EXPECT_EQ(c, fade_color_if(true, theme.accent, 0.5f));
    }
    painter->VtxBuffer.clear();
    theme.accent_gradient = true;
    paint_accent_dot(painter, theme, 50, 50, 10);
    // The opaque vertex furthest down and right is most of the way to the partner.
    const ImDrawVert* last = nullptr;
    for (const ImDrawVert& v : painter->VtxBuffer) {
        // The top byte of the packed colour is alpha, so this keeps to fully opaque vertices. The
        // largest x + y is the furthest point along 135°, towards the bottom right.
        if ((v.col >> 24) == 255 && (!last || v.pos.x + v.pos.y > last->pos.x + last->pos.y)) last = &v;
    }
    ASSERT_NE(last, nullptr);
    const Color32 c = Color32::from_word(last->col);
    // The dot of radius 10 around (50, 50) fills the square from 40 to 60. On a corner-to-corner
    // line through that square its rim reaches about 0.5 + 10 / 28.3 ≈ 0.85, so more than 0.8 is
    // expected. The colour is then checked at the same position, which ties the painter to
    // gradient_position.
    const float t = gradient_position(Rect{40, 40, 60, 60}, 135, last->pos.x, last->pos.y);
    EXPECT_GT(t, 0.8f);
    EXPECT_EQ(c, lerp_color(theme.accent, theme.partner, t));
}

using AccentContentTest = test::UiFrameTest;

// Counts vertices by their exact colour: white content on two looks, the theme's surface0 on the
// pale one. This works only as long as the button's own fill uses neither colour.
TEST_F(AccentContentTest, APrimaryButtonsLabelAndIconTurnDarkOnlyOnAPaleAccent) {
    struct Case {
        void (*apply)(AppSettings&);
        bool dark;
    } cases[] = {{apply_look_studio, false}, {apply_look_arctic, false}, {apply_look_mono, true}};
    for (const Case& c : cases) {
        AppSettings settings = default_app_settings();
        c.apply(settings);
        // Has to be set before frame(), whose painting uses this theme.
        theme = build_theme(settings);
        ButtonSpec import;
        import.label = "Import";
        import.icon = Icon::Upload;
        import.kind = ButtonKind::Primary;
        frame([&](Ui& ui) {
            const Rect r{100, 100, 100 + pill_button_width(ui, import), 132};
            paint_pill_button(ui, import, r, interact(ui, 7, r, Sense::Click));
        });
        const std::size_t white = vertices_in(opaque(kWhite)).size(), dark = vertices_in(theme.surface0).size();
        // Six letters and an icon: dozens of vertices in the content colour, none in the other.
        EXPECT_GE(c.dark ? dark : white, 24u) << settings.accent_color;
        EXPECT_EQ(c.dark ? white : dark, 0u) << settings.accent_color;
    }
}

// The vertex counts do not depend on the glow's size: one centre plus 120 others, or plus 256 for
// the clipped glow. The first ring follows the centre and the outer ring comes last. 255 · 0.55 =
// 140.25 gives the 140 in all four premultiplied channels.
TEST_F(PaintersTest, GlowsAreFixedMeshesAndTheClippedOneStaysInItsRect) {
    paint_radial_glow(painter, 100, 100, 50, Color32{255, 255, 255, 255});
    EXPECT_EQ(painter->VtxBuffer.Size, 121);
    EXPECT_NEAR(vertex_bounds(painter).max_x, 150, 1e-3);
    // The outer ring is transparent; the first ring is the colour faded by 0.55.
    EXPECT_EQ(Color32::from_word(painter->VtxBuffer[1].col), (Color32{140, 140, 140, 140}));
    EXPECT_EQ(Color32::from_word(painter->VtxBuffer[120].col), Color32{});
    painter->VtxBuffer.clear();
    const Rect clip{80, 90, 120, 110};
    paint_glow_clipped(painter, 100, 100, 60, Color32{255, 255, 255, 255}, clip, 8);
    EXPECT_EQ(painter->VtxBuffer.Size, 257);
    for (const ImDrawVert& v : painter->VtxBuffer) {
        // Clamping a point that is already inside gives the same point back, so an unchanged
        // position proves that the vertex lies within the rounded rectangle.
        const Point p = clamp_to_rounded_rect(v.pos.x, v.pos.y, clip, 8);
        EXPECT_NEAR(p.x, v.pos.x, 1e-3);
        EXPECT_NEAR(p.y, v.pos.y, 1e-3);
    }
}

// Points in a corner square but beyond its arc land on the arc: with radius 10 around (10, 10) the
// diagonal point is 10 − 10 / √2 ≈ 2.93. The last row fits a clamp to the rectangle first and to
// the arc second: (200, 100) becomes (100, 50), which is diagonal to the corner centre (75, 25).
// Aiming straight from the original point would give another spot on the arc.
TEST(ClampToRoundedRectTest, Points) {
    const Rect r{0, 0, 100, 50};
    const struct {
        const char* name;
        float x, y, radius, ex, ey;
    } cases[] = {
        {"inside", 50, 25, 10, 50, 25},
        {"inside near a corner, beyond its arc", 1, 1, 10, 10 - 10 / std::sqrt(2.0f), 10 - 10 / std::sqrt(2.0f)},
        {"far beyond the top-left corner", -100, -100, 10, 10 - 10 / std::sqrt(2.0f), 10 - 10 / std::sqrt(2.0f)},
        {"beyond an edge", 50, -20, 10, 50, 0},
        {"beyond the bottom-right corner", 200, 60, 0, 100, 50},
        // A radius over half the shorter side behaves as that half (25).
        {"huge radius", -100, 25, 1000, 0, 25},
        {"huge radius at a corner", 200, 100, 1000, 75 + 25 / std::sqrt(2.0f), 25 + 25 / std::sqrt(2.0f)},
    };
    for (const auto& c : cases) {
        const Point p = clamp_to_rounded_rect(c.x, c.y, r, c.radius);
        EXPECT_NEAR(p.x, c.ex, 1e-3) << c.name;
        EXPECT_NEAR(p.y, c.ey, 1e-3) << c.name;
    }
    // A NaN width must not spread to the other axis, so y still has to be a number.
    const Point nan_side = clamp_to_rounded_rect(5, 5, Rect{0, 0, NAN, 50}, 4);
    EXPECT_FALSE(std::isnan(nan_side.y));
}

// Without motion each of the three bars stands at a half height of 2.2 at any time. With motion
// the half height runs between 1.76 and 5.5 with a period of 0.76 s. Bar 2 matches bar 0 as it
// will be 0.44 s later, which is the same as trailing it by 0.32 s, since 0.76 − 0.44 = 0.32.
TEST(PlayingBarsTest, BounceWithTheirPeriodAndLagOrStandStill) {
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(playing_bar_half_height(0, 12.3, i), 2.2f);
    // Two seconds cover more than two periods, so the limits are tested on both the rise and the
    // fall.
    for (double t = 0; t < 2; t += 0.05) {
        const float h = playing_bar_half_height(1, t, 0);
        EXPECT_GE(h, 1.76f - 1e-4f);
        EXPECT_LE(h, 5.5f + 1e-4f);
        EXPECT_NEAR(h, playing_bar_half_height(1, t + 0.76, 0), 1e-3) << t;
        EXPECT_NEAR(playing_bar_half_height(1, t, 2), playing_bar_half_height(1, t + 0.44, 0), 1e-3) << t;
    }
    EXPECT_NEAR(playing_bar_half_height(1, 0.38, 0), 5.5f, 1e-3) << "the top of the bounce halfway through";
    EXPECT_NEAR(playing_bar_half_height(1, 0, 0), 1.76f, 1e-3);
}

// Order matters because later vertices cover earlier ones: a shadow painted after the card would
// darken it. Offset 12 and blur 30 put the shadow at 600 + 12 − 15 = 597 to 640 + 12 + 15 = 667,
// and 15 px beyond each side. The second opacity checks that the shadow fades along with the card
// without changing its size.
TEST_F(PaintersTest, TheToastCastsItsShadowBeforeItsCard) {
    Theme theme = default_theme();
    theme.roundness = 1.0f;
    const Rect box{300, 600, 500, 640};
    for (const float opacity : {1.0f, 0.5f}) {
        const int first = painter->VtxBuffer.Size;
        paint_toast_box(painter, theme, box, opacity);
        // The shadow comes first: 12 down, softened over 30 (15 outside the card on each side).
        const ImDrawVert& centre = painter->VtxBuffer[first];
        EXPECT_EQ(Color32::from_word(centre.col), fade_color_if(true, Color32{0, 0, 0, 87}, opacity)) << opacity;
        Bounds shadow;
        // The black vertices before the card's own fill.
        for (int i = first; i < painter->VtxBuffer.Size && (painter->VtxBuffer[i].col & 0xffffffu) == 0; ++i) {
            const ImVec2 p = painter->VtxBuffer[i].pos;
            shadow.min_x = std::min(shadow.min_x, p.x), shadow.min_y = std::min(shadow.min_y, p.y);
            shadow.max_x = std::max(shadow.max_x, p.x), shadow.max_y = std::max(shadow.max_y, p.y);
        }
        EXPECT_NEAR(shadow.min_x, 285, 1e-3);
        EXPECT_NEAR(shadow.max_x, 515, 1e-3);
        EXPECT_NEAR(shadow.min_y, 597, 1e-3);
        EXPECT_NEAR(shadow.max_y, 667, 1e-3);
    }
}

TEST_F(PaintersTest, AnimatedPaintersAskForTheNextFrame) {
    gui::GuiContext ctx;
    ctx.time = 0.18;
    paint_accent_spinner(ctx, painter, default_theme(), 50, 50, 20);
    EXPECT_TRUE(ctx.repaint->deadline());
    // A second context, since the spinner's request in the first one would already satisfy the
    // check.
    gui::GuiContext still;
    paint_playing_bars(still, painter, 0, Rect{0, 0, 10, 12}, Color32{255, 255, 255, 255});
    EXPECT_TRUE(still.repaint->deadline()) << "also when motion is off";
    // Three bars of four vertices each are the last twelve in the list. A still bar has a half
    // height of 2.2, so together they are at least 4.4 high.
    const Bounds bars = vertex_bounds(painter, painter->VtxBuffer.Size - 3 * 4);
    EXPECT_GE(bars.max_y - bars.min_y, 4.4f - 1e-3);
}

// The mark is a vertex count, 4 after one plain rectangle. A transform scales about the origin and
// then moves: with scale 2 and offset (5, −5), the point (10, 10) becomes (25, 15). The vertices
// are changed in place, so a second transform starts from that result: 25 · 0.5 + 1 = 13.5.
TEST_F(PaintersTest, TransformMovesAndScalesOnlyWhatCameAfterTheMark) {
    painter->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), 0xffffffff);
    const std::size_t mark = layer_shape_count(painter);
    EXPECT_EQ(mark, 4u);
    painter->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), 0xffffffff);
    transform_shapes_since(painter, mark, ShapeTransform{});
    EXPECT_EQ(painter->VtxBuffer[4].pos.x, 10.0f) << "the identity changes nothing";
    transform_shapes_since(painter, layer_shape_count(painter), ShapeTransform{2, 5, 5});
    EXPECT_EQ(painter->VtxBuffer[4].pos.x, 10.0f) << "a mark at the end moves nothing";
    transform_shapes_since(painter, mark, ShapeTransform{2, 5, -5});
    EXPECT_EQ(painter->VtxBuffer[0].pos.x, 0.0f);
    EXPECT_EQ(painter->VtxBuffer[4].pos.x, 25.0f);
    EXPECT_EQ(painter->VtxBuffer[4].pos.y, 15.0f);
    transform_shapes_since(painter, mark, ShapeTransform{0.5f, 1, 0});
    EXPECT_EQ(painter->VtxBuffer[4].pos.x, 13.5f) << "composed after the first transform";
}

}  // namespace
}  // namespace nb

// ---- The painters of imports in progress ----

namespace nb {
namespace {

// The tick is drawn over the first 0.34 s, so 0.17 s must match its easing curve at one half. The
// ring value counts as visible while it is below 1. It outlasts the tick and is gone by 0.56 s,
// and much later times keep the final pose.
TEST(ImportPaintersTest, TheCheckMarkDrawsItsTickThenLetsItsRingFade) {
    struct Case {
        double elapsed;
        float tick;
        bool ring_shows;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0f, true},
        {0.17, cubic_bezier_ease(0.16f, 1.0f, 0.3f, 0.5f), true},
        {0.34, 1.0f, true},
        {0.56, 1.0f, false},
        {5.0, 1.0f, false},
    };
    for (const auto& c : cases) {
        const CheckMarkPose pose = check_mark_pose(c.elapsed);
        EXPECT_FLOAT_EQ(pose.tick, c.tick) << c.elapsed;
        EXPECT_EQ(pose.ring < 1.0f, c.ring_shows) << c.elapsed;
    }
}

// The two ends are fractions of the track and may lie outside 0 to 1, so the segment can enter and
// leave completely. At time 0 it covers −0.35 to 0, and the jump back at the end of the 1.25 s
// period happens while it is out of sight.
TEST(ImportPaintersTest, TheSweepGrowsFromTheLeftAndLeavesOnTheRight) {
    // At the start of each period the segment lies wholly left of the track.
    const auto [from0, to0] = indeterminate_segment(0.0);
    EXPECT_FLOAT_EQ(from0, -0.35f);
    EXPECT_FLOAT_EQ(to0, 0.0f);
    EXPECT_EQ(indeterminate_segment(1.25), indeterminate_segment(0.0));
    // Late in the period it runs off the right edge.
    const auto late = indeterminate_segment(1.249);
    EXPECT_GT(late.first, 0.85f);
    EXPECT_GT(late.second, 1.2f);
    // The segment changes its length on the way but stays between roughly 0.35 and 0.55 of the
    // track; the limits add a little slack.
    for (double t = 0.0; t < 1.25; t += 0.01) {
        const auto [from, to] = indeterminate_segment(t);
        EXPECT_GE(to - from, 0.34f) << t;
        EXPECT_LE(to - from, 0.56f) << t;
    }
}

// Each piece is a straight line given as x0, y0, x1, y1, and short pieces follow the arcs. The
// small tolerance on the sides allows for rounding, not for dashes outside the rectangle.
TEST(ImportPaintersTest, TheDashedOutlineIsSixOnFourOffAllRound) {
    const Rect r{0, 0, 200, 100};
    for (const float radius : {0.0f, 16.0f}) {
        const auto pieces = dashed_outline_pieces(r, radius);
        ASSERT_FALSE(pieces.empty());
        float drawn = 0.0f;
        for (const auto& p : pieces) {
            drawn += std::hypot(p[2] - p[0], p[3] - p[1]);
            for (const float x : {p[0], p[2]}) EXPECT_TRUE(x >= -0.01f && x <= 200.01f);
            for (const float y : {p[1], p[3]}) EXPECT_TRUE(y >= -0.01f && y <= 100.01f);
        }
        // Rounding replaces two radii of straight edge at each corner with a quarter circle. For
        // radius 16 that is 600 − 128 + 100.5 ≈ 572.5, of which about 343.5 should be drawn.
        const float perimeter = radius == 0.0f ? 600.0f : 600.0f - 8.0f * radius + 2.0f * 3.14159265f * radius;
        // Six of every ten units, to within the pieces' two-unit grain.
        EXPECT_NEAR(drawn / perimeter, 0.6f, 0.03f) << radius;
    }
}

// The arguments after the theme are the segment, the stage under way and the pulse. Segments
// before the stage are filled, the stage itself pulses and later ones are faint white. At pulse
// 0.5 its opacity is 0.3 + 0.6 · 0.5 = 0.6, and at 1 it reaches the 0.9 of a finished segment.
TEST(ImportPaintersTest, StageSegmentsFillUpToTheStageUnderWay) {
    const Theme bright = default_theme();
    AppSettings dark_settings = default_app_settings();
    dark_settings.accent_color = "#202020";
    const Theme dark = build_theme(dark_settings);
    // The second half of the loop means nothing unless this accent counts as dark, because that is
    // what switches the segments to white.
    ASSERT_TRUE(is_dark_rgb(dark.accent_rgb));
    const float pulse = 0.5f;
    for (const Theme* t : {&bright, &dark}) {
        const Color32 g = t == &dark ? opaque(kWhite) : t->accent;
        // "downloading": two done, the third pulsing, two to come.
        EXPECT_EQ(stage_segment_color(*t, 0, 2, pulse), kit::faded(g, 0.9f));
        EXPECT_EQ(stage_segment_color(*t, 1, 2, pulse), kit::faded(g, 0.9f));
        EXPECT_EQ(stage_segment_color(*t, 2, 2, pulse), kit::faded(g, 0.3f + 0.6f * pulse));
        EXPECT_EQ(stage_segment_color(*t, 3, 2, pulse), color_with_alpha(kWhite, 0.09f));
        // "pending": every segment faint.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(stage_segment_color(*t, k, -1, pulse), color_with_alpha(kWhite, 0.09f));
    }
    // The pulse rises for half of its 1.1 s period and falls back.
    EXPECT_FLOAT_EQ(stage_pulse(0.0), 0.0f);
    EXPECT_FLOAT_EQ(stage_pulse(0.55), 1.0f);
    // 0.275 and 0.825 lie equally far from the peak at 0.55, so the rise and the fall must mirror
    // each other.
    EXPECT_NEAR(stage_pulse(0.275), stage_pulse(0.825), 1e-5f);
}

// The layout limits how round the zone may get: the same corner setting of 200 gives 44 when
// floating and 16 in classic. A setting of 0 stays square, so the layout adds no rounding of its
// own.
TEST(ImportPaintersTest, TheDropZoneRadiusFollowsTheLayout) {
    struct Case {
        float corner_radius;
        std::string layout;
        float radius;
    };
    for (const Case& c : std::vector<Case>{{200, "floating", 44.0f}, {200, "classic", 16.0f}, {0, "floating", 0.0f}}) {
        AppSettings s = default_app_settings();
        s.corner_radius = c.corner_radius;
        s.layout_style = c.layout;
        EXPECT_FLOAT_EQ(drop_zone_radius(build_theme(s)), c.radius) << c.corner_radius << " " << c.layout;
    }
}

}  // namespace
}  // namespace nb
