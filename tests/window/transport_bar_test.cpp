// Where the transport bar puts its parts at each width: the narrow bar keeps
// only the elapsed time, the middle one a short volume slider.
#include <gtest/gtest.h>

#include "app/panels/transport_bar.h"

namespace nb {
namespace {

TEST(TransportLayout, PartsByBarWidth) {
    struct Case {
        float width;
        bool volume;
        float volume_width;
        bool seek;
        float gap;
    };
    const Case cases[] = {
        {600, false, 0, false, 10}, {680, false, 0, false, 10}, {681, true, 46, true, 10},
        {900, true, 46, true, 10},  {901, true, 68, true, 10},  {1024, true, 68, true, 10},
        {1025, true, 68, true, 14}, {1400, true, 68, true, 14},
    };
    for (const Case& c : cases) {
        const Rect bar{100, 800, 100 + c.width, 868};
        const TransportLayout lay = transport_layout(bar);
        EXPECT_EQ(lay.volume_slider.has_value(), c.volume) << c.width;
        EXPECT_EQ(lay.total_left.has_value(), c.volume) << c.width;
        EXPECT_EQ(lay.seek.has_value(), c.seek) << c.width;
        EXPECT_EQ(lay.gap, c.gap) << c.width;
        EXPECT_FLOAT_EQ(lay.cy, 834.0f);
        EXPECT_FLOAT_EQ(lay.close.max_x, bar.max_x - 14) << c.width;
        if (c.volume) EXPECT_FLOAT_EQ(lay.volume_slider->width(), c.volume_width) << c.width;
        if (!c.volume) {
            // The loop button spans R - 77 to R - 47.
            EXPECT_FLOAT_EQ(lay.loop.min_x, bar.max_x - 77) << c.width;
            EXPECT_FLOAT_EQ(lay.loop.max_x, bar.max_x - 47) << c.width;
        }
    }
}

TEST(TransportLayout, WideBarFromLeftToRight) {
    const Rect bar{0, 0, 1400, 68};
    const TransportLayout lay = transport_layout(bar);
    EXPECT_FLOAT_EQ(lay.track.min_x, 7);
    EXPECT_FLOAT_EQ(lay.track.width(), 220);
    EXPECT_FLOAT_EQ(lay.artwork.min_x, 13);
    EXPECT_FLOAT_EQ(lay.previous.min_x, 227 + 7 + 14);
    EXPECT_FLOAT_EQ(lay.play.min_x, lay.previous.min_x + 34);
    EXPECT_FLOAT_EQ(lay.play.width(), 42);
    EXPECT_FLOAT_EQ(lay.next.min_x, lay.play.min_x + 46);
    EXPECT_FLOAT_EQ(lay.elapsed_right, lay.next.max_x + 14 + 34);
    // Volume 68 wide ending at R - 47, its icon 6 left of it, then the loop 18 further.
    EXPECT_FLOAT_EQ(lay.volume_slider->min_x, 1400 - 47 - 68);
    EXPECT_FLOAT_EQ(lay.volume_icon->max_x, 1400 - 47 - 68 - 6);
    EXPECT_FLOAT_EQ(lay.loop.max_x, 1400 - 47 - 68 - 6 - 18);
    EXPECT_FLOAT_EQ(*lay.total_left, lay.loop.min_x - 14 - 34);
    EXPECT_FLOAT_EQ(lay.seek->min_x, lay.next.max_x + 14 + 44);
    EXPECT_FLOAT_EQ(lay.seek->max_x, *lay.total_left - 10);
    EXPECT_FLOAT_EQ(lay.seek->height(), 30);
}

}  // namespace
}  // namespace nb
