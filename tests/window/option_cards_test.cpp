// The option cards without a window: where they go, how a picked card pops,
// and what the previews are made of.
#include <gtest/gtest.h>

#include <cmath>

#include "app/look/theme.h"
#include "app/model/settings.h"
#include "app/pages/settings/option_card_grid.h"
#include "app/pages/settings/preview_painters.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

// The expected numbers spell out the grid's spacing: 12 px of margin on every side and 8 px
// between cards. Three cards in 600 px get (600 − 24 − 16) / 3 ≈ 186.67 px each, and the third
// ends at 100 + 600 − 12 = 688. A card is 29 px taller than its preview, so 44 gives 73 and 48
// gives 77.
TEST(OptionGridLayoutTest, CardsShareTheWidthWithMarginsAndGaps) {
    const OptionGridLayout three = option_grid_layout(100.0f, 50.0f, 600.0f, 3, 3, 44.0f);
    ASSERT_EQ(three.cells.size(), 3u);
    EXPECT_NEAR(three.cells[0].width(), (600.0f - 24.0f - 16.0f) / 3.0f, 1e-4);
    EXPECT_FLOAT_EQ(three.cells[0].min_x, 112.0f);
    EXPECT_FLOAT_EQ(three.cells[0].min_y, 62.0f);
    EXPECT_FLOAT_EQ(three.cells[0].height(), 73.0f);
    EXPECT_NEAR(three.cells[2].max_x, 100.0f + 600.0f - 12.0f, 1e-3);
    EXPECT_FLOAT_EQ(three.height, 73.0f + 24.0f);

    // Eight palettes in four columns: two rows.
    const OptionGridLayout palettes = option_grid_layout(0.0f, 0.0f, 700.0f, 4, 8, 44.0f);
    // Two rows, one gap and both margins: 146 + 8 + 24 = 178. Cells are stored row by row, so
    // index 4 opens the second row and shares its left edge with cell 0.
    EXPECT_FLOAT_EQ(palettes.height, 2.0f * 73.0f + 8.0f + 24.0f);
    EXPECT_FLOAT_EQ(palettes.cells[4].min_y, 12.0f + 73.0f + 8.0f);
    EXPECT_FLOAT_EQ(palettes.cells[4].min_x, palettes.cells[0].min_x);
    // Five waveform styles in three columns: the last row is not full.
    EXPECT_FLOAT_EQ(option_grid_layout(0.0f, 0.0f, 500.0f, 3, 5, 48.0f).height, 2.0f * 77.0f + 8.0f + 24.0f);
}

TEST(OptionGridLayoutTest, APickedCardWobblesAndSettles) {
    EXPECT_FLOAT_EQ(option_card_pop_scale(0.0, 1.0f), 1.0f);
    EXPECT_NEAR(option_card_pop_scale(0.52 * 0.1, 1.0f), 1.0f + 0.05f * 0.9f * std::sin(1.4f), 1e-5);
    EXPECT_LT(option_card_pop_scale(0.52 * 0.3, 1.0f), 1.0f);  // past the first swing it dips under 1
    EXPECT_FLOAT_EQ(option_card_pop_scale(0.52, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(option_card_pop_scale(10.0, 1.0f), 1.0f);
    // "slow" takes longer; motion off never pops.
    EXPECT_NE(option_card_pop_scale(0.6, 1.5f), 1.0f);
    EXPECT_FLOAT_EQ(option_card_pop_scale(0.01, 0.0f), 1.0f);
}

TEST(PreviewPaintersTest, TheWaveformPreviewHasNinetyPeaksInItsColourMode) {
    const auto peaks = waveform_preview_peaks();
    EXPECT_FLOAT_EQ(peaks[0], 0.0f);
    for (float p : peaks) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
    const float b = 45.0f / 90.0f;
    EXPECT_FLOAT_EQ(peaks[45], 0.4f * std::fabs(std::sin(5.0f * b)) + 0.6f * std::fabs(std::sin(18.0f * b)));

    const Theme theme = build_theme(default_app_settings());
    const WaveformColors autos = waveform_preview_colors(theme, "auto");
    EXPECT_EQ(autos.played, theme.accent);
    EXPECT_EQ(autos.played_end, std::optional<Color32>(theme.partner));
    EXPECT_EQ(autos.unplayed, (Color32{120, 120, 120, 120}));
    EXPECT_FALSE(autos.unplayed_end);
    EXPECT_TRUE(waveform_preview_colors(theme, "rainbow").unplayed_end);
    // The modes differ in how strong the unplayed part is: 204 is 80 % of 255, and 179 is 70 %
    // rounded up from 178.5.
    EXPECT_EQ(waveform_preview_colors(theme, "category").unplayed.a, 204);
    EXPECT_EQ(waveform_preview_colors(theme, "accent").unplayed.a, 179);

    // A dark accent plays in white, without a gradient, and "accent" falls back to white.
    AppSettings dark = default_app_settings();
    dark.accent_color = "#202020";
    const Theme dark_theme = build_theme(dark);
    const WaveformColors d = waveform_preview_colors(dark_theme, "accent");
    EXPECT_EQ(d.played, opaque(kWhite));
    EXPECT_FALSE(d.played_end);
    EXPECT_EQ(d.unplayed, (Color32{120, 120, 120, 120}));
}

// The input folds into a back-and-forth of period 2: up from 0 to 1, down again to 2, and mirrored
// for negative values. Easing applies after the fold, so 1.75 gives the same as 0.25.
TEST(PreviewPaintersTest, ScenesSwingBackAndForth) {
    struct Case {
        float x, swing;
    };
    for (const Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{2.0f, 0.0f}, Case{0.5f, 0.5f}, Case{1.5f, 0.5f},
                         Case{-0.5f, 0.5f}, Case{3.0f, 1.0f}, Case{-1.0f, 1.0f}}) {
        EXPECT_NEAR(scene_swing(c.x), c.swing, 1e-4) << c.x;
    }
    EXPECT_NEAR(scene_swing(0.25f), ease_in_out(0.25f), 1e-6);
    EXPECT_NEAR(scene_swing(1.75f), ease_in_out(0.25f), 1e-4);
}

// Measures one painter call at a time on the shared draw list, so several calls can follow each
// other in a test without clearing it.
class PreviewPictureTest : public test::PainterTest {
protected:
    // Paints `paint` and gives how many vertices it added and whether every
    // draw command it made is clipped to `rect`.
    template <typename Paint>
    std::pair<int, bool> paint(const Rect& rect, Paint&& paint_it) {
        const int vertices = painter->VtxBuffer.Size;
        const int commands = painter->CmdBuffer.Size;
        paint_it();
        bool inside = true;
        // Starts at the command that was already open, because the toolkit appends new triangles
        // to the last command while its clip and texture stay the same. Starting at `commands`
        // would miss a painter that forgot to clip.
        for (int i = std::max(commands - 1, 0); i < painter->CmdBuffer.Size; ++i) {
            const ImDrawCmd& cmd = painter->CmdBuffer[i];
            // Popping a clip rectangle can leave an empty command with the wider clip behind. It
            // draws nothing, so it must not count as outside.
            if (cmd.ElemCount == 0) continue;
            inside = inside && cmd.ClipRect.x >= rect.min_x && cmd.ClipRect.y >= rect.min_y &&
                     cmd.ClipRect.z <= rect.max_x && cmd.ClipRect.w <= rect.max_y;
        }
        return {painter->VtxBuffer.Size - vertices, inside};
    }
};

TEST_F(PreviewPictureTest, ScenePicturesStayInsideTheirPreview) {
    const Theme theme = build_theme(default_app_settings());
    const Rect rect{100.0f, 100.0f, 260.0f, 158.0f};
    int orbit = 0;
    for (const char* scene : {"studio", "aurora", "waves", "spectrum", "horizon", "orbit"}) {
        const auto [added, inside] = paint(rect, [&] { paint_scene_preview(theme, 12.5f, painter, rect, scene); });
        EXPECT_GT(added, 0) << scene;
        EXPECT_TRUE(inside) << scene;
        // The view compares the characters; `==` on the two plain pointers would compare
        // addresses. The count is kept for the fallback check below, which repeats the same 12.5f
        // and rectangle so that the two counts are comparable.
        if (std::string_view(scene) == "orbit") orbit = added;
    }
    // Any other value is the rings of "orbit".
    EXPECT_EQ(paint(rect, [&] { paint_scene_preview(theme, 12.5f, painter, rect, "comet"); }).first, orbit);
}

TEST_F(PreviewPictureTest, PalettesPaintTheirGradientAndNothingForAText) {
    const Rect rect{0.0f, 0.0f, 150.0f, 44.0f};
    EXPECT_GT(paint(rect, [&] { paint_palette_preview(painter, rect, "none"); }).first, 0);
    EXPECT_GT(paint(rect, [&] {
                  paint_palette_preview(painter, rect,
                                        "linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)");
              }).first,
              0);
    // One colour stop is too few for a gradient, so this adds no vertices, just like a value that
    // is no gradient at all.
    EXPECT_EQ(paint(rect, [&] { paint_palette_preview(painter, rect, "linear-gradient(135deg, #0a0a0a 0%)"); }).first, 0);
    EXPECT_EQ(paint(rect, [&] { paint_palette_preview(painter, rect, "Aurora"); }).first, 0);
}

}  // namespace
}  // namespace nb
