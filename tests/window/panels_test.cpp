// The measures of panels, notices and empty states.
#include "app/kit/panels.h"

#include <gtest/gtest.h>

#include "app/look/theme.h"

namespace nb {
namespace {

TEST(PanelsTest, GlassPanelShapes) {
    const Rect r{10, 20, 310, 220};
    // Roundness scales a radius of 16: 0.25 gives 4, while 5 gives 60 and not 80, so there is a
    // cap. The highlight's inset follows the unrounded radius but is at least 8: at 1.03 the
    // radius rounds to 16 and the inset keeps 16.48.
    const struct {
        float roundness, radius, inset;
    } cases[] = {{1, 16, 16}, {0.25f, 4, 8}, {0, 0, 8}, {5, 60, 60}, {1.03f, 16, 16.48f}};
    for (const auto& c : cases) {
        const GlassPanelShapes s = glass_panel_shapes(c.roundness, r);
        EXPECT_EQ(s.shadow.radius, c.radius) << c.roundness;
        EXPECT_EQ(s.box.radius, c.radius) << c.roundness;
        EXPECT_FLOAT_EQ(s.highlight.x0, 10 + c.inset) << c.roundness;
        EXPECT_FLOAT_EQ(s.highlight.x1, 310 - c.inset) << c.roundness;
    }
    const GlassPanelShapes s = glass_panel_shapes(1, r);
    EXPECT_EQ(s.shadow.offset_y, 6.0f);
    EXPECT_EQ(s.shadow.blur, 22.0f);
    EXPECT_EQ(s.shadow.spread, 0.0f);
    EXPECT_EQ(s.shadow.color, (Color32{0, 0, 0, 0x38}));
    EXPECT_EQ(s.box.fill, color_with_alpha(Rgb{255, 255, 255}, 0.04f));
    EXPECT_EQ(s.box.border, color_with_alpha(Rgb{255, 255, 255}, 0.075f));
    EXPECT_EQ(s.box.border_width, 1.0f);
    EXPECT_EQ(s.highlight.y0, 21.0f);
    EXPECT_EQ(s.highlight.color, color_with_alpha(Rgb{255, 255, 255}, 0.065f));
}

TEST(PanelsTest, NoticeHeightFollowsItsText) {
    // The height is the text plus 18, with a floor of 36: 18.75 gives 36.75, and no text gives 36
    // rather than 18.
    EXPECT_FLOAT_EQ(notice_banner_height(18.75f), 36.75f);
    EXPECT_FLOAT_EQ(notice_banner_height(56.25f), 74.25f);
    EXPECT_FLOAT_EQ(notice_banner_height(0), 36.0f);
}

TEST(PanelsTest, EmptyStateIsCentredWithRoomForItsButton) {
    const Rect area{0, 0, 300, 600};
    const EmptyStatePlacement plain = place_empty_state(area, 20, 40, std::nullopt, false);
    EXPECT_FLOAT_EQ(plain.wrap_width, 202.0f);
    // Content 20 + 40 + 74 + 10 = 144 high, centred on y 300.
    EXPECT_FLOAT_EQ(plain.tile.min_y, 300 - 72);
    EXPECT_FLOAT_EQ(plain.tile.height(), 60.0f);
    EXPECT_FLOAT_EQ(plain.tile.min_x, 120.0f);
    EXPECT_FLOAT_EQ(plain.title_top, plain.tile.max_y + 14);
    EXPECT_FLOAT_EQ(plain.message_top, plain.title_top + 30);

    const EmptyStatePlacement button = place_empty_state(area, 20, 40, std::nullopt, true);
    // A button adds 45.5 to the block, and half of that moves the tile up, from 228 to 205.25.
    EXPECT_FLOAT_EQ(button.tile.min_y, 300 - (144 + 45.5f) / 2);
    EXPECT_FLOAT_EQ(button.button_top, button.message_top + 40 + 10 + 3.5f);

    const EmptyStatePlacement hint = place_empty_state(area, 20, 40, 15.0f, true);
    // The hint adds its own 15 and a gap of 10, so the tile now starts at 192.75 and the button
    // moves down to 375.25.
    EXPECT_FLOAT_EQ(hint.tile.min_y, 300 - (144 + 25 + 45.5f) / 2);
    EXPECT_FLOAT_EQ(hint.hint_top, hint.message_top + 50);
    EXPECT_FLOAT_EQ(hint.button_top, hint.hint_top + 15 + 10 + 3.5f) << "below the hint when there is one";

    // The wrap width has a ceiling: the area of 300 above leaves 98 less, 202, but 1000 gives 344
    // and not 902.
    EXPECT_FLOAT_EQ(place_empty_state(Rect{0, 0, 1000, 100}, 0, 0, std::nullopt, false).wrap_width, 344.0f);
}

}  // namespace
}  // namespace nb
