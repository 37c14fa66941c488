/*
 * Rows are laid out top to bottom in ImGui's cursor flow. The shared pattern is to measure the
 * wrapped subtitle first, because its height decides the row height, then allocate the row, log
 * its place, and paint hairline and texts into it. The control comes last, drawn by moving the
 * cursor into the allocated area and back. Toggle and segmented rows get all but their control
 * from settings_row_frame; the slider row does its own layout, as its track runs the full width
 * under the text. Widgets report a change, and apply_setting passes it on through the caller's
 * setter.
 */
#include "app/pages/settings/settings_rows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "app/kit/text.h"
#include "app/kit/toggles.h"
#include "app/look/theme.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr float kPadX = 13.0f;
constexpr float kTitleBlock = 18.0f;
constexpr float kSubtitleGap = 2.0f;
constexpr float kSubtitleSize = 11.5f;
constexpr float kSubtitleLineHeight = 16.675f;
constexpr float kTitleSize = 13.0f;
constexpr float kValueSize = 11.5f;
constexpr float kControlHeight = 32.0f;
// Both paddings together: a row no taller than its control is 32 + 22 = 54 high, with 11 above and
// 11 below.
constexpr float kRowPadding = 22.0f;
constexpr float kControlGap = 16.0f;
constexpr float kSwitchWidth = 40.0f;
constexpr float kSwitchHeight = 24.0f;
constexpr float kSegmentTrackPad = 6.0f;
constexpr float kHairlineAlpha = 0.038f;
constexpr float kSliderRowHeight = 64.0f;
constexpr float kSliderRowWithSubtitle = 72.0f;

// The wrap width can come out negative when the control is wider than the row leaves room for, so
// it is held at 1 or more.
TextLayout subtitle_layout(Ui& ui, std::string_view text, float wrap) {
    return layout_wrapped_text(ui.gui.fonts, text, proportional(kSubtitleSize), ui.theme.text4, std::max(wrap, 1.0f),
                               kSubtitleLineHeight);
}

// The half pixel centres the 1-px line on the row's first pixel line. It lies inside the row, so
// it adds no height.
void paint_hairline(Ui& ui, const Rect& row) {
    ui.painter()->AddLine(ImVec2(row.min_x, row.min_y + 0.5f), ImVec2(row.max_x, row.min_y + 0.5f),
                          color_with_alpha(kWhite, kHairlineAlpha).word(), 1.0f);
}

// The huge wrap width keeps the title on one line; a long title is not shortened and can run under
// the control.
void paint_title(Ui& ui, std::string_view title, float x, float y) {
    const TextLayout layout = layout_wrapped_text(ui.gui.fonts, title, medium(kTitleSize), ui.theme.text, 100000.0f);
    paint_text_layout(ui.gui, ui.painter(), layout, x, y);
}

}  // namespace

void set_layout_cursor(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }

std::pair<float, float> layout_cursor() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    return {at.x, at.y};
}

// ImGui's start position already includes the scroll offset, so subtracting it from a screen
// position cancels the scrolling.
float page_content_top() { return ImGui::GetCurrentWindow()->DC.CursorStartPos.y; }

void log_row(Ui& ui, std::string_view name, const Rect& rect) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // Kept across frames and keyed by name, so two rows sharing a name would overwrite each
    // other's place and log on every frame.
    static std::unordered_map<std::string, std::string> last;
    const float top = page_content_top();
    char place[96];
    std::snprintf(place, sizeof place, "%.0f,%.0f,%.0f,%.0f", rect.min_x, rect.min_y - top, rect.max_x,
                  rect.max_y - top);
    // A new name starts as an empty string, which never equals a formatted place, so the first
    // sighting is logged.
    std::string& logged = last[std::string(name)];
    if (logged == place) return;
    logged = place;
    log.frame_line(ui.gui.frame, "settings row " + std::string(name) + " " + logged);
}

// One subtitle line of 16.675 gives a block of 18 + 2 + 16.675 = 36.675, which beats the 32 of the
// control, so the row is 58.675 high; without a subtitle it is 54.
float settings_choice_row_height(float subtitle_height) {
    const float block = subtitle_height > 0.0f ? kTitleBlock + kSubtitleGap + subtitle_height : kTitleBlock;
    return std::max(block, kControlHeight) + kRowPadding;
}

float settings_slider_row_height(float subtitle_height) {
    return subtitle_height > 0.0f ? kSliderRowWithSubtitle + subtitle_height : kSliderRowHeight;
}

RowFrame settings_row_frame(Ui& ui, const RowText& row, float control_width) {
    const float w = available_width();
    std::optional<TextLayout> subtitle;
    // The subtitle wraps short of the control, so callers must know the control's width before the
    // row is allocated.
    if (row.subtitle) subtitle = subtitle_layout(ui, *row.subtitle, w - 2.0f * kPadX - control_width - kControlGap);
    const float sub_h = subtitle ? subtitle->height : 0.0f;
    const float block = subtitle ? kTitleBlock + kSubtitleGap + sub_h : kTitleBlock;
    const Rect r = allocate(ui, w, settings_choice_row_height(sub_h));
    log_row(ui, row.id, r);
    if (!row.first) paint_hairline(ui, r);
    // Text block and control are centred on the same line, so either may be the taller one without
    // shifting the other.
    const float middle = center_y(r);
    const float title_top = middle - block / 2.0f;
    paint_title(ui, row.title, r.min_x + kPadX, title_top);
    if (subtitle) paint_text_layout(ui.gui, ui.painter(), *subtitle, r.min_x + kPadX, title_top + kTitleBlock + kSubtitleGap);
    return RowFrame{r, rect_from(r.max_x - kPadX - control_width, middle - kControlHeight / 2.0f, r.max_x - kPadX,
                                 middle + kControlHeight / 2.0f)};
}

void settings_toggle_row(App& app, Ui& ui, const RowText& row, bool value, SwitchSetter setter) {
    const RowFrame frame = settings_row_frame(ui, row, kSwitchWidth);
    const WidgetId id = gui::widget_id(scoped_id("toggle"), row.id);
    // The 24-high switch is centred in the 32-high control area, 4 below its top.
    const bool clicked = draw_at(frame.control.min_x, center_y(frame.control) - kSwitchHeight / 2.0f,
                                 [&] { return toggle_switch(ui, id, value); });
    if (clicked) apply_setting(app, setter, !value);
}

void settings_segmented_row(App& app, Ui& ui, const RowText& row, const std::vector<SettingOption>& options,
                            std::string_view value, TextSetter setter) {
    std::vector<SegmentOption> segments;
    segments.reserve(options.size());
    for (const auto& o : options) segments.push_back(SegmentOption{o.value, o.label, std::nullopt});
    // The track's padding plus the width of each segment. It is summed before the row exists
    // because the subtitle's wrap width depends on it.
    float control_width = kSegmentTrackPad;
    for (float w : segment_widths(ui, segments, false)) control_width += w;
    const RowFrame frame = settings_row_frame(ui, row, control_width);
    const WidgetId id = gui::widget_id(scoped_id("seg"), row.id);
    const auto picked = draw_at(frame.control.min_x, frame.control.min_y,
                                [&] { return segmented_control(ui, id, segments, value); });
    if (picked) apply_setting(app, setter, *picked);
}

void settings_slider_row(App& app, Ui& ui, const RowText& row, float value, const SliderRange& range,
                         NumberSetter setter) {
    const float w = available_width();
    std::optional<TextLayout> subtitle;
    if (row.subtitle) subtitle = subtitle_layout(ui, *row.subtitle, w - 2.0f * kPadX);
    // Must agree with the offsets below: the slider starts 37 down in a 64-high row, or 45 plus
    // the subtitle's height down in one of 72 plus that height. Either way 27 remain for it.
    const Rect r = allocate(ui, w, settings_slider_row_height(subtitle ? subtitle->height : 0.0f));
    log_row(ui, row.id, r);
    if (!row.first) paint_hairline(ui, r);
    paint_title(ui, row.title, r.min_x + kPadX, r.min_y + 11.0f);
    // Without a formatter the row has no value label. With one, the label is measured first so
    // that its right edge meets the padding.
    if (range.format) {
        const TextLayout label =
            layout_wrapped_text(ui.gui.fonts, range.format(value), proportional(kValueSize), ui.theme.text3, 100000.0f);
        paint_text_layout(ui.gui, ui.painter(), label, r.max_x - kPadX - label.width, r.min_y + 12.0f);
    }
    float y = r.min_y + 29.0f;
    if (subtitle) {
        paint_text_layout(ui.gui, ui.painter(), *subtitle, r.min_x + kPadX, y + 2.0f);
        y += subtitle->height + 8.0f;
    }
    y += 8.0f;
    const WidgetId id = gui::widget_id(scoped_id("range"), row.id);
    const SliderChange change = draw_at(r.min_x + kPadX, y, [&] {
        return slider(ui, id, value, range.min, range.max, range.step, w - 2.0f * kPadX);
    });
    if (change.changed) apply_setting(app, setter, change.value);
}

}  // namespace nb
