/*
 * Keeps background jobs and short notices moving, and paints the toast. One step per frame polls
 * the jobs, collects new notices, drops expired ones and schedules the next frame, so an idle
 * window still wakes up in time. Drawing then derives the toast's box and opacity purely from the
 * time since it was shown. Both halves compute the slide-in duration by the same formula and have
 * to stay in step, or frames would stop before the motion ends.
 */
#include "app/layout/notices.h"

#include <imgui.h>

#include <algorithm>

#include "app/kit/text.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/model/job_polling.h"
#include "app/paint/shadows.h"
#include "base/os_error.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr double kSlideIn = 0.18;  // seconds at motion factor 1
constexpr float kTextSize = 12.5f;
constexpr float kHeight = 40.0f;
constexpr float kSideSpace = 120.0f;  // the window keeps this much beside the text
constexpr float kChrome = 66.0f;      // 14 + 24 + 10 + 18 around the text
constexpr float kAboveBottom = 102.0f;
constexpr float kRise = 8.0f;
constexpr float kDisc = 12.0f;
constexpr float kDiscLeft = 20.0f;
constexpr float kNoticeIconSize = 13.0f;
constexpr float kTextLeft = 42.0f;
// The 42 before the text plus 14 after it, taken off the box width to limit the text.
constexpr float kTextRight = 56.0f;
constexpr Rgb kToastFill{0x1A, 0x1D, 0x25};
constexpr float kShadowOffset = 12.0f;
constexpr float kShadowBlur = 30.0f;
constexpr Color32 kShadow{0, 0, 0, 87};
// A notice expires once strictly past its lifetime.
constexpr double kExpiryMargin = 0.002;

Color32 faded(Color32 c, float f) { return fade_color_if(true, c, f); }

}  // namespace

void follow_jobs_and_notices(App& app, gui::GuiContext& ctx) {
    // New notices are collected before the expiry pass, and wake-ups are computed after it, so
    // they are set only for notices that remain.
    poll_import_jobs(app);
    if (any_import_running(app)) ctx.request_repaint_after(kJobsRepaint);
    take_library_notice(app);
    take_library_files_report(app);
    expire_notices(app);
    // A notice that stands still changes only when it expires: the frame
    // that removes it is the next one it needs.
    auto at_expiry = [&](double shown_at, double lifetime) {
        // A notice shown at 10.0 with a lifetime of 4 s, seen at 11.0, asks for a frame in 3.002
        // s. The margin puts that frame strictly past the lifetime; without it the notice could
        // survive the frame meant to remove it. An overdue notice counts as zero wait.
        ctx.request_repaint_after(std::max(0.0, shown_at + lifetime - app.frame_time) + kExpiryMargin);
    };
    if (app.toast) {
        at_expiry(app.toast->shown_at, kToastLifetime);
        // The slide-in is drawn frame by frame even when nothing else moves.
        const double slide = std::max(kSlideIn * app.theme.motion_speed, 0.0001);
        if (app.frame_time - app.toast->shown_at < slide) ctx.request_repaint();
    }
    if (app.import_results) at_expiry(app.import_results->at, kImportNoticeLifetime);
    poll_convert_jobs(app);
    if (any_conversion_running(app)) ctx.request_repaint_after(kJobsRepaint);
}

// For a 1000 × 700 window at the origin and a text 200 wide, the settled toast is 266 wide and
// centred at 500, 598, so its box runs from 367, 578 to 633, 618. A text 1000 wide is limited to
// 880. While sliding in, the box starts up to 8 units lower and at 96 % of its size.
ToastPose toast_pose(const Rect& window, float text_width, float motion, double elapsed) {
    ToastPose pose;
    // The lower limit keeps a motion factor of 0 from dividing by zero; the toast then settles
    // almost at once.
    const double d = std::max(kSlideIn * motion, 0.0001);
    pose.ease = ease_out(static_cast<float>(std::clamp(elapsed / d, 0.0, 1.0)));
    const float shown = std::min(text_width, window.width() - kSideSpace);
    const float w = shown + kChrome;
    const float cx = (window.min_x + window.max_x) / 2.0f;
    const float cy = window.max_y - kAboveBottom + (1.0f - pose.ease) * kRise;
    const float s = 0.96f + 0.04f * pose.ease;
    pose.box = Rect{cx - w * s / 2.0f, cy - kHeight * s / 2.0f, cx + w * s / 2.0f, cy + kHeight * s / 2.0f};
    return pose;
}

void paint_toast_box(ImDrawList* painter, const Theme& t, const Rect& b, float opacity) {
    // The limit of 20 is half the toast's full height, so a very round theme gives a pill.
    const float r = std::min(std::clamp(t.roundness * 20.0f, 0.0f, 60.0f), 20.0f);
    // Painted from back to front: shadow, fill, border, highlight. Each colour is faded
    // separately, since these shapes go straight into the painter that is passed in.
    paint_shadow(painter, b, r, kShadowOffset, kShadowBlur, 0.0f, faded(kShadow, opacity));
    painter->AddRectFilled(ImVec2(b.min_x, b.min_y), ImVec2(b.max_x, b.max_y),
                           faded(scale_brightness(t.contrast, color_with_alpha(kToastFill, 0.97f)), opacity).word(), r);
    painter->AddRect(ImVec2(b.min_x, b.min_y), ImVec2(b.max_x, b.max_y),
                     faded(color_with_alpha(kWhite, 0.11f), opacity).word(), r, 0, 1.0f);
    const float inset = std::max(r, 8.0f);
    painter->AddLine(ImVec2(b.min_x + inset, b.min_y + 1.0f), ImVec2(b.max_x - inset, b.min_y + 1.0f),
                     faded(color_with_alpha(kWhite, 0.1f), opacity).word(), 1.0f);
}

void draw_toast(App& app, Ui& ui, const Rect& window) {
    if (!app.toast) return;
    // Every toast is drawn here: the system's error numbers leave what a
    // user reads here (see os_error.h).
    const std::string text = without_os_error_codes(app.toast->text);
    // The window tests read each new notice.
    static std::string logged;
    // The assignment inside the call remembers the text, so a toast is logged when its text
    // changes and not in each frame.
    if (text != logged) gui::FrameLog::instance().frame_line(ui.gui.frame, "toast " + (logged = text));
    const Theme& t = app.theme;
    const TextFont font = medium(kTextSize);
    // Measured from the cleaned text, the same string that is painted, so the box fits what is
    // shown.
    const float width = text_width(ui.gui.fonts, text, font);
    const ToastPose pose = toast_pose(window, width, t.motion_speed, app.frame_time - app.toast->shown_at);
    const float a = std::clamp(pose.ease, 0.0f, 1.0f);
    const Rect& b = pose.box;
    // The foreground list is rendered above all toolkit windows, so the toast needs no window of
    // its own and takes no clicks.
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    paint_toast_box(painter, t, b, a);
    const float cy = (b.min_y + b.max_y) / 2.0f;
    const ImVec2 disc(b.min_x + kDiscLeft, cy);
    painter->AddCircleFilled(disc, kDisc, faded(accent_tint(t.contrast, t.accent_rgb, 0.16f), a).word(), 32);
    // A dark accent would be lost on the dark toast, so the icon then takes the text colour.
    const Color32 icon = is_dark_rgb(t.accent_rgb) ? t.text : t.accent;
    paint_icon(ui.gui, painter, Rect{disc.x - kNoticeIconSize / 2, cy - kNoticeIconSize / 2, disc.x + kNoticeIconSize / 2, cy + kNoticeIconSize / 2},
               Icon::Info, kNoticeIconSize, faded(icon, a));
    // The box width less 56 is the room for the text: a settled box of 266 leaves 210 for a text
    // 200 wide.
    paint_text_line(ui.gui, painter, b.min_x + kTextLeft, cy, text, font, faded(t.text, a),
                    b.width() - kTextRight);
}

}  // namespace nb
