// CSS linear gradients: the palette texts, the gradient line at each angle,
// the mesh over a rect and the recoloured shapes.
#include "app/look/gradients.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

// Takes 0xRRGGBB. Each cast keeps the low eight bits of the shifted value, so 0x0b0d10 gives 11,
// 13, 16; the alpha is always 255.
Color32 hex(std::uint32_t rgb) { return Color32{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255}; }

// An expected nullopt means that the whole text is refused. Among the refusals are an angle
// without "deg", a capital in the function's name, a missing closing bracket and a stop without a
// percentage that leaves fewer than two good ones.
TEST(GradientsTest, ParsesThePaletteTexts) {
    using Stops = std::vector<GradientStop>;
    const struct {
        const char* text;
        std::optional<LinearGradient> expected;
    } cases[] = {
        {"linear-gradient(135deg, #0b0d10 0%, #171a20 100%)",
         LinearGradient{135, Stops{{0, hex(0x0b0d10)}, {1, hex(0x171a20)}}}},
        {"  linear-gradient(135deg, #0b0d10 0%, #171a20 100%)\n",
         LinearGradient{135, Stops{{0, hex(0x0b0d10)}, {1, hex(0x171a20)}}}},
        {"linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)",
         LinearGradient{135, Stops{{0, hex(0x0a0a0a)}, {0.3f, hex(0x0d1117)}, {0.6f, hex(0x0a192f)}, {1, hex(0x112240)}}}},
        // A stop with a non-hex digit is skipped; one good stop is not enough.
        {"linear-gradient(90deg, #0b0d10 0%, #17xa20 100%)", std::nullopt},
        {"linear-gradient(90deg, #0b0d10 0%, #17xa20 50%, #ffffff 100%)",
         LinearGradient{90, Stops{{0, hex(0x0b0d10)}, {1, hex(0xffffff)}}}},
        // Stops stay as written: unsorted, unclamped, further words ignored.
        {"linear-gradient( -45.5 deg , #000000 60% extra, #FFFFFF 30%, #102030 150%)",
         LinearGradient{-45.5f, Stops{{0.6f, hex(0)}, {0.3f, hex(0xffffff)}, {1.5f, hex(0x102030)}}}},
        {"linear-gradient(+30deg, 112233 0%, #445566 +100%)",
         LinearGradient{30, Stops{{0, hex(0x112233)}, {1, hex(0x445566)}}}},
        {"linear-gradient(to right, #000000 0%, #ffffff 100%)", std::nullopt},
        {"linear-gradient(#000000 0%, #ffffff 100%)", std::nullopt},
        {"linear-gradient(45, #000000 0%, #ffffff 100%)", std::nullopt},
        {"Linear-gradient(45deg, #000000 0%, #ffffff 100%)", std::nullopt},
        {"linear-gradient(45deg, #000000 0%, #ffffff 100%", std::nullopt},
        {"linear-gradient(45deg, #000000, #ffffff 100%)", std::nullopt},
        {"linear-gradient(45deg, #000000 0, #ffffff 100%)", std::nullopt},
        {"linear-gradient(45deg)", std::nullopt},
        {"radial-gradient(45deg, #000000 0%, #ffffff 100%)", std::nullopt},
        {"", std::nullopt},
    };
    // The stops are compared for equality, not within a tolerance, so 30% must come out as the
    // very float 0.3f.
    for (const auto& c : cases) EXPECT_EQ(parse_linear_gradient(c.text), c.expected) << c.text;
}

// The index is both input and output: each call starts at it and leaves it just after the stop it
// returns. From 0 the first call skips part 0, reads part 1 and leaves 2; the second skips "bad"
// and reads part 3; the third finds the list used up.
TEST(GradientsTest, NextStopSkipsWhatDoesNotParse) {
    const std::vector<std::string_view> parts = {" #zzzzzz 0%", " #000000 10%", "bad", " #ffffff 90%"};
    std::size_t next = 0;
    EXPECT_EQ(next_gradient_stop(parts, &next), (GradientStop{0.1f, hex(0)}));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(next_gradient_stop(parts, &next), (GradientStop{0.9f, hex(0xffffff)}));
    EXPECT_FALSE(next_gradient_stop(parts, &next));
}

// In CSS the line runs through the box's centre and is |w sin a| + |h cos a| long; a point's
// position is 0.5 plus its offset along the line divided by that length. For this 100 by 20 box at
// 135° the length is 84.85, and the corner (100, 20) lies 42.43 along it, which gives 1.
TEST(GradientsTest, PositionFollowsTheCssAngle) {
    const Rect r{0, 0, 100, 20};
    const struct {
        float angle, x, y, t;
    } cases[] = {
        {90, 0, 10, 0},     {90, 100, 10, 1},   {90, 50, 10, 0.5f},  // left to right
        {0, 50, 20, 0},     {0, 50, 0, 1},                           // bottom to top
        {180, 50, 0, 0},    {180, 50, 20, 1},                        // top to bottom
        {270, 100, 10, 0},  {270, 0, 10, 1},
        {135, 0, 0, 0},     {135, 100, 20, 1},  {135, 50, 10, 0.5f},  // corner to corner
        {90, -50, 10, 0},   {90, 150, 10, 1},                         // clamped
    };
    // The last check outside the table has a box of no size with its centre at 0: 0.5 + 0.25 / 1 =
    // 0.75.
    for (const auto& c : cases)
        EXPECT_NEAR(gradient_position(r, c.angle, c.x, c.y), c.t, 1e-5f) << c.angle << " at " << c.x << "," << c.y;
    // A degenerate box still divides by at least 1.
    EXPECT_NEAR(gradient_position(Rect{0, 0, 0, 0}, 90, 0.25f, 0), 0.75f, 1e-5f);
}

TEST(GradientsTest, MeshPairsRunAlongTheLineAndStayFlatBeyondTheStops) {
    const Rect r{0, 0, 200, 100};
    // Out of order on purpose: the mesh must keep the stops as given and not sort them.
    const std::vector<GradientStop> stops = {{0.6f, hex(0xff0000)}, {0.3f, hex(0x0000ff)}};
    const GradientMesh mesh = linear_gradient_mesh(r, 90, stops);
    // Two stops and the two far ends make four pairs of vertices, and the three strips between
    // them take two triangles, or six indices, each.
    ASSERT_EQ(mesh.vertices.size(), 8u);  // pairs at -1, 0.6, 0.3 and 2
    ASSERT_EQ(mesh.indices.size(), 18u);
    // At 90° the line is horizontal and 200 long: position p lies at x = 200 p.
    const float xs[] = {-200, 120, 60, 400};
    // The pairs are expected in the order of the mesh, so x goes back from 120 to 60 between the
    // second and the third.
    for (int pair = 0; pair < 4; ++pair) {
        for (int side = 0; side < 2; ++side) {
            // The two vertices of a pair lie next to each other. The absolute distance from the
            // middle line, y = 50, lets either side come first.
            const MeshVertex& v = mesh.vertices[pair * 2 + side];
            EXPECT_NEAR(v.x, xs[pair], 1e-3f);
            EXPECT_NEAR(std::fabs(v.y - 50.0f), 400.0f, 1e-3f) << "the strip reaches 2 × the longer side across";
        }
    }
    // The fold is kept: red, red, blue, blue.
    EXPECT_EQ(mesh.vertices[0].color, hex(0xff0000));
    // Even indices take one vertex from each pair. The first two pairs share the first stop's
    // colour and the last two the last stop's, which keeps the ground flat beyond the stops.
    EXPECT_EQ(mesh.vertices[2].color, hex(0xff0000));
    EXPECT_EQ(mesh.vertices[4].color, hex(0x0000ff));
    EXPECT_EQ(mesh.vertices[6].color, hex(0x0000ff));
    // At 0° position 0 is at the bottom and 1 at the top.
    const std::vector<GradientStop> two = {{0, hex(0)}, {1, hex(0xffffff)}};
    // Vertices 2 and 4 begin the pairs of the two stops; 0 and 6 belong to the far ends and lie
    // outside the rect.
    const GradientMesh up = linear_gradient_mesh(r, 0, two);
    EXPECT_NEAR(up.vertices[2].y, 100.0f, 1e-3f);
    EXPECT_NEAR(up.vertices[4].y, 0.0f, 1e-3f);
    // A single stop gives an empty mesh, with no vertices for a caller to draw.
    EXPECT_TRUE(linear_gradient_mesh(r, 0, std::span(two).first(1)).vertices.empty());
}

using GradientShapeTest = test::PainterTest;

TEST_F(GradientShapeTest, RecoloursTheTessellatedShapeAndFadesItsFringeToNothing) {
    const Rect r{0, 0, 100, 20};
    // The second colour is fully transparent, so the alpha changes along the shape and the check
    // on premultiplied channels has something to catch.
    const Color32 c0 = hex(0xff0000), c1 = color_with_alpha(Rgb{0, 0, 255}, 0.0f);
    paint_gradient_shape(
        painter, 1.0f, [&](ImDrawList* p) { p->AddRectFilled(ImVec2(0, 0), ImVec2(100, 20), 0xffffffff, 6.0f); },
        r, 90, c0, c1);
    // An anti-aliased fill of four plain corners has 8 vertices, so more than that shows that the
    // rounded corners were tessellated.
    ASSERT_GT(painter->VtxBuffer.Size, 8);
    int fringe = 0;
    for (const ImDrawVert& v : painter->VtxBuffer) {
        const Color32 c = Color32::from_word(v.col);
        // Premultiplied throughout: no channel above the alpha, so nothing darkens the edge.
        EXPECT_LE(std::max({c.r, c.g, c.b}), c.a);
        // The feathered edge's outer vertices were transparent white: now nothing at all.
        if (c == Color32{}) {
            // These vertices have no colour of their own to compare with the gradient, so they are
            // only counted.
            ++fringe;
            continue;
        }
        // At 90° only x decides the position. The expected colour is worked out at each vertex, so
        // it must match exactly at the rounded corners too.
        EXPECT_EQ(c, lerp_color(c0, c1, gradient_position(r, 90, v.pos.x, v.pos.y))) << v.pos.x << "," << v.pos.y;
    }
    EXPECT_GT(fringe, 0) << "the shape is anti-aliased";
}

TEST_F(GradientShapeTest, PaintsTheMeshClippedToTheRect) {
    const std::vector<GradientStop> stops = {{0, hex(0x000000)}, {1, hex(0xffffff)}};
    paint_linear_gradient(painter, Rect{10, 10, 50, 30}, 45, stops);
    // Two stops again give four pairs and three strips, whatever the angle.
    ASSERT_EQ(painter->VtxBuffer.Size, 8);
    ASSERT_EQ(painter->IdxBuffer.Size, 18);
    // Popping a clip rect can leave an empty command at the end of ImGui's list; the one with the
    // mesh is then the last but one.
    const ImDrawCmd& cmd = painter->CmdBuffer.back().ElemCount ? painter->CmdBuffer.back()
                                                                : painter->CmdBuffer[painter->CmdBuffer.Size - 2];
    // ImGui's clip rect holds the minimum in x and y and the maximum in z and w, so w is compared
    // with the bottom edge, 30.
    EXPECT_EQ(cmd.ClipRect.x, 10.0f);
    EXPECT_EQ(cmd.ClipRect.w, 30.0f);
    // The buffer still holds the first gradient, so an unchanged 8 means that this call added
    // nothing.
    paint_linear_gradient(painter, Rect{10, 10, 50, 30}, 45, std::span(stops).first(1));
    EXPECT_EQ(painter->VtxBuffer.Size, 8) << "one stop paints nothing";
}

}  // namespace
}  // namespace nb
