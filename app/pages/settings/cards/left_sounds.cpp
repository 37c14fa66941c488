/*
 * Shows the sounds an action left unchanged as a button that opens and closes a bordered list in
 * the page. Row heights are measured once and kept in the page state, so a frame can reserve the
 * whole list's height and still lay out text only for the rows in view. The open flag also lives
 * in the page state, while a static record of logged rows is cleared whenever the list is closed
 * or empty.
 */
#include "app/pages/settings/cards/left_sounds.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/text.h"
#include "app/look/theme.h"
#include "app/pages/settings/cards/card_parts.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr float kButtonGap = 8.0f;     // between the notice and the button
constexpr float kListGap = 8.0f;       // between the button and the list
constexpr float kListRadius = 10.0f;
constexpr float kRowPadX = 12.0f;
constexpr float kRowPadY = 8.0f;
constexpr float kReasonGap = 2.0f;
constexpr float kNameSize = 12.5f;
constexpr float kReasonSize = 11.5f;
constexpr float kReasonLineHeight = 16.0f;
constexpr float kFillAlpha = 0.03f;
constexpr float kBorderAlpha = 0.06f;
constexpr float kHairlineAlpha = 0.038f;

std::string show_all_label(std::size_t count) { return "Show all " + std::to_string(count); }

// Measuring and painting both go through this function and reason_layout, so a row's stored height
// fits the text drawn in it.
TextLayout name_layout(Ui& ui, const LeftSound& sound, float width) {
    return layout_wrapped_text(ui.gui.fonts, sound.name, medium(kNameSize), ui.theme.text, width);
}

TextLayout reason_layout(Ui& ui, const LeftSound& sound, float width) {
    return layout_wrapped_text(ui.gui.fonts, sound.reason, proportional(kReasonSize), ui.theme.text3, width,
                               kReasonLineHeight);
}

// The rows' heights for texts wrapped to `width`, laid out again only when
// the width or the list changes: a frame lays out and paints only the rows
// in view, however many sounds were left.
const std::vector<float>& row_heights(Ui& ui, SettingsPageState& page, float width) {
    // The stored heights count as current while there is one for each sound and the width is the
    // same.
    if (page.left_sound_heights.size() == page.left_sounds.size() && page.left_sounds_width == width)
        return page.left_sound_heights;
    page.left_sound_heights.clear();
    for (const LeftSound& sound : page.left_sounds) {
        const float name = name_layout(ui, sound, width).height;
        // A sound without a reason takes neither the text nor the gap before it. A name 15 high
        // with a reason 16 high makes a row of 16 + 15 + 2 + 16 = 49; without the reason it is 31.
        const float reason = sound.reason.empty() ? 0.0f : kReasonGap + reason_layout(ui, sound, width).height;
        page.left_sound_heights.push_back(2.0f * kRowPadY + name + reason);
    }
    page.left_sounds_width = width;
    return page.left_sound_heights;
}

// For the window tests: "settings left sound <i> <name>: <reason>" for each
// row as it comes into view, once until the list closes.
void log_row_shown(Ui& ui, std::vector<bool>& logged, std::size_t i, const LeftSound& sound) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // Grows only as far as the row being shown, as rows further down may never come into view.
    if (logged.size() <= i) logged.resize(i + 1, false);
    if (logged[i]) return;
    logged[i] = true;
    log.frame_line(ui.gui.frame, "settings left sound " + std::to_string(i) + " " + sound.name + ": " + sound.reason);
}

}  // namespace

void show_left_sounds(App& app, Ui& ui, float left, float right) {
    SettingsPageState& page = app.settings_page;
    static std::vector<bool> logged;
    // Also leaves when there is no width to draw in.
    if (page.left_sounds.empty() || right <= left) {
        logged.clear();
        return;
    }
    ImGui::Dummy(ImVec2(0.0f, kButtonGap));
    ButtonSpec toggle;
    toggle.label = page.left_sounds_open ? std::string("Hide list") : show_all_label(page.left_sounds.size());
    toggle.trailing_icon = page.left_sounds_open ? Icon::ChevronUp : Icon::ChevronDown;
    toggle.kind = ButtonKind::Quiet;
    toggle.small = true;
    const float top = ImGui::GetCursorScreenPos().y;
    // A label wider than the space is held to it, so the button stays between left and right.
    const float w = std::min(pill_button_width(ui, toggle), right - left);
    const Rect button = rect_from(left, top, left + w, top + pill_button_height(toggle));
    // The spacer moved the cursor back to the layout's own left edge, so it is set to `left`
    // before the room is taken.
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    allocate(ui, w, button.height());
    log_control(ui, "left-sounds-toggle", button);
    if (paint_pill_button(ui, toggle, button, interact(ui, scoped_id("left-sounds-toggle"), button, Sense::Click))
            .clicked_or_activated()) {
        page.left_sounds_open = !page.left_sounds_open;
        // The list below already follows the new state in this frame, but the label and chevron
        // were chosen before the click and need another frame to catch up.
        ui.gui.request_repaint();
    }
    if (!page.left_sounds_open) {
        logged.clear();
        return;
    }

    ImGui::Dummy(ImVec2(0.0f, kListGap));
    // The padding can use up a narrow card, so the wrap width is kept at 1 or more.
    const float text_w = std::max(1.0f, right - left - 2.0f * kRowPadX);
    const std::vector<float>& heights = row_heights(ui, page, text_w);
    float total = 0.0f;
    for (float h : heights) total += h;
    const float list_top = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(ImVec2(left, list_top));
    // The full height is taken at once, so the scroll range is right although rows out of view are
    // never painted.
    const Rect box = allocate(ui, right - left, total);
    kit::fill_rect(ui, box, kListRadius, kit::white(kFillAlpha));
    kit::stroke_rect_inside(ui, box, kListRadius, kit::white(kBorderAlpha));
    float y = box.min_y;
    for (std::size_t i = 0; i < page.left_sounds.size(); ++i) {
        const float h = heights[i];
        const Rect row = rect_from(box.min_x, y, box.max_x, y + h);
        // Advanced before the visibility test, because skipped rows must still push the later ones
        // down.
        y += h;
        if (!ImGui::IsRectVisible(ImVec2(row.min_x, row.min_y), ImVec2(row.max_x, row.max_y))) continue;
        const LeftSound& sound = page.left_sounds[i];
        // The hairline belongs to the top of each row but the first, where the box's border
        // already is.
        if (i > 0) kit::line(ui, row.min_x + kRowPadX, row.min_y + 0.5f, row.max_x - kRowPadX, row.min_y + 0.5f,
                             kit::white(kHairlineAlpha));
        const TextLayout name = name_layout(ui, sound, text_w);
        paint_text_layout(ui.gui, ui.painter(), name, row.min_x + kRowPadX, row.min_y + kRowPadY);
        if (!sound.reason.empty())
            paint_text_layout(ui.gui, ui.painter(), reason_layout(ui, sound, text_w), row.min_x + kRowPadX,
                              row.min_y + kRowPadY + name.height + kReasonGap);
        log_row_shown(ui, logged, i, sound);
    }
}

}  // namespace nb
