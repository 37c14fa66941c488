/*
 * Turns strings into measured rows of text and paints them. A string first goes through
 * `shown_text`, and the rows are byte ranges into that converted string, so a layout keeps the
 * string and its rows together. Cutting and wrapping need only a function that gives a character's
 * advance; `glyph_advance` makes one from a font of the store. The painting functions build a
 * layout and hand it to `paint_text_layout`, which alone moves rows to whole pixels, so measured
 * sizes stay unrounded.
 */
#include "app/kit/text.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/js.h"
#include "core/safety.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/stand_ins.h"

namespace nb {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr float kFieldLabelHeight = 21.0f;
constexpr TextFont kFieldLabelFont = medium(11.5f);

// A line break measures as a space, matching `one_row`, which makes the same swap in the string
// that is painted.
float advance_of(const GlyphAdvance& advance, char32_t c) { return advance(c == U'\n' ? U' ' : c); }

// Rounds to the nearest physical pixel: at 1.5 pixels per point, 10.4 becomes 15.6, then 16, then
// about 10.67 points. A scale of zero or less leaves the value as it is instead of dividing by it.
float snap(float v, float ppp) { return ppp > 0.0f ? std::round(v * ppp) / ppp : v; }

bool is_ascii(std::string_view text) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the comparison
    // without the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text with every line break made a space, for a row that must stay one row.
std::string one_row(std::string out) {
    // Both characters are one byte, so the string keeps its length and its offsets.
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

void paint_row(ImDrawList* painter, const TextLayout& layout, const TextRow& row, float x, float y) {
    const char* base = layout.text.data();
    const ImU32 col = layout.color.word();
    if (row.end > row.begin)
        painter->AddText(layout.font, layout.font_size, ImVec2(x, y), col, base + row.begin, base + row.end);
    if (row.ellipsis) {
        // The ellipsis is not part of the layout's text, so it is drawn on its own. `row.width`
        // includes it: with a row 50 wide and an ellipsis of 12, it starts 38 points in, where the
        // text ends.
        const float ellipsis_w =
            layout.font->CalcTextSizeA(layout.font_size, FLT_MAX, 0.0f, kEllipsis.data(), kEllipsis.data() + kEllipsis.size()).x;
        const float ellipsis_x = x + row.width - ellipsis_w;
        painter->AddText(layout.font, layout.font_size, ImVec2(ellipsis_x, y), col, kEllipsis.data(),
                         kEllipsis.data() + kEllipsis.size());
    }
}

}  // namespace

// Measures the whole text first and looks for a cut only when that is too wide. With every advance
// 10 and `max_width` 35, "abcde" is 50 wide; "ab" and the ellipsis take 30, a third letter would
// make 40, so the row ends at byte 2 with width 30.
TextRow cut_text_row(std::string_view text, float max_width, const GlyphAdvance& advance) {
    TextRow row;
    float total = 0.0f;
    // `utf8_next` moves `pos` past the character it reads, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) total += advance_of(advance, utf8_next(text, pos));
    if (total <= max_width) {
        row.end = text.size();
        row.width = total;
        return row;
    }
    float ellipsis = 0.0f;
    for (std::size_t pos = 0; pos < kEllipsis.size();) ellipsis += advance(utf8_next(kEllipsis, pos));
    float width = 0.0f;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const float w = advance_of(advance, utf8_next(text, pos));
        if (width + w + ellipsis > max_width) break;
        width += w;
        // Set only after a whole character, so a cut never splits a UTF-8 sequence.
        end = pos;
    }
    row.end = end;
    // When not even the first character fits, this is the ellipsis alone, which may be wider than
    // `max_width`.
    row.width = width + ellipsis;
    row.ellipsis = true;
    return row;
}

// Fills each row greedily and goes back to the last space when a word overflows. With every
// advance 10 and `max_width` 50, "aa bb cc" reaches 50 after "bb"; the first "c" would overflow,
// so the rows are bytes [0, 5) and [6, 8).
std::vector<TextRow> wrap_text_rows(std::string_view text, float max_width, const GlyphAdvance& advance) {
    std::vector<TextRow> rows;
    std::size_t line_start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', line_start);
        const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t pos = line_start;
        // The body runs before the test, so an empty line still gives a row: "a\n" makes two rows,
        // the second empty.
        do {
            TextRow row{pos, pos, 0.0f, false};
            std::size_t break_end = std::string_view::npos;  // the row's words before its last space
            float break_width = 0.0f;
            float width = 0.0f;
            std::size_t p = pos;
            while (p < line_end) {
                std::size_t next = p;
                const char32_t c = utf8_next(text, next);
                const float w = advance(c);
                if (c == U' ') {
                    // Spaces never overflow a row; after a word they are a place to break.
                    if (row.end > row.begin) break_end = row.end, break_width = row.width;
                } else if (width + w > max_width && row.end > row.begin) {
                    // Reached only when the row already holds a character, so even a glyph wider
                    // than `max_width` gets a row and the loop moves on. With no space to go back
                    // to, the word is broken here and `p` stays on the character that did not fit.
                    if (break_end != std::string_view::npos) {
                        row.end = break_end;
                        row.width = break_width;
                        p = break_end;
                    }
                    break;
                }
                width += w;
                p = next;
                // Spaces widen `width` but not the row, so they count only once another character
                // follows them.
                if (c != U' ') row.end = p, row.width = width;
            }
            // Spaces at the break belong to no row.
            while (p < line_end && text[p] == ' ') ++p;
            rows.push_back(row);
            pos = p;
        } while (pos < line_end);
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return rows;
}

std::string shown_text(gui::FontStore& fonts, std::string_view text, std::optional<TextFont> font) {
    // Composition leaves ASCII unchanged, so it is returned as it is, without asking the store for
    // glyphs.
    if (is_ascii(text)) return std::string(text);
    // The toolkit reads a character past U+FFFF as U+FFFD: it draws its
    // stand-in, which the font store gives that character's glyph.
    std::string shown = gui::stand_ins().to_toolkit(nfc(text)).text;
    if (font) fonts.want_text(shown, font->family, font->size);
    else fonts.want_text(shown);
    return shown;
}

// Scales the advances of the font the store gives to the size asked for: a font built at 24 and
// asked for at 12 halves each one. The returned function holds the bare font pointer, so it must
// not outlive that font.
GlyphAdvance glyph_advance(gui::FontStore& fonts, TextFont font) {
    ImFont* f = fonts.font(font.family, font.size);
    if (!f || f->FontSize <= 0.0f) return [](char32_t) { return 0.0f; };
    const float scale = font.size / f->FontSize;
    return [f, scale](char32_t c) {
        if (c == U'\r') return 0.0f;  // the toolkit skips it too
        // The size test keeps the lookup inside the table; characters beyond it take the fallback
        // advance.
        const float a = c < char32_t(f->IndexAdvanceX.Size) ? f->IndexAdvanceX[int(c)] : f->FallbackAdvanceX;
        return a * scale;
    };
}

float text_width(gui::FontStore& fonts, std::string_view text, TextFont font) {
    const GlyphAdvance advance = glyph_advance(fonts, font);
    // Stays empty for ASCII, which is measured in place. Otherwise `text` is pointed at this
    // string, which must therefore live until the loop ends.
    const std::string composed = is_ascii(text) ? std::string() : shown_text(fonts, text, font);
    if (!composed.empty()) text = composed;
    float width = 0.0f;
    for (std::size_t pos = 0; pos < text.size();) width += advance(utf8_next(text, pos));
    return width;
}

TextLayout layout_wrapped_text(gui::FontStore& fonts, std::string_view text, TextFont font, Color32 color,
                               float max_width, std::optional<float> line_height) {
    TextLayout layout;
    // Must come before the wrapping: conversion can change byte lengths, so rows made from the
    // original string would point at the wrong bytes.
    layout.text = shown_text(fonts, text, font);
    layout.font = fonts.font(font.family, font.size);
    layout.font_size = font.size;
    layout.row_height = line_height.value_or(font.size);
    layout.color = color;
    layout.rows = wrap_text_rows(layout.text, std::max(max_width, 1.0f), glyph_advance(fonts, font));
    // The layout is as wide as its widest row, not `max_width`; centring works within this width.
    for (const TextRow& row : layout.rows) layout.width = std::max(layout.width, row.width);
    layout.height = layout.row_height * float(layout.rows.size());
    return layout;
}

void paint_text_layout(gui::GuiContext& ctx, ImDrawList* painter, const TextLayout& layout, float x, float y,
                       RowAlign align) {
    if (!painter || !layout.font || layout.color.a == 0) return;
    const float ppp = ctx.pixels_per_point();
    // Half of the spare height goes above the text: a row 20 high with a 14-point font starts it 3
    // points down.
    const float inset = (layout.row_height - layout.font_size) * 0.5f;
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
        // Computed from the row's index, so rounding to pixels does not add up from row to row.
        const float row_y = y + layout.row_height * float(i) + inset;
        const float row_x = align == RowAlign::Centre ? x + (layout.width - layout.rows[i].width) * 0.5f : x;
        paint_row(painter, layout, layout.rows[i], snap(row_x, ppp), snap(row_y, ppp));
    }
}

Rect paint_text_line(gui::GuiContext& ctx, ImDrawList* painter, float x, float y, std::string_view text,
                     TextFont font, Color32 color, float max_width) {
    TextLayout layout;
    layout.text = one_row(shown_text(ctx.fonts, text, font));
    layout.font = ctx.fonts.font(font.family, font.size);
    layout.font_size = font.size;
    layout.row_height = font.size;
    layout.color = color;
    layout.rows.push_back(cut_text_row(layout.text, std::max(max_width, 1.0f), glyph_advance(ctx.fonts, font)));
    layout.width = layout.rows[0].width;
    layout.height = layout.row_height;
    const float top = y - layout.height * 0.5f;
    if (!layout.text.empty()) paint_text_layout(ctx, painter, layout, x, top);
    return Rect{x, top, x + layout.width, top + layout.height};
}

std::string cut_text_line(gui::FontStore& fonts, std::string_view text, TextFont font, float max_width) {
    const std::string row_text = one_row(shown_text(fonts, text));
    const TextRow row = cut_text_row(row_text, std::max(max_width, 1.0f), glyph_advance(fonts, font));
    return gui::stand_ins().from_toolkit(row_text.substr(row.begin, row.end - row.begin)) +
           (row.ellipsis ? std::string(kEllipsis) : std::string());
}

Rect field_label(gui::GuiContext& ctx, const Theme& theme, std::string_view text) {
    // Read before `Dummy`, which moves the cursor on to the next item.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::Dummy(ImVec2(width, kFieldLabelHeight));
    // With no line breaks left and no width limit, the wrap gives exactly one row, so a long
    // caption can run past the available width, and so can the rectangle returned.
    TextLayout layout = layout_wrapped_text(ctx.fonts, one_row(std::string(text)), kFieldLabelFont, theme.text3,
                                            std::numeric_limits<float>::infinity());
    paint_text_layout(ctx, ImGui::GetWindowDrawList(), layout, at.x, at.y);
    return Rect{at.x, at.y, at.x + layout.width, at.y + layout.height};
}

}  // namespace nb
