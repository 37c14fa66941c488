// The gallery's text: rows cut with an ellipsis at several widths, wrapped
// text at fixed line heights, field labels, and the formatters' texts.
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/model/format.h"
#include "gallery.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

// Every width in draw_lines gets this same text, so the rows differ only in where they are cut.
constexpr const char* kLongName = "Thunder rumble, distant, rolling over the hills at night (long take)";

// The half pixel puts a 1-px line on the centre of its column, so for a whole x it fills that
// column instead of blurring over two.
void guide(ImDrawList* painter, float x, float y0, float y1, Color32 c) {
    painter->AddLine(ImVec2(x + 0.5f, y0), ImVec2(x + 0.5f, y1), c.word(), 1.0f);
}

void draw_lines(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "One-row text");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    // 10000 stands for a row with room to spare and 0 for one with no room at all; the widths
    // between make the cut fall at different letters.
    const float widths[] = {10000, 300, 180, 60, 0};
    float y = body.min_y + 12;
    for (float w : widths) {
        const float x = body.min_x + 4;
        const Rect row = paint_text_line(g.ctx, painter, x, y, kLongName, proportional(13), theme.text, w);
        // The guide marks the right limit given to the text. The 10000 row gets none, as it would
        // lie far outside the section, and for width 0 it stands 1 px right of the start.
        if (w < 1000) guide(painter, x + std::max(w, 1.0f), y - 12, y + 12, theme.text4);
        const std::string name = "line-" + std::to_string(int(w));
        gallery_probe(g, name + "-start", x, y);
        // This is the right edge the text painter returned, not the limit asked for, so it can lie
        // left of the guide.
        gallery_probe(g, name + "-end", row.max_x, y);
        y += 30;
    }
    // A line break stays on its row; families and sizes.
    paint_text_line(g.ctx, painter, body.min_x + 4, y, "Two lines\nkept on one row", proportional(13), theme.text2, 400);
    y += 30;
    const TextFont fonts[] = {proportional(11.5f), medium(12.5f), semibold(13.5f), bold(16), bold(28)};
    for (const TextFont& f : fonts) {
        char label[64];
        // The longest label, Semibold at 13.5, takes 37 bytes in UTF-8 plus the terminator, so 64
        // hold it.
        std::snprintf(label, sizeof label, "%s %.1f pt \u2014 Caf\u00e9 \u2026 \u00b7 \u2713",
                      f.family == gui::FontFamily::Proportional ? "Regular"
                      : f.family == gui::FontFamily::Medium     ? "Medium"
                      : f.family == gui::FontFamily::Semibold   ? "Semibold"
                                                                : "Bold",
                      f.size);
        // The next row starts 10 px below the returned bottom, so a larger font pushes the
        // following rows down by itself.
        const Rect r = paint_text_line(g.ctx, painter, body.min_x + 4, y + f.size * 0.5f, label, f, theme.text, body.width() - 8);
        y = r.max_y + 10;
    }
}

void draw_wrapped(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Wrapped text");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    const std::string text =
        "Drop audio files anywhere in the window, or import them from your computer or from a link. "
        "A word too long for its row, such as Supercalifragilisticexpialidocious-soundscape, breaks inside.";
    const float widths[] = {body.width() - 8, 220, 130};
    // Paired with widths by index. 0 means no fixed line height and becomes nullopt in the loop.
    const float heights[] = {19.375f, 18.75f, 0};
    float y = body.min_y;
    for (int i = 0; i < 3; ++i) {
        const std::optional<float> lh = heights[i] > 0 ? std::optional<float>(heights[i]) : std::nullopt;
        // The layout comes before any drawing because the frame, the probe and the next block's y
        // all need its height.
        const TextLayout layout = layout_wrapped_text(g.ctx.fonts, text, proportional(12.5f), theme.text2, widths[i], lh);
        const float x = body.min_x + 4;
        painter->AddRect(ImVec2(x - 2, y - 2), ImVec2(x + widths[i] + 2, y + layout.height + 2), theme.text4.word());
        paint_text_layout(g.ctx, painter, layout, x, y);
        // The probe lies 2 px beyond the frame's right line, level with the middle of the block.
        gallery_probe(g, "wrapped-" + std::to_string(i) + "-right", x + widths[i] + 4, y + layout.height * 0.5f);
        y += layout.height + 24;
    }
    // field_label takes no position and goes by ImGui's cursor, while the text above was placed by
    // coordinates; the cursor must be brought below it first.
    ImGui::SetCursorScreenPos(ImVec2(body.min_x + 4, y));
    field_label(g.ctx, theme, "Field label");
    paint_text_line(g.ctx, painter, ImGui::GetCursorScreenPos().x + 4, ImGui::GetCursorScreenPos().y + 8,
                    "(the row below a 21-px label)", proportional(12), theme.text4, 400);
}

void draw_formatters(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Formatters");
    ImDrawList* painter = gallery_painter();
    const Theme& theme = g.app.theme;
    // %g keeps at most six significant digits and drops trailing zeros: 59.9 stays 59.9, while
    // 5000000 shows as 5e+06.
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    std::vector<std::pair<std::string, std::string>> rows;
    // 59.9 lies just under a minute, and 3725 is 1 h 2 min 5 s. Zero and a negative length are the
    // edge cases.
    for (double s : {0.0, 59.9, 75.5, 3725.0, -3.0}) rows.emplace_back("duration " + number(s), format_duration(s));
    for (double b : {1023.0, 1536.0, 5000000.0}) rows.emplace_back("size " + number(b), format_file_size(b));
    for (const char* d : {"2024-03-05 12:00:00", "2024-13-40", "2024/03/05"}) rows.emplace_back(std::string("date ") + d, format_date(d));
    float y = body.min_y + 10;
    for (const auto& [input, output] : rows) {
        // The input may take 55 % of the width and the output starts at 60 %, so a long input is
        // cut before it reaches the second column.
        paint_text_line(g.ctx, painter, body.min_x + 4, y, input, proportional(12), theme.text3, body.width() * 0.55f);
        paint_text_line(g.ctx, painter, body.min_x + body.width() * 0.6f, y, output, medium(12.5f), theme.text, body.width() * 0.4f);
        y += 24;
    }
}

}  // namespace

void gallery_text_sections(std::vector<GallerySection>& out) {
    out.push_back({"text", "One-row text", draw_lines});
    out.push_back({"text", "Wrapped text", draw_wrapped});
    out.push_back({"text", "Formatters", draw_formatters});
}

}  // namespace nb
