/*
 * Lays out and draws a grid of clickable cards and reports a click in the frame it happens.
 * option_card_grid takes its rectangles from option_grid_layout and reserves their total height,
 * then for each card handles input, paints the body, lets the caller's painter fill the preview
 * and adds border and label. The last click time lives in ImGui's storage under a key made from
 * the salt and the card's index, so two grids in one ID scope need different salts. No setting
 * changes until the caller hands the result to apply_picked_option.
 */
#include "app/pages/settings/option_card_grid.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/kit/text.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/paint/shadows.h"
#include "app/paint/shapes.h"

namespace nb {

namespace {

constexpr float kMargin = 12.0f;
constexpr float kGap = 8.0f;
constexpr float kLabelStrip = 29.0f;  // below the preview
constexpr float kPopTime = 0.52f;
constexpr float kPopAmount = 0.05f;
// In radians over the whole pop, so a card swings a little over twice (14 / 2π ≈ 2.2) before it
// rests.
constexpr float kPopWobble = 14.0f;
constexpr float kSelectedGlow = 0.7f;
constexpr float kGridLabelSize = 11.5f;
constexpr float kCheckSize = 11.0f;


float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// With width 328, 3 columns, 5 options and a 60-px preview, a card is (328 - 24 - 16) / 3 = 96
// wide and 89 high; the 2 rows give a height of 2 × 89 + 8 + 24 = 210.
OptionGridLayout option_grid_layout(float left, float top, float width, int columns, std::size_t count,
                                    float preview_height) {
    OptionGridLayout layout;
    // A column count of zero or less would divide by zero below.
    const int c = std::max(columns, 1);
    const float cw = (width - 2.0f * kMargin - float(c - 1) * kGap) / float(c);
    const float ch = preview_height + kLabelStrip;
    const std::size_t rows = (count + std::size_t(c) - 1) / std::size_t(c);
    // The row count is unsigned, so without the test for zero an empty grid would wrap around at
    // rows - 1.
    layout.height = rows == 0 ? 2.0f * kMargin : float(rows) * ch + float(rows - 1) * kGap + 2.0f * kMargin;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = left + kMargin + float(i % std::size_t(c)) * (cw + kGap);
        const float y = top + kMargin + float(i / std::size_t(c)) * (ch + kGap);
        layout.cells.push_back(rect_from(x, y, x + cw, y + ch));
    }
    return layout;
}

void apply_picked_option(App& app, std::string AppSettings::*key, std::optional<std::string> picked) {
    // Lets callers pass on the grid's result every frame without marking the settings as changed.
    if (!picked) return;
    app.settings.*key = std::move(*picked);
    mark_settings_changed(app);
}

// At motion speed 1, 0.052 s after the click p is 0.1 and the scale about 1.044; at 0.13 s p is
// 0.25 and it dips to about 0.987.
float option_card_pop_scale(double since, float motion_speed) {
    // The tiny floor avoids a division by zero at motion speed 0, and a negative age counts as
    // just clicked.
    const double p = std::max(0.0, since / std::max(double(motion_speed) * kPopTime, 0.0001));
    if (p >= 1.0) return 1.0f;
    return 1.0f + kPopAmount * float(1.0 - p) * std::sin(kPopWobble * float(p));
}

std::optional<std::string> option_card_grid(App& app, Ui& ui, std::string_view salt, int columns,
                                            float preview_height, const std::vector<SettingOption>& options,
                                            std::string_view current, const PreviewPainter& paint_preview) {
    const Theme& theme = ui.theme;
    const float width = available_width();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const OptionGridLayout layout = option_grid_layout(origin.x, origin.y, width, columns, options.size(), preview_height);
    allocate(ui, width, layout.height);

    ImDrawList* painter = ui.painter();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const WidgetId card_ids = gui::widget_id(scoped_id("card"), salt);
    const WidgetId pop_ids = gui::widget_id(scoped_id("card-pop"), salt);
    const float radius = std::round(std::min(std::max(12.0f * theme.roundness, 0.0f), 60.0f));
    std::optional<std::string> picked;

    for (std::size_t i = 0; i < options.size(); ++i) {
        const SettingOption& option = options[i];
        const Rect cell = layout.cells[i];
        const WidgetId id = gui::widget_id(card_ids, std::int64_t(i));
        const Response response = interact(ui, id, cell, Sense::Click);
        const float t = animate(ui, id, "h", response.hovered, kHoverTime);

        // The click time lives in the toolkit's per-window memory for the run.
        const auto pop_key = ImGuiID(gui::widget_id(pop_ids, std::int64_t(i)));
        // -1 means never clicked. The pointer holds only until something else is inserted into
        // this storage, so it must not be kept beyond this card.
        float* clicked_at = memory->GetFloatRef(pop_key, -1.0f);
        float scale = 1.0f;
        if (*clicked_at >= 0.0f) {
            scale = option_card_pop_scale(app.frame_time - double(*clicked_at), theme.motion_speed);
            // After the pop the scale is exactly 1, so this plain comparison also ends the stream
            // of repaints.
            if (scale != 1.0f) ui.gui.request_repaint();
        }
        const bool clicked = response.clicked_or_activated();
        if (clicked && theme.motion_speed > 0.0f) *clicked_at = float(app.frame_time);

        // Only the painting scales and lifts; the click area stays the resting cell, so a wobble
        // can't move a card out from under the pointer.
        Rect card = scale_rect(cell, scale);
        card.min_y -= t;
        card.max_y -= t;
        const bool selected = option.value == current;
        if (selected) paint_accent_glow(painter, theme, card, radius, kSelectedGlow);
        painter->AddRectFilled(ImVec2(card.min_x, card.min_y), ImVec2(card.max_x, card.max_y),
                               color_with_alpha(kWhite, lerp(0.03f, 0.055f, t)).word(), radius);

        const float preview_bottom = card.min_y + preview_height;
        const ImVec2 clip_min = painter->GetClipRectMin(), clip_max = painter->GetClipRectMax();
        // Stays a pixel inside the card to leave the border free, and within the current clip, so
        // a card scrolled out of sight skips its preview painter.
        const Rect preview =
            intersect_rect(intersect_rect(rect_from(card.min_x, card.min_y, card.max_x, preview_bottom), grow_rect(card, -1.0f)),
                      rect_from(clip_min.x, clip_min.y, clip_max.x, clip_max.y));
        if (preview.has_area() && paint_preview) {
            painter->PushClipRect(ImVec2(preview.min_x, preview.min_y), ImVec2(preview.max_x, preview.max_y), true);
            paint_preview(painter, preview, option.value);
            painter->PopClipRect();
        }

        if (selected) {
            painter->AddRect(ImVec2(card.min_x + 0.75f, card.min_y + 0.75f), ImVec2(card.max_x - 0.75f, card.max_y - 0.75f),
                             accent_tint(theme.contrast, theme.accent_rgb, 0.7f).word(), radius, 0, 1.5f);
            paint_icon(ui.gui, painter, rect_from(card.min_x + 9.0f, preview_bottom + 9.0f, card.min_x + 20.0f, preview_bottom + 20.0f),
                       Icon::Check, kCheckSize, theme.text);
        } else {
            painter->AddRect(ImVec2(card.min_x + 0.5f, card.min_y + 0.5f), ImVec2(card.max_x - 0.5f, card.max_y - 0.5f),
                             color_with_alpha(kWhite, lerp(0.07f, 0.14f, t)).word(), radius, 0, 1.0f);
        }
        // The check mark ends 20 px from the card's edge; a selected label therefore starts at 25
        // instead of 9.
        const float label_left = card.min_x + 9.0f + (selected ? 16.0f : 0.0f);
        paint_text_line(ui.gui, painter, label_left, preview_bottom + 14.5f, option.label, medium(kGridLabelSize),
                        selected ? theme.text : theme.text3, card.max_x - 6.0f - label_left);
        if (clicked) picked = option.value;
    }
    return picked;
}

}  // namespace nb
