/*
 * Runs the modal confirmation as one pass per frame: it advances the opening animation, lays out
 * and paints the dialog, reads the clicks and returns a decision, which is then applied to the
 * App. The clickable areas are registered from back to front: backdrop, body, then the two
 * buttons. The backdrop fades through its own colour, while everything painted after it is faded
 * together at the end through its vertices. The animation's start time is kept in the dialog
 * itself.
 */
#include "app/layout/confirm_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/text.h"
#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr Rgb kRed{0xFF, 0x45, 0x3A};
constexpr Rgb kRedIcon{0xFF, 0x7B, 0x73};
constexpr float kPopTime = 0.24f;
constexpr float kBackdropAlpha = 0.55f;
constexpr float kScreenMargin = 48.0f;
constexpr float kMaxWidth = 420.0f;
// The 84 to the left of the text plus 24 to its right: a dialog 420 wide wraps its text at 312.
constexpr float kTextInset = 108.0f;
constexpr float kTextLeft = 84.0f;
constexpr float kTextTop = 25.0f;
constexpr float kTitleGap = 6.0f;
constexpr float kFooterHeight = 64.0f;
constexpr float kBadgeSize = 44.0f;
constexpr float kBadgeInset = 24.0f;
constexpr float kButtonHeight = 34.0f;
constexpr float kButtonInset = 20.0f;
constexpr float kButtonGap = 8.0f;

Color32 red(const Theme& t, float alpha) { return scale_brightness(t.contrast, color_with_alpha(kRed, alpha)); }

void log_buttons(const std::string& title, const Rect& confirm, const Rect& cancel) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    char line[256];
    std::snprintf(line, sizeof line, "dialog \"%s\" confirm at %.0f,%.0f,%.0f,%.0f cancel at %.0f,%.0f,%.0f,%.0f",
                  title.c_str(), confirm.min_x, confirm.min_y, confirm.max_x, confirm.max_y, cancel.min_x,
                  cancel.min_y, cancel.max_x, cancel.max_y);
    // Kept between frames, so a dialog that stands still writes one line and not one per frame.
    static std::string last;
    if (last == line) return;
    last = line;
    log.line(line);
}

void paint_badge(Ui& ui, const Rect& badge) {
    const Theme& t = ui.theme;
    ImDrawList* dl = ui.painter();
    // Half the badge is the upper limit: roundness 1 gives a radius of 13, while roundness 2 would
    // give 26 and stops at 22, a full circle.
    const float r = std::min(std::clamp(t.roundness * 13.0f, 0.0f, 60.0f), kBadgeSize / 2.0f);
    paint_radial_glow(dl, center_x(badge), center_y(badge), 46.0f, red(t, 0.16f));
    paint_gradient_rect(dl, badge, r, 135.0f, red(t, 0.26f), red(t, 0.09f));
    kit::stroke_rect_inside(ui, badge, r, red(t, 0.34f));
    kit::paint_icon_at(ui, rect_around(center_x(badge), center_y(badge), 20.0f, 20.0f), Icon::Alert, 20.0f,
                       scale_brightness(t.contrast, opaque(kRedIcon)));
    // The highlight starts where the corner arc ends, so it does not stick out past the rounding.
    const float inset = std::max(r, 4.0f);
    kit::line(ui, badge.min_x + inset, badge.min_y + 1.0f, badge.max_x - inset, badge.min_y + 1.0f, kit::white(0.14f));
}

}  // namespace

// The limit of 420 applies from a screen width of 468 up; a screen 400 wide gives 352.
float confirm_dialog_width(float screen_width) { return std::min(screen_width - kScreenMargin, kMaxWidth); }

// The text block counts for at least the badge's 44, so the badge fits beside a short text. With a
// title of 20 and a message of 40 the sum is 66 + 24 + 20 + 64 = 174; the smallest dialog is 152
// high.
float confirm_dialog_height(float title_height, float message_height) {
    return std::max(title_height + kTitleGap + message_height, 44.0f) + 24.0f + 20.0f + kFooterHeight;
}

DialogDecision show_confirm_dialog(App& app, Ui& ui, const Rect& screen) {
    if (!app.dialog) return DialogDecision::None;
    ConfirmDialog& dialog = *app.dialog;
    const Theme& t = ui.theme;
    // The first frame that shows the dialog starts its clock. The duration grows with the motion
    // factor, 0.24 s at factor 1, and the lower limit keeps a factor of 0 from dividing by zero.
    if (!dialog.opened_at) dialog.opened_at = app.frame_time;
    const float t01 = std::clamp(static_cast<float>((app.frame_time - *dialog.opened_at) /
                                                    std::max(kPopTime * t.motion_speed, 0.0001f)),
                                 0.0f, 1.0f);
    const float e = ease_out(t01);
    if (t01 < 1.0f) ui.gui.request_repaint();

    ImGuiWindow* window = begin_area_window("##confirm-dialog", screen);
    // Area windows are not raised by focus, so the dialog is put in front again in each frame it
    // is shown.
    ImGui::BringWindowToDisplayFront(window);
    ImDrawList* dl = ui.painter();
    const Response backdrop = interact(ui, scoped_id("dialog-backdrop"), screen, Sense::Click);
    // Fully open, the alpha is 0.55 × 255 = 140.25, rounded to 140.
    kit::fill_rect(ui, screen, 0.0f,
                   Color32{0, 0, 0, static_cast<std::uint8_t>(std::lround(std::clamp(std::min(e, 1.0f) * kBackdropAlpha,
                                                                                      0.0f, 1.0f) *
                                                                           255.0f))});
    // Taken after the backdrop is painted, because its alpha already contains `e`. Fading it again
    // would give 0.14 instead of 0.28 when `e` is 0.5.
    const int first_vertex = dl->VtxBuffer.Size;

    const float w = confirm_dialog_width(screen.width());
    // Wrapping uses the final width, not the scaled one, so line breaks stay put while the dialog
    // grows.
    const float text_w = w - kTextInset;
    const TextLayout title = layout_wrapped_text(ui.gui.fonts, dialog.title, bold(16.0f), t.text, text_w);
    const TextLayout message =
        layout_wrapped_text(ui.gui.fonts, dialog.message, proportional(12.5f), t.text3, text_w, 20.0f);
    // An empty string counts as no height, whatever its layout reports, and is not painted below;
    // the gap after the title still counts.
    const float title_h = dialog.title.empty() ? 0.0f : title.height;
    const float message_h = dialog.message.empty() ? 0.0f : message.height;
    const float h = confirm_dialog_height(title_h, message_h);
    // The box grows from 97 % to full size and rises 10 units to the centre. Only the box is
    // scaled; the text, badge and buttons keep their size and follow its edges.
    const float s = 0.97f + 0.03f * e;
    const float cx = center_x(screen);
    const float cy = center_y(screen) + (1.0f - e) * 10.0f;
    const Rect d = rect_around(cx, cy, w * s, h * s);
    interact(ui, scoped_id("dialog-body"), d, Sense::Click);  // a click inside is no click on the backdrop

    const float radius = std::clamp(t.roundness * 20.0f, 0.0f, 60.0f);
    paint_shadow(dl, d, radius, 24.0f, 64.0f, 0.0f, Color32{0, 0, 0, 117});
    paint_gradient_rect(dl, d, radius, 180.0f, t.surface3, t.surface2);
    // The red tint covers the upper 60 % of the dialog, at most 140: a height of 174 gives 104.4.
    const Rect strip = rect_from(d.min_x, d.min_y, d.max_x, d.min_y + std::min(0.6f * d.height(), 140.0f));
    paint_gradient_rect(dl, strip, radius, 180.0f, red(t, 0.07f), kTransparent);
    kit::stroke_rect_inside(ui, d, std::round(radius), kit::white(0.11f));
    const float hl = std::max(radius, 8.0f);
    kit::line(ui, d.min_x + hl, d.min_y + 1.0f, d.max_x - hl, d.min_y + 1.0f, kit::white(0.12f));

    paint_badge(ui, rect_from(d.min_x + kBadgeInset, d.min_y + kBadgeInset, d.min_x + kBadgeInset + kBadgeSize,
                              d.min_y + kBadgeInset + kBadgeSize));
    const float text_x = d.min_x + kTextLeft;
    const float title_y = d.min_y + kTextTop;
    if (!dialog.title.empty()) paint_text_layout(ui.gui, dl, title, text_x, title_y);
    if (!dialog.message.empty()) paint_text_layout(ui.gui, dl, message, text_x, title_y + title_h + kTitleGap);

    const float footer_top = d.max_y - kFooterHeight;
    // The footer fill lies 1 unit inside the border, so its corners need a radius smaller by 1 to
    // run parallel to it.
    const float bottom_radius = std::max(std::round(radius) - 1.0f, 0.0f);
    dl->AddRectFilled(ImVec2(d.min_x + 1.0f, footer_top + 1.0f), ImVec2(d.max_x - 1.0f, d.max_y - 1.0f),
                      Color32{0, 0, 0, 41}.word(), bottom_radius, ImDrawFlags_RoundCornersBottom);
    kit::line(ui, d.min_x, footer_top + 0.5f, d.max_x, footer_top + 0.5f, kit::white(0.062f));

    const float button_cy = footer_top + kFooterHeight / 2.0f;
    ButtonSpec confirm;
    confirm.label = dialog.confirm_label;
    confirm.kind = ButtonKind::Danger;
    confirm.busy = dialog.busy;
    const float confirm_w = std::max(pill_button_width(ui, confirm), 84.0f);
    // The buttons are placed from the right edge inwards, so a long confirm label pushes Cancel to
    // the left. With the dialog's right edge at 850 and a confirm width of 100, confirm spans 730
    // to 830 and Cancel ends at 722.
    const Rect confirm_rect = rect_from(d.max_x - kButtonInset - confirm_w, button_cy - kButtonHeight / 2.0f,
                                        d.max_x - kButtonInset, button_cy + kButtonHeight / 2.0f);
    if (!dialog.busy) {
        paint_shadow(dl, confirm_rect, std::min(std::clamp(t.roundness * 10.0f, 0.0f, 60.0f), 17.0f), 4.0f, 18.0f,
                     0.0f, red(t, 0.16f));
    }
    const Response confirmed = paint_pill_button(
        ui, confirm, confirm_rect, interact(ui, scoped_id("dialog-confirm"), confirm_rect, Sense::Click));
    ButtonSpec cancel;
    cancel.label = "Cancel";
    cancel.kind = ButtonKind::Secondary;
    cancel.enabled = !dialog.busy;
    const float cancel_w = std::max(pill_button_width(ui, cancel), 76.0f);
    const Rect cancel_rect = rect_from(confirm_rect.min_x - kButtonGap - cancel_w, confirm_rect.min_y,
                                       confirm_rect.min_x - kButtonGap, confirm_rect.max_y);
    const Response cancelled = paint_pill_button(
        ui, cancel, cancel_rect, interact(ui, scoped_id("dialog-cancel"), cancel_rect, Sense::Click));

    // Must come after the last paint call, since only vertices that already exist are faded. The
    // offsets are zero because the rise is already part of `cy`.
    fade_and_move_window(window, first_vertex, std::clamp(e, 0.0f, 1.0f), 0.0f, 0.0f);
    end_area_window();
    // Positions are published only once the animation has ended; before that the buttons are still
    // moving.
    if (t01 >= 1.0f) {
        log_buttons(dialog.title, confirm_rect, cancel_rect);
        gui::set_script_target("dialog-confirm", center_x(confirm_rect), center_y(confirm_rect));
        gui::set_script_target("dialog-cancel", center_x(cancel_rect), center_y(cancel_rect));
    }

    // Later checks override earlier ones: a confirm beats a backdrop click, and Cancel beats both
    // if they arrive in the same frame. A busy dialog ignores the backdrop.
    DialogDecision decision = DialogDecision::None;
    if (backdrop.clicked && !dialog.busy) decision = DialogDecision::Cancel;
    if (confirmed.clicked_or_activated()) decision = DialogDecision::Confirm;
    if (cancelled.clicked_or_activated()) decision = DialogDecision::Cancel;
    return decision;
}

void draw_confirm_dialog(App& app, Ui& ui, const Rect& screen) {
    // The decision is applied only after the dialog has been drawn, when no reference into
    // `app.dialog` is in use any more. The log below therefore describes the state after the
    // decision.
    apply_dialog_decision(app, show_confirm_dialog(app, ui, screen));
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // What the dialog layer holds, written when it changes.
    const std::string line =
        app.dialog ? "dialog state \"" + app.dialog->title + "\" busy=" + (app.dialog->busy ? "1" : "0") : "dialog state none";
    // Starting with the text for no dialog keeps the log silent until one first opens.
    static std::string last = "dialog state none";
    if (line == last) return;
    last = line;
    log.frame_line(ui.gui.frame, line);
}

}  // namespace nb
