#pragma once
// How the program's own widgets measure, cut, wrap and place text. The row
// breaking is ours (over the toolkit's glyph advances), so a cut or a wrap is
// the same wherever it is drawn and can be tested without a window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_parts.h"
#include "app/model/look.h"
#include "platform/gui/font_store.h"

struct ImDrawList;
struct ImFont;

namespace nb {
namespace gui {
struct GuiContext;
}

// A font as text asks for it: a family and a size in points.
struct TextFont {
    gui::FontFamily family = gui::FontFamily::Proportional;
    float size = 14.0f;
};
constexpr TextFont proportional(float size) { return {gui::FontFamily::Proportional, size}; }
constexpr TextFont medium(float size) { return {gui::FontFamily::Medium, size}; }
constexpr TextFont semibold(float size) { return {gui::FontFamily::Semibold, size}; }
constexpr TextFont bold(float size) { return {gui::FontFamily::Bold, size}; }

// The advance in points of one character.
using GlyphAdvance = std::function<float(char32_t)>;

// One row of laid-out text: bytes [begin, end) of the text, then "…" when
// the row was cut.
struct TextRow {
    std::size_t begin = 0;
    std::size_t end = 0;
    float width = 0.0f;  // the ellipsis included
    bool ellipsis = false;
};

// The longest prefix that fits in `max_width` on one row, cut anywhere (also
// inside a word) and ended by "…" when the whole text does not fit; line
// breaks count as spaces. The ellipsis is kept even when nothing else fits.
TextRow cut_text_row(std::string_view text, float max_width, const GlyphAdvance& advance);

// Rows of at most `max_width` broken at spaces; a word wider than a row is
// broken inside; "\n" starts a new row. Spaces at a break are dropped. An
// empty text is one empty row.
std::vector<TextRow> wrap_text_rows(std::string_view text, float max_width, const GlyphAdvance& advance);

// Text laid out for painting: its rows, each `row_height` tall, and its size.
struct TextLayout {
    std::string text;
    std::vector<TextRow> rows;
    ImFont* font = nullptr;  // null before the fonts are built: nothing paints
    float font_size = 0.0f;
    float row_height = 0.0f;
    Color32 color;
    float width = 0.0f;
    float height = 0.0f;
};

// The text as it is shown: composed (names are kept decomposed), in the
// toolkit's characters (a character past U+FFFF as its stand-in), its
// characters asked of the font store ahead of showing them. For text about
// to be shown in `font`, the store places the glyphs that font lacks before
// this returns.
std::string shown_text(gui::FontStore& fonts, std::string_view text, std::optional<TextFont> font = std::nullopt);

// The advances of the font the store has for `font` (all zero without one).
GlyphAdvance glyph_advance(gui::FontStore& fonts, TextFont font);

// The width in points of the text on one row, unwrapped.
float text_width(gui::FontStore& fonts, std::string_view text, TextFont font);

// Wrapped at spaces to `max_width` (at least 1); every row `line_height`
// tall when given, else the font's own row height. Not painted.
TextLayout layout_wrapped_text(gui::FontStore& fonts, std::string_view text, TextFont font, Color32 color,
                               float max_width, std::optional<float> line_height = std::nullopt);

enum class RowAlign { Left, Centre };

// Paints the layout with its top-left corner at (x, y), each row centred in
// its height (and, with RowAlign::Centre, in the layout's width), at whole pixels.
void paint_text_layout(gui::GuiContext& ctx, ImDrawList* painter, const TextLayout& layout, float x, float y,
                       RowAlign align = RowAlign::Left);

// One row of text with its left edge at x and its vertical centre at y, cut
// with "…" to `max_width` (at least 1). Gives the rectangle the row takes,
// also for an empty text (which paints nothing).
Rect paint_text_line(gui::GuiContext& ctx, ImDrawList* painter, float x, float y, std::string_view text,
                     TextFont font, Color32 color, float max_width);

// The row that paint_text_line shows of the text: cut to `max_width`, with
// "…" at its end when cut.
std::string cut_text_line(gui::FontStore& fonts, std::string_view text, TextFont font, float max_width);

// The caption above an input field: takes the full available width × 21 of
// the current layout and paints the text at its top-left corner in "medium"
// 11.5 pt, muted. Gives the painted text's rectangle.
Rect field_label(gui::GuiContext& ctx, const Theme& theme, std::string_view text);

}  // namespace nb
