// The settings rows without a window: how high they are, and that every
// slider row of the cards stores clamped, stepped values with its label.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/kit/toggles.h"
#include "app/model/settings.h"
#include "app/pages/settings/cards/appearance_cards.h"
#include "app/pages/settings/cards/shape_cards.h"
#include "app/pages/settings/cards/tools_cards.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {
namespace {

// A choice row has a floor of 54: with no subtitle its parts would add up to less. With one line
// of 16.675 the sum 18 + 2 + 16.675 + 22 = 58.675 takes over. A slider row gains 24.675 for the
// same line, 8 more than the text itself.
TEST(SettingsRowsTest, RowsGrowWithTheirSubtitle) {
    EXPECT_FLOAT_EQ(settings_choice_row_height(0.0f), 54.0f);
    EXPECT_FLOAT_EQ(settings_choice_row_height(16.675f), 58.675f);
    EXPECT_FLOAT_EQ(settings_choice_row_height(2.0f * 16.675f), 18.0f + 2.0f + 33.35f + 22.0f);
    EXPECT_FLOAT_EQ(settings_slider_row_height(0.0f), 64.0f);
    EXPECT_FLOAT_EQ(settings_slider_row_height(16.675f), 88.675f);
}

// Every slider row: the pointer anywhere along (or past) the track stores a
// value inside the row's range on its step, and the label shows it.
TEST(SettingsRowsTest, SliderRowsStoreClampedSteppedValues) {
    struct Row {
        const char* name;
        SliderRange range;
        NumberSetter setter;
        // Reads back the field the setter should have written, so a setter paired with the wrong
        // field shows up in the label checks below.
        float AppSettings::*field;
        const char* min_text;
        const char* max_text;
    };
    const std::vector<Row> rows = {
        {"round", kRoundnessRange, set_corner_radius, &AppSettings::corner_radius, "0%", "200%"},
        {"glass", kGlassRange, set_panel_opacity, &AppSettings::panel_opacity, "35% opaque", "100% opaque"},
        {"glow", kAccentGlowRange, set_accent_glow, &AppSettings::accent_glow, "0%", "100%"},
        {"sw", kSidebarWidthRange, set_sidebar_width, &AppSettings::sidebar_width, "110px", "340px"},
        {"fb", kBrightnessRange, set_font_brightness, &AppSettings::font_brightness, "20%", "200%"},
        {"ub", kBrightnessRange, set_ui_brightness, &AppSettings::ui_brightness, "20%", "200%"},
        {"resolve-track", kTrackRange, set_resolve_track, &AppSettings::resolve_track, "A1", "A8"},
        {"resolve-align-track", kTrackRange, set_resolve_align_track, &AppSettings::resolve_align_track, "A1", "A8"},
    };
    constexpr float kLeft = 40.0f, kWidth = 500.0f;
    for (const Row& row : rows) {
        // All rows share the same expectations, so a failure needs the row's name to be traced.
        SCOPED_TRACE(row.name);
        const SliderRange& r = row.range;
        // Runs from -20 to about 600 over a track spanning 40 to 540, so both overshoots are
        // covered.
        for (float x = kLeft - 60.0f; x <= kLeft + kWidth + 60.0f; x += 7.3f) {
            // Fresh settings for each position keep an earlier stored value from hiding a setter
            // that did nothing.
            AppSettings s;
            row.setter(s, slider_value_at(x, kLeft, kWidth, r.min, r.max, r.step));
            const float stored = s.*row.field;
            EXPECT_GE(stored, r.min) << x;
            EXPECT_LE(stored, r.max) << x;
            // Steps count from the range's minimum, not from zero: with a minimum of 20 and a step
            // of 5, 35 gives 3. The tolerance below absorbs float rounding.
            const float steps = (stored - r.min) / r.step;
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << x << " stored " << stored;
        }
        AppSettings low, high;
        row.setter(low, slider_value_at(kLeft - 100.0f, kLeft, kWidth, r.min, r.max, r.step));
        row.setter(high, slider_value_at(kLeft + kWidth + 100.0f, kLeft, kWidth, r.min, r.max, r.step));
        EXPECT_EQ(r.format(low.*row.field), row.min_text);
        EXPECT_EQ(r.format(high.*row.field), row.max_text);
    }
}

// The size is asserted first because indexing entry 7 of a shorter list would be undefined.
// Gradient strings are compared character for character, spacing included.
TEST(SettingsCardsTest, ThePaletteCardsOfferNoneAndSevenGradients) {
    const auto& options = palette_options();
    ASSERT_EQ(options.size(), 8u);
    EXPECT_EQ(options[0].value, "none");
    EXPECT_EQ(options[7].label, "Neon");
    EXPECT_EQ(options[7].value, "linear-gradient(135deg, #0a0a0a 0%, #0a1a2d 25%, #1a0a2d 50%, #2d0a1a 75%, #0a0a0a 100%)");
}

}  // namespace
}  // namespace nb
