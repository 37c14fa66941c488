/*
 * Edits the tag list of the open detail draft: removable chips that wrap within the field's width,
 * followed by a text field with an "Add" button. The two drawing helpers only report what was
 * asked for, and show_tag_editor then changes the draft through remove_tag and add_new_tag.
 * app.detail must be set.
 */
#include <imgui.h>

#include <optional>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/inputs.h"
#include "app/kit/navigation.h"
#include "app/model/detail.h"
#include "app/panels/detail_panel/detail_parts.h"

namespace nb {

namespace {

constexpr float kChipGap = 6.0f;
constexpr float kChipLabelMax = 200.0f;

// Chips flowing left to right, wrapping at `width`; the index whose cross was
// clicked (the last one when several were).
std::optional<std::size_t> show_tag_chips(Ui& ui, const std::vector<std::string>& tags, float width) {
    std::optional<std::size_t> removed;
    const float left = ImGui::GetCursorScreenPos().x;
    float x = left;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // x follows the right end of the current row. With a width of 200 and chips of 90, 80 and
        // 60, the second ends at 176, and the third would end at 242, so it starts a new row. The
        // first chip is never wrapped, even if it is too wide.
        const float w = chip_width(ui, std::nullopt, tags[i], true, kChipLabelMax);
        if (i > 0) {
            if (x + kChipGap + w <= left + width) {
                ImGui::SameLine(0.0f, kChipGap);
                x += kChipGap;
            } else {
                ImGui::Dummy(ImVec2(0.0f, kChipGap));
                x = left;
            }
        }
        // The id comes from the position and not from the text, so equal tags still get separate
        // widgets.
        if (chip(ui, gui::widget_id(scoped_id("tag"), static_cast<std::int64_t>(i)), std::nullopt, tags[i], true,
                 kChipLabelMax)) {
            removed = i;
        }
        x += w;
    }
    return removed;
}

// The field and its "Add" button; whether an add was asked for.
bool show_add_tag_row(Ui& ui, DetailState& d, float width) {
    ButtonSpec add;
    add.icon = Icon::Plus;
    add.label = "Add";
    add.kind = ButtonKind::Secondary;
    add.enabled = can_add_tag(d);
    const float add_w = pill_button_width(ui, add);
    const WidgetId field_id = scoped_id("detail-new-tag");
    const EditResponse field = text_field(ui, field_id, d.new_tag, "Add a tag\u2026", width - add_w - 8.0f, 32.0f, 12.5f);
    log_detail_rect("new-tag", field.rect);
    const float h = pill_button_height(add);
    const float cy = center_y(field.rect);
    const Rect add_rect = rect_from(field.rect.max_x + 8.0f, cy - h / 2.0f, field.rect.max_x + 8.0f + add_w, cy + h / 2.0f);
    log_detail_rect("add-tag", add_rect);
    const Response button =
        paint_pill_button(ui, add, add_rect, interact(ui, scoped_id("detail-add-tag"), add_rect, Sense::Click));
    if (field.submitted) {
        // Enter keeps the cursor in the field for the next tag.
        request_text_focus(ui, field_id);
        return true;
    }
    return button.clicked_or_activated();
}

}  // namespace

void show_tag_editor(App& app, Ui& ui, float width) {
    DetailState& d = *app.detail;
    if (!d.edit_tags.empty()) {
        const auto removed = show_tag_chips(ui, d.edit_tags, width);
        // Removing waits until the chips are drawn, because the loop walks this same vector.
        if (removed) remove_tag(d, *removed);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
    }
    if (show_add_tag_row(ui, d, width)) add_new_tag(d);
}

}  // namespace nb
