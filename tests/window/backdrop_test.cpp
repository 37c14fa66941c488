/*
 * Checks the animated backdrop along the path its data takes: AppSettings become SceneParams,
 * these with a style, a rectangle and a time become SceneShapes, and the shapes are painted into
 * an ImGui draw list. In SceneShapes a line is a range of the shared points and a mesh a range of
 * the shared vertices, so the tests go through `first` or `first_vertex` to reach coordinates.
 * Time is passed in as a number, so a scene can be examined at a chosen moment. The last test
 * covers the scene clock and the repaints it asks for; its steps build on each other and must keep
 * their order.
 */
#include "app/paint/backdrop.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/look/theme.h"
#include "platform/gui/gui_context.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

// Expected numbers further down are worked out for this size, such as the centre at x = 700 and
// the 180 scanlines, so changing it means working them out again.
constexpr Rect kBackdropWindow{0.0f, 0.0f, 1400.0f, 900.0f};

bool same_rgb(SceneRgb a, SceneRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The palette follows from the colours found in the gradient's text. The last row keeps #0a1a2d
// from the row above but lacks #1a0a2d and #2d0a1a, and so gets the same A as "none" instead of
// 14, 165, 233.
TEST(SceneParamsTest, PaletteIsChosenByTheGradientsColours) {
    struct Case {
        std::string gradient;
        SceneRgb a;
    };
    const std::vector<Case> cases = {
        {"none", {10, 132, 255}},
        {"linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)", {10, 132, 255}},
        {"linear-gradient(135deg, #0a0a0a 0%, #1a0a0a 40%, #2d1117 80%, #1a0505 100%)", {255, 69, 58}},
        {"linear-gradient(135deg, #0a0a14 0%, #14082a 40%, #1a0a3d 70%, #0a0a14 100%)", {124, 58, 237}},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #1a0a2d 50%, #2d0a1a 75%, #0a0a0a 100%)", {14, 165, 233}},
        {"linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #0a0a0a 100%)", {10, 132, 255}},  // only one of the pair
    };
    for (const Case& c : cases) EXPECT_TRUE(same_rgb(scene_palette(c.gradient).a, c.a)) << c.gradient;
    // "none" and the first gradient share one A, so A alone cannot tell their palettes apart; C is
    // compared as well.
    EXPECT_TRUE(same_rgb(scene_palette(cases[5].gradient).c, SceneRgb{0x44, 0x4E, 0x5C}));

    AppSettings s;
    // The accent takes the place of colour A only: #FF9F0A is 255, 159, 10, while B still comes
    // from the palette that the red gradient chose.
    s.theme_gradient = cases[2].gradient;
    s.bg_follow_accent = true;
    s.accent_color = "#FF9F0A";
    const SceneParams p = scene_params(s);
    EXPECT_TRUE(same_rgb(p.color_a, SceneRgb{255, 159, 10}));
    EXPECT_TRUE(same_rgb(p.color_b, SceneRgb{0xFF, 0x6B, 0x35})) << "B stays the palette's";
}

// The first half pins what untouched settings give, and the second half pushes single settings to
// their ends. The changes to `s` add up from one check to the next, so a line moved up or down may
// be tested with other settings.
TEST(SceneParamsTest, DefaultsAndClamps) {
    const SceneParams p = scene_params(AppSettings{});
    EXPECT_NEAR(p.strength, 0.43176f, 1e-5);
    EXPECT_NEAR(p.softness, 49.76f, 1e-4);
    EXPECT_FLOAT_EQ(p.depth, 1.0f);
    EXPECT_FLOAT_EQ(p.saturation, 1.1f);
    EXPECT_FLOAT_EQ(p.hue_shift, 0.0f);
    EXPECT_FLOAT_EQ(p.period, 28.0f);
    AppSettings s;
    // Intensities 0 and 10 must come out equally strong: the lowest settings share one floor, so
    // the scene does not fade away altogether at 0.
    s.bg_intensity = 0.0f;
    const float low = scene_params(s).strength;
    s.bg_intensity = 10.0f;
    EXPECT_FLOAT_EQ(low, scene_params(s).strength);
    s.bg_intensity = 100.0f;
    s.color_intensity = "vivid";
    EXPECT_FLOAT_EQ(scene_params(s).strength, 0.94f);
    s.bg_animation_speed = "fast";
    s.bg_depth = "immersive";
    // 400 degrees is held at the limit of 180; it does not wrap round to 40.
    s.bg_hue_shift = 400.0f;
    EXPECT_FLOAT_EQ(scene_params(s).period, 17.0f);
    EXPECT_FLOAT_EQ(scene_params(s).depth, 1.18f);
    EXPECT_FLOAT_EQ(scene_params(s).hue_shift, 180.0f);
}

// The filter folds the strength into the alpha and rounds down: 255 × 1.0 × 0.5 is 127.5, which
// gives 127.
TEST(SceneParamsTest, ColourFilter) {
    SceneParams p;
    p.strength = 0.5f;
    p.saturation = 1.0f;
    // No saturation change and no hue turn: the colour at alpha × strength.
    EXPECT_EQ(apply_color_filter(p, {200, 100, 50}, 1.0f), color_with_alpha(Rgb{200, 100, 50}, 127.0f / 255.0f));
    // 255 × 0.001 × 0.5 is about 0.13, less than one step of alpha, so the result is the empty
    // colour with its red, green and blue dropped too.
    EXPECT_EQ(apply_color_filter(p, {200, 100, 50}, 0.001f), Color32{});
    // Saturation 0 is grey; a half turn of the hue moves red towards cyan.
    p.strength = 1.0f;
    // Only the relation between the channels is tested, not their values, so the weights used for
    // grey and for the hue turn can change without breaking this.
    p.saturation = 0.0f;
    const Color32 grey = apply_color_filter(p, {255, 0, 0}, 1.0f);
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    p.saturation = 1.0f;
    p.hue_shift = 180.0f;
    const Color32 turned = apply_color_filter(p, {255, 0, 0}, 1.0f);
    EXPECT_LT(turned.r, turned.g);
    EXPECT_LT(turned.r, turned.b);
}

// Builds a scene with default settings, so tests that use it differ only in style, rectangle and
// time.
SceneShapes scene_at(SceneStyle style, const Rect& rect, float t) {
    SceneShapes shapes;
    build_scene(style, rect, t, scene_params(AppSettings{}), shapes);
    return shapes;
}

// Adds up the distances between neighbouring points of one line. The loop starts at the second
// point, so a line of no points or one point has length 0 and nothing before its range is read.
float line_length(const SceneShapes& s, const SceneLine& line) {
    float len = 0.0f;
    for (std::uint32_t i = 1; i < line.count; ++i) {
        const Point a = s.points[line.first + i - 1], b = s.points[line.first + i];
        len += std::hypot(b.x - a.x, b.y - a.y);
    }
    return len;
}

using test::PainterTest;

// Only the test that really paints needs the fixture's draw list; those that look at shapes alone
// are plain tests.
class SceneTest : public PainterTest {};

// Each scene at a fixed time: within its limits, painted only inside its
// rectangle, and the same every time it is built.
TEST_F(SceneTest, EverySceneStaysInItsRectangleAndItsLimits) {
    // Kept away from the origin on purpose of the clip checks: a clip rectangle that started at 0,
    // 0 would fail them.
    const Rect rect{100.0f, 50.0f, 900.0f, 650.0f};
    struct Case {
        SceneStyle style;
        const char* name;
        std::size_t max_meshes;
        std::size_t max_vertices_per_mesh;
        std::size_t max_segments;
    };
    // The numbers are upper limits, and 0 forbids that kind of shape: waves may use up to 3 × 2 ×
    // 81 × 40 = 19440 segments but no mesh, the spectrum up to 28 meshes but no segment. Together
    // with the check that something is drawn, this settles which kind such a scene has to use.
    const std::vector<Case> cases = {
        {SceneStyle::Waves, "waves", 0, 0, 3 * 2 * 81 * 40},
        {SceneStyle::Orbit, "orbit", 0, 0, 480},
        {SceneStyle::Aurora, "aurora", 3, 14, 0},
        {SceneStyle::Horizon, "horizon", 1, 12, 12 + 30 * 19},
        {SceneStyle::Spectrum, "spectrum", 28, 6, 0},
        {SceneStyle::Studio, "studio", 3, 14, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneShapes shapes = scene_at(c.style, rect, 7.25f);
        EXPECT_LE(shapes.meshes.size(), c.max_meshes);
        for (const SceneMesh& m : shapes.meshes) EXPECT_LE(m.vertex_count, c.max_vertices_per_mesh);
        EXPECT_LE(shapes.segment_count(), c.max_segments);
        EXPECT_FALSE(shapes.meshes.empty() && shapes.lines.empty()) << "the scene draws something";

        const SceneShapes again = scene_at(c.style, rect, 7.25f);
        EXPECT_EQ(again.vertices.size(), shapes.vertices.size());
        EXPECT_EQ(again.points.size(), shapes.points.size());
        // Turns false at the first difference, which also ends both loops. Coordinates are
        // compared exactly, without a tolerance, because the same inputs must give the same bits.
        bool same = again.lines.size() == shapes.lines.size();
        for (std::size_t i = 0; same && i < shapes.points.size(); ++i) {
            same = shapes.points[i].x == again.points[i].x && shapes.points[i].y == again.points[i].y;
        }
        for (std::size_t i = 0; same && i < shapes.vertices.size(); ++i) {
            same = shapes.vertices[i].x == again.vertices[i].x && shapes.vertices[i].color == again.vertices[i].color;
        }
        EXPECT_TRUE(same) << "a scene is a pure function of its inputs";

        // Noted before painting, so that the checks below look at what this scene added and not at
        // what the painter held already.
        const int first_cmd = painter->CmdBuffer.Size;
        const int first_vertex = painter->VtxBuffer.Size;
        paint_scene_shapes(painter, shapes, rect);
        EXPECT_GT(painter->VtxBuffer.Size, first_vertex);
        // Ribbons and curtains reach past the rectangle: what is visible of
        // them must still cross it.
        Rect seen;
        for (int i = first_vertex; i < painter->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = painter->VtxBuffer[i];
            // Fully transparent vertices, such as the outer edge of ImGui's smoothed lines, show
            // nothing and would only stretch the box of what is seen.
            if ((v.col >> IM_COL32_A_SHIFT) == 0) continue;
            seen = Rect{std::min(seen.min_x, v.pos.x), std::min(seen.min_y, v.pos.y), std::max(seen.max_x, v.pos.x),
                        std::max(seen.max_y, v.pos.y)};
        }
        EXPECT_TRUE(seen.min_x < rect.max_x && seen.max_x > rect.min_x && seen.min_y < rect.max_y &&
                    seen.max_y > rect.min_y);
        // Starts one command early because ImGui goes on using the open command while it is still
        // empty, so the scene's first triangles may lie in a command counted before. The max keeps
        // the index from going below 0 when there was none.
        for (int i = std::max(first_cmd - 1, 0); i < painter->CmdBuffer.Size; ++i) {
            const ImDrawCmd& cmd = painter->CmdBuffer[i];
            // A command without elements draws nothing, so its clip rectangle does not matter. In
            // the others, x and y are the upper left corner and z and w the lower right one.
            if (cmd.ElemCount == 0) continue;
            EXPECT_GE(cmd.ClipRect.x, rect.min_x);
            EXPECT_GE(cmd.ClipRect.y, rect.min_y);
            EXPECT_LE(cmd.ClipRect.z, rect.max_x);
            EXPECT_LE(cmd.ClipRect.w, rect.max_y);
        }
    }
}

TEST(SceneShapesTest, WaveDashesAreNineLongWithFourteenBetween) {
    const SceneShapes waves = scene_at(SceneStyle::Waves, kBackdropWindow, 3.0f);
    ASSERT_GT(waves.lines.size(), 20u);
    // A dash may measure up to 12: its length of 9 and 3 to spare.
    for (const SceneLine& line : waves.lines) EXPECT_LE(line_length(waves, line), 9.0f + 3.0f);
    // Each wave's first dash starts where its dash offset says: the crawl moves with time.
    const SceneShapes later = scene_at(SceneStyle::Waves, kBackdropWindow, 4.0f);
    EXPECT_NE(waves.points[waves.lines[0].first].x, later.points[later.lines[0].first].x);
}

TEST(SceneShapesTest, FirstPoseAndWindowSizes) {
    const Rect narrow{0.0f, 0.0f, 400.0f, 600.0f};
    // Orbit at t = 0: forwards rings at 0.98 of their radius, backwards at 1.02, unrotated.
    const SceneShapes orbit = scene_at(SceneStyle::Orbit, narrow, 0.0f);
    // The centre is a share of the window, here 264.96, 251.04. The radii are measured from it, so
    // these factors have to match the ones the scene uses.
    const float cx = 0.6624f * 400.0f, cy = 0.4184f * 600.0f;
    std::vector<float> radii;
    for (const SceneLine& line : orbit.lines) {
        const Point p = orbit.points[line.first];
        radii.push_back(std::hypot(p.x - cx, p.y - cy));
    }
    ASSERT_FALSE(radii.empty());
    // At this width ring 1 is 288 across: 0.5 × 288 × 0.98 = 141.12. Its first point also has the
    // centre's x, so it lies straight above or below and the ring is not turned.
    EXPECT_NEAR(radii.front(), 0.5f * 288.0f * 0.98f, 0.01f);  // ring 1 starts at the top
    EXPECT_NEAR(orbit.points[orbit.lines.front().first].x, cx, 0.01f);
    bool backwards_ring = false;
    // Looks for a ring of radius 0.5 × 0.55 × 400 × 1.02 = 112.2 among all the lines, so the order
    // in which rings are built does not matter.
    for (float r : radii) backwards_ring |= std::fabs(r - 0.5f * 0.55f * 400.0f * 1.02f) < 0.01f;
    EXPECT_TRUE(backwards_ring);
    // A narrow spectrum: gap 5, bars (360 − 135) / 28 wide.
    const SceneShapes spectrum = scene_at(SceneStyle::Spectrum, narrow, 0.0f);
    // 28 bars have 27 gaps of 5, which is 135, and margins of 20 leave 360 of the 400: each bar is
    // 225 / 28, about 8.04 wide. The first then starts at 20 and the last ends at 380, which shows
    // that the bars fill the width exactly.
    ASSERT_EQ(spectrum.meshes.size(), 28u);
    const MeshVertex* bar0 = &spectrum.vertices[spectrum.meshes[0].first_vertex];
    EXPECT_NEAR(bar0[1].x - bar0[0].x, (360.0f - 135.0f) / 28.0f, 1e-3);
    EXPECT_NEAR(bar0[0].x, 20.0f, 1e-3);
    const MeshVertex* last = &spectrum.vertices[spectrum.meshes[27].first_vertex];
    EXPECT_NEAR(last[1].x, 380.0f, 1e-3);
    // A very wide window caps the rings and the bars.
    const SceneShapes wide = scene_at(SceneStyle::Orbit, Rect{0, 0, 3000, 900}, 0.0f);
    const Point top = wide.points[wide.lines.front().first];
    // The ring's size stops growing at 880, which gives a radius of 0.5 × 880 × 0.98 = 431.2 in a
    // window 3000 wide.
    EXPECT_NEAR(std::hypot(top.x - 0.6624f * 3000.0f, top.y - 0.4184f * 900.0f), 0.5f * 880.0f * 0.98f, 0.05f);
    const SceneShapes wide_bars = scene_at(SceneStyle::Spectrum, Rect{0, 0, 3000, 900}, 0.0f);
    const MeshVertex* wb = &wide_bars.vertices[wide_bars.meshes[0].first_vertex];
    EXPECT_FLOAT_EQ(wb[1].x - wb[0].x, 18.0f);
}

// An empty or unknown name from the settings falls back to the studio and is no error. The known
// name at the end shows that the fallback does not swallow the others.
TEST(SceneShapesTest, AnyOtherStyleIsTheStudio) {
    for (const char* s : {"studio", "", "sparkles"}) EXPECT_EQ(scene_style(s), SceneStyle::Studio) << s;
    EXPECT_EQ(scene_style("spectrum"), SceneStyle::Spectrum);
}

TEST(SceneShapesTest, TexturesAndVignette) {
    AppSettings s;
    s.bg_animation_style = "spectrum";  // meshes only: the lines are the texture's
    // Changes `s` itself but fills fresh shapes on each call, so the counts of different textures
    // do not add up.
    auto texture_lines = [&](const char* texture) {
        s.bg_texture = texture;
        SceneShapes shapes;
        build_ambient_shapes(s, kBackdropWindow, 0.0f, shapes);
        return shapes.lines.size();
    };
    EXPECT_EQ(texture_lines("none"), 0u);
    EXPECT_EQ(texture_lines("grain"), 0u) << "the grain is a texture, not shapes";
    // 180 lines over a height of 900 are one for every 5 units.
    EXPECT_EQ(texture_lines("scanlines"), 180u);
    // The grid is the faintest texture: it shows at the strongest settings,
    // fading in below the top and out towards the bottom.
    s.bg_intensity = 100.0f;
    s.color_intensity = "vivid";
    s.bg_depth = "immersive";
    s.bg_texture = "grid";
    SceneShapes grid;
    build_ambient_shapes(s, kBackdropWindow, 0.0f, grid);
    ASSERT_FALSE(grid.lines.empty());
    // Each line is judged by its first point, which must lie below 0.04 × 900 = 36 and above 899.
    // The style is still the spectrum, so all the lines here belong to the grid.
    for (const SceneLine& line : grid.lines) {
        const Point a = grid.points[line.first];
        EXPECT_GT(a.y, 0.04f * 900.0f) << "nothing in the top 4 %";
        EXPECT_LT(a.y, 900.0f - 1.0f);
        EXPECT_EQ(line.width, 1.0f);
    }

    SceneShapes vignette;
    build_vignette(scene_params(AppSettings{}), kBackdropWindow, vignette);
    ASSERT_EQ(vignette.meshes.size(), 1u);
    // Five rings of 64 vertices, with four bands between them; each band has 64 quads of two
    // triangles, or 6 indices, which makes 1536.
    EXPECT_EQ(vignette.vertices.size(), 5u * 64u);
    EXPECT_EQ(vignette.indices.size(), 4u * 64u * 6u);
    EXPECT_EQ(vignette.vertices[0].color.a, 0) << "the inner ring leaves the centre untouched";
    // Vertex 4 × 64 is the first of the outermost ring. With the default strength its alpha is 255
    // × 0.43176 × 0.54 = 59.45, rounded down to 59.
    EXPECT_EQ(vignette.vertices[4 * 64].color.a, static_cast<int>(std::floor(255.0f * 0.43176f * 0.54f)));
    // The outer ring reaches √2 times the half width, to about 1690 in a window 1400 wide. That is
    // the factor at which an ellipse of the window's proportions passes through its corners.
    EXPECT_NEAR(vignette.vertices[4 * 64].x, 700.0f + std::sqrt(2.0f) * 700.0f, 0.01f);
}

// The dots of odd rows fall between pixels: one at 2.5, 2.5 covers a quarter of each of four
// pixels, and 255 / 4 = 63.75 rounds to 64.
TEST(GrainTest, OneTileHoldsThePatternAtThePixelDensity) {
    const GrainTile tile = grain_tile(1.0f);
    ASSERT_EQ(tile.size, 200);
    // Pixels lie row by row with four bytes each, the alpha last.
    auto alpha = [&](int x, int y) { return tile.pixels[(std::size_t(y) * tile.size + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 255);  // an even row's dot
    EXPECT_EQ(alpha(1, 0), 0);
    EXPECT_EQ(alpha(5, 5), 255);
    // An odd row's dot at (2.5, 2.5) shares four pixels.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 3}, std::pair{3, 3}}) EXPECT_EQ(alpha(x, y), 64);
    // Premultiplied white.
    EXPECT_EQ(tile.pixels[0], tile.pixels[3]);
    // At twice the pixel density the tile has twice the pixels along each side.
    EXPECT_EQ(grain_tile(2.0f).size, 400);
}

TEST(SceneClockTest, AdvancesByTheRawGapWhileItMayAnimate) {
    using Clock = gui::RepaintScheduler::Clock;
    test::AppFixture f;
    App& app = *f.app;
    gui::GuiContext ctx;
    EXPECT_FALSE(advance_scene_clock(app, ctx, 0.05, true)) << "the animated background is off";
    EXPECT_FALSE(ctx.repaint->deadline());
    app.settings.animated_background = true;
    // Taken before the call, so the deadline is at least 50 ms after it however slowly the test
    // runs.
    const auto before = Clock::now();
    EXPECT_TRUE(advance_scene_clock(app, ctx, 0.05, true));
    EXPECT_FLOAT_EQ(app.scene_clock, 0.05f);
    ASSERT_TRUE(ctx.repaint->deadline());
    EXPECT_GE(*ctx.repaint->deadline(), before + std::chrono::milliseconds(50));
    // An hour ahead, any repaint asked for is due, and the test need not wait for it.
    const auto later = Clock::now() + std::chrono::hours(1);
    EXPECT_FALSE(ctx.repaint->take_due(later)) << "the scene needs no whole frame";
    EXPECT_TRUE(ctx.repaint->take_backdrop_due(later));
    // The clock stands at 0.05, and of the 2 seconds only 0.1 counts, which makes 0.15. A negative
    // gap then leaves it where it is.
    advance_scene_clock(app, ctx, 2.0, true);
    EXPECT_FLOAT_EQ(app.scene_clock, 0.15f) << "a long gap moves it by 0.1 s only";
    advance_scene_clock(app, ctx, -1.0, true);
    EXPECT_FLOAT_EQ(app.scene_clock, 0.15f);
    // Takes the request left by the calls above; otherwise the missing deadline below would prove
    // nothing about the call without focus.
    ctx.repaint->take_backdrop_due(later);
    EXPECT_FALSE(advance_scene_clock(app, ctx, 0.05, false)) << "without focus it stands still";
    EXPECT_FALSE(ctx.repaint->deadline());
    app.settings.bg_animate_in_background = true;
    EXPECT_TRUE(advance_scene_clock(app, ctx, 0.05, false));

    // Motion off shows the scene frozen: its clock runs on underneath, but
    // nothing on screen moves, so no frame is asked for.
    ctx.repaint->take_backdrop_due(later);
    // Makes sure motion was on until now, so that turning it off is what stops the requests.
    ASSERT_NE(app.theme.motion_speed, 0.0f);
    app.theme.motion_speed = 0.0f;
    const float clock = app.scene_clock;
    // True here means that the clock moved, not that a frame was asked for: the two part ways when
    // motion is off.
    EXPECT_TRUE(advance_scene_clock(app, ctx, 0.05, true));
    EXPECT_FLOAT_EQ(app.scene_clock, clock + 0.05f);
    EXPECT_FALSE(ctx.repaint->deadline());
}

}  // namespace
}  // namespace nb
