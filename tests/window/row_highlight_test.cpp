/*
 * Checks the highlight of the active row by the vertices it leaves in the draw list. Colours and
 * positions are read back from the buffer, so the tests rest on a list that starts empty and on
 * the theme's choice between the accent and white.
 */
#include "app/paint/row_highlight.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/look/theme.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

using RowHighlightTest = test::PainterTest;

Theme theme_with_accent(const char* accent) {
    AppSettings s;
    s.accent_color = accent;
    return build_theme(s);
}

TEST_F(RowHighlightTest, NothingAtZeroOpacity) {
    paint_active_row_highlight(painter, theme_with_accent("#0A84FF"), Rect{10, 10, 200, 44}, 0.0f);
    EXPECT_EQ(painter->VtxBuffer.Size, 0);
}

TEST_F(RowHighlightTest, ADarkAccentGivesWayToWhite) {
    const Rect row{10, 10, 200, 44};
    paint_active_row_highlight(painter, theme_with_accent("#202020"), row, 1.0f);
    ASSERT_GT(painter->VtxBuffer.Size, 0);
    EXPECT_EQ(painter->VtxBuffer[0].col, color_with_alpha(kWhite, 0.085f).word());
    // The bar at the left edge: white at 0.7 over 46 % of the row's height.
    bool bar = false;
    // The row spans y 10 to 44, so its middle is 27 and the bar reaches 0.23 * 34 = 7.82 to each
    // side, about 19.2 to 34.8. One vertex of the right colour in that box is enough.
    for (const ImDrawVert& v : painter->VtxBuffer) {
        bar |= v.col == color_with_alpha(kWhite, 0.7f).word() && v.pos.x >= 11.0f && v.pos.x <= 14.0f &&
               v.pos.y >= 27.0f - 0.23f * 34.0f - 0.01f && v.pos.y <= 27.0f + 0.23f * 34.0f + 0.01f;
    }
    EXPECT_TRUE(bar);
}

TEST_F(RowHighlightTest, ABrightAccentWashesTheRowAndGlowsAtItsBar) {
    const Rect row{10, 10, 200, 44};
    const Theme t = theme_with_accent("#0A84FF");
    paint_active_row_highlight(painter, t, row, 1.0f);
    int accent_vertices = 0;
    for (const ImDrawVert& v : painter->VtxBuffer) {
        const Color32 c = Color32::from_word(v.col);
        // More blue than red marks this accent; white has equal parts and is not counted.
        if (c.a > 0 && c.b > c.r) ++accent_vertices;
        EXPECT_GE(v.pos.x, row.min_x - 15.0f) << "the glow is the only thing past the row";
    }
    EXPECT_GT(accent_vertices, 4);
}

}  // namespace
}  // namespace nb
