// Cutting, wrapping and placing text, over a fixed-width metric and over the
// toolkit's fonts without a window.
#include "app/kit/text.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/look/fonts.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

// Every character one point wide, the ellipsis too.
float unit_advance(char32_t) { return 1.0f; }

// Rebuilds what a reader would see: begin and end are byte offsets into the text the row was cut
// from, so the same text must be passed here. The ellipsis is not in that range and is added from
// the row's flag.
std::string row_text(std::string_view text, const TextRow& row) {
    return std::string(text.substr(row.begin, row.end - row.begin)) + (row.ellipsis ? "\u2026" : "");
}

// With every character one point wide, the expected widths are plain counts, and the ellipsis
// counts towards the limit. "hello world" in 6 keeps five letters plus the ellipsis. "hello" in
// 4.5 keeps only three, because four and the ellipsis would take 5.
TEST(TextRowsTest, OneRowIsCutAnywhereWithAnEllipsis) {
    const struct {
        const char* text;
        float max_width;
        const char* shown;
        float width;
    } cases[] = {
        {"hello", 10, "hello", 5},
        {"hello", 5, "hello", 5},
        {"hello world", 6, "hello\u2026", 6},
        {"hello", 4.5f, "hel\u2026", 4},
        {"abc", 1, "\u2026", 1},
        {"abc", 0.5f, "\u2026", 1},  // the ellipsis stays even when nothing fits
        {"a\nb", 10, "a\nb", 3},      // the line break is a space on this row
        {"", 5, "", 0},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026", 2},  // cut between characters, never inside one
    };
    for (const auto& c : cases) {
        const TextRow row = cut_text_row(c.text, c.max_width, unit_advance);
        EXPECT_EQ(row_text(c.text, row), c.shown) << c.text << " in " << c.max_width;
        EXPECT_FLOAT_EQ(row.width, c.width) << c.text << " in " << c.max_width;
    }
}

// Spaces at a break belong to neither row, so "one  two" gives two clean rows, while leading
// spaces of the text stay. In "hi verylongword" at 5 the long word starts a row of its own and is
// then split every five characters.
TEST(TextRowsTest, WrappingBreaksAtSpacesAndInsideLongWords) {
    const struct {
        const char* text;
        float max_width;
        std::vector<std::string> rows;
    } cases[] = {
        {"the quick brown fox", 10, {"the quick", "brown fox"}},
        {"the quick brown fox", 100, {"the quick brown fox"}},
        {"aaaaaaaaaaaa", 5, {"aaaaa", "aaaaa", "aa"}},
        {"hi verylongword", 5, {"hi", "veryl", "ongwo", "rd"}},
        {"one  two", 5, {"one", "two"}},
        {"a b\nc", 100, {"a b", "c"}},
        {"a\n\nb", 100, {"a", "", "b"}},
        {"", 10, {""}},
        {"  indented", 100, {"  indented"}},
        {"x", 0.1f, {"x"}},  // a row always takes at least one character
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const TextRow& row : wrap_text_rows(c.text, c.max_width, unit_advance)) {
            got.push_back(row_text(c.text, row));
            EXPECT_FALSE(row.ellipsis);
            // Bytes can stand for width here only because these texts are plain ASCII. A case with
            // accented letters would need a character count instead.
            EXPECT_FLOAT_EQ(row.width, float(row.end - row.begin)) << c.text;
        }
        EXPECT_EQ(got, c.rows) << c.text << " in " << c.max_width;
    }
}

// The font atlas and the draw list's shared data belong to an ImGui context, so each test creates
// one, but no frame is ever started.
class TextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ctx.fonts.set_definitions(build_font_definitions("sf-pro", load_system_font, gui::default_font_definitions()));
        // The sizes measured in the tests below, reserved before the atlas is built from them.
        for (float size : {12.5f, 13.0f}) ctx.fonts.reserve(gui::FontFamily::Proportional, size);
        // A fatal failure here skips the test body, but TearDown still runs, with a null painter.
        ASSERT_TRUE(ctx.fonts.rebuild(*ImGui::GetIO().Fonts, 1.0f));
        painter = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        // A draw list made outside a window has no draw command yet. The reset adds the first one,
        // which the pushes below update.
        painter->_ResetForNewFrame();
        // Wide enough for text centred on y 0, whose upper half lies at negative coordinates.
        painter->PushClipRect(ImVec2(-4096, -4096), ImVec2(4096, 4096));
        // ImGui expects the font's atlas texture to be the current one when text is added.
        painter->PushTextureID(ImGui::GetIO().Fonts->TexID);
    }
    void TearDown() override {
        // The draw list points into the context's shared data, so it has to go first.
        painter.reset();
        ImGui::DestroyContext();
    }
    gui::GuiContext ctx;
    std::unique_ptr<ImDrawList> painter;
};

TEST_F(TextLayoutTest, ALineIsCutToItsWidthAndCentredOnItsY) {
    const TextFont font = proportional(13.0f);
    const Color32 white{255, 255, 255, 255};
    const std::string text = "A rather long sound name that does not fit";
    const float full = text_width(ctx.fonts, text, font);
    // The cut below only happens if the whole line is wider than the 100 points allowed.
    ASSERT_GT(full, 100.0f);

    const Rect cut = paint_text_line(ctx, painter.get(), 10, 50, text, font, white, 100);
    EXPECT_LE(cut.width(), 100.0f);
    // A lower bound, so that a line cut much earlier than necessary fails too.
    EXPECT_GT(cut.width(), 80.0f);
    EXPECT_FLOAT_EQ(cut.min_x, 10.0f);
    EXPECT_FLOAT_EQ((cut.min_y + cut.max_y) / 2, 50.0f);
    EXPECT_GT(painter->VtxBuffer.Size, 0);

    const Rect whole = paint_text_line(ctx, painter.get(), 0, 0, text, font, white, 1000);
    EXPECT_FLOAT_EQ(whole.width(), full);

    // A width of 0 or less behaves like 1: only the ellipsis is left.
    const Rect zero = paint_text_line(ctx, painter.get(), 0, 0, text, font, white, 0);
    const Rect one = paint_text_line(ctx, painter.get(), 0, 0, text, font, white, 1);
    EXPECT_FLOAT_EQ(zero.width(), one.width());
    EXPECT_FLOAT_EQ(zero.width(), text_width(ctx.fonts, "\u2026", font));

    // An empty text paints nothing and still takes a row.
    const int before = painter->VtxBuffer.Size;
    const Rect empty = paint_text_line(ctx, painter.get(), 5, 40, "", font, white, 100);
    EXPECT_EQ(painter->VtxBuffer.Size, before);
    EXPECT_FLOAT_EQ(empty.width(), 0.0f);
    EXPECT_FLOAT_EQ(empty.height(), 13.0f);
    // The y passed in is the middle of the row: 40 less half of the 13 point height gives 33.5.
    EXPECT_FLOAT_EQ(empty.min_y, 40.0f - 6.5f);

    // A line break stays on the row.
    EXPECT_FLOAT_EQ(paint_text_line(ctx, painter.get(), 0, 0, "a\nb", font, white, 1000).height(), 13.0f);
}

TEST_F(TextLayoutTest, WrappedRowsTakeTheLineHeightGiven) {
    const TextFont font = proportional(12.5f);
    const std::string text = "Imported 3 of 4 files, one duplicate skipped and one that needs a category.";
    // The colour is left blank because only sizes are checked. At 10000 points nothing wraps, so
    // the height is that of a single row.
    const TextLayout one_row = layout_wrapped_text(ctx.fonts, text, font, Color32{}, 10000, 18.75f);
    ASSERT_EQ(one_row.rows.size(), 1u);
    EXPECT_FLOAT_EQ(one_row.height, 18.75f);
    const TextLayout wrapped = layout_wrapped_text(ctx.fonts, text, font, Color32{}, 150, 19.375f);
    ASSERT_GE(wrapped.rows.size(), 3u);
    // The total is the row count times the given line height, so three rows would make 58.125.
    EXPECT_FLOAT_EQ(wrapped.height, 19.375f * float(wrapped.rows.size()));
    EXPECT_LE(wrapped.width, 150.0f);
    // Without a line height argument the rows fall back to the font size.
    const TextLayout natural = layout_wrapped_text(ctx.fonts, text, font, Color32{}, 150);
    EXPECT_FLOAT_EQ(natural.row_height, 12.5f);
}

}  // namespace
}  // namespace nb
