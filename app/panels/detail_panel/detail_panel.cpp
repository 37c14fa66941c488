/*
 * Draws the details of one sound in a panel that slides in at the right over a dimmed backdrop,
 * and handles opening, switching, saving and closing. The panel is open exactly while app.detail
 * holds a state, and its opened_at drives the slide and the fade. Each frame show_detail_frame
 * asks detail_geometry for the placement, draws the backdrop window, then the panel window with
 * surface, header, footer and scrolling body. Clicks are collected while drawing and acted on at
 * the end, because saving and closing change the state the drawing reads. Button positions and the
 * panel's state are also reported to the frame log and script targets.
 */
#include "app/panels/detail_panel/detail_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/audio/player.h"
#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/navigation.h"
#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/layout/area_window.h"
#include "app/layout/page_layout.h"
#include "app/layout/window_frame.h"
#include "app/look/theme.h"
#include "app/model/detail.h"
#include "app/paint/glows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"
#include "app/panels/detail_panel/detail_parts.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kSlideTime = 0.24f;
constexpr float kFadeTime = 0.18f;
constexpr float kMaxWidth = 400.0f;
constexpr float kSlideDistance = 18.0f;
constexpr float kHeaderHeight = 62.0f;
constexpr float kFooterHeight = 60.0f;
constexpr Rgb kUnsaved{0xFF, 0xB3, 0x40};
constexpr Rgb kSaved{0x30, 0xD1, 0x58};

// Elapsed share of an animation, 0 to 1. `motion` stretches the duration: 0.12 s into a 0.24 s
// slide gives 0.5 at motion 1 and 0.25 at motion 2. The lower limit avoids dividing by zero at
// motion 0, where the animation is over practically at once.
float progress(double now, double since, float seconds, float motion) {
    return std::clamp(static_cast<float>((now - since) / std::max(seconds * motion, 0.0001f)), 0.0f, 1.0f);
}

float panel_pad(const Theme& t) { return t.floating ? 18.0f : 16.0f; }

void paint_surface(Ui& ui, const Rect& panel, float radius) {
    const Theme& t = ui.theme;
    ImDrawList* dl = ui.painter();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The last argument replaces the current clip rectangle instead of intersecting it; otherwise
    // the shadow would be cut off at the panel's own window.
    dl->PushClipRect(ImVec2(-display.x, -display.y), ImVec2(2 * display.x, 2 * display.y), false);
    paint_shadow(dl, panel, radius, 24.0f, 64.0f, 0.0f, Color32{0, 0, 0, 0x75});
    dl->PopClipRect();
    if (t.floating) {
        kit::fill_rect(ui, panel, radius, kit::faded(t.surface0, 0.88f));
        // The page's toolbar lies right under the header: its texts and
        // buttons would show through the glass of a see-through look.
        dl->AddRectFilled(ImVec2(panel.min_x, panel.min_y), ImVec2(panel.max_x, panel.min_y + kHeaderHeight),
                          t.surface0.word(), corner_radius(radius), ImDrawFlags_RoundCornersTop);
        paint_panel_surface(ui, panel, radius, t.surface2);
        // Only an accent that is not dark adds a faint wash, running from 5 % at the top edge to
        // nothing 140 px further down.
        if (!is_dark_rgb(t.accent_rgb)) {
            paint_gradient_rect(dl, rect_from(panel.min_x, panel.min_y, panel.max_x, panel.min_y + 140.0f), radius,
                                180.0f, scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.05f)), kTransparent);
        }
    } else {
        kit::fill_rect(ui, panel, 0.0f, t.surface2);
        // The half pixel puts the line on pixel centres, so the docked panel's left border stays
        // one crisp pixel.
        kit::line(ui, panel.min_x + 0.5f, panel.min_y, panel.min_x + 0.5f, panel.max_y, kit::white(0.115f));
    }
}

// The divider under the header and above the footer.
void paint_divider(Ui& ui, const Rect& panel, float y, float pad) {
    if (ui.theme.floating) kit::line(ui, panel.min_x + pad, y, panel.max_x - pad, y, kit::white(0.038f));
    else kit::line(ui, panel.min_x, y, panel.max_x, y, kit::white(0.062f));
}

// Returns whether the close icon was used; the caller does the closing, as the rest of the frame
// still reads app.detail.
bool draw_header(App& app, Ui& ui, const Rect& panel, float pad) {
    const Theme& t = ui.theme;
    const ui::Sound& sound = app.detail->sound;
    paint_divider(ui, panel, panel.min_y + kHeaderHeight - 0.5f, pad);
    const float cy = panel.min_y + 31.0f;
    const Color32 mark = category_color_or(t.text3, t.contrast, sound.category, app.settings.category_colors);
    paint_radial_glow(ui.painter(), panel.min_x + pad + 4.0f, cy, 10.0f, kit::faded(mark, 0.35f));
    ui.painter()->AddCircleFilled(ImVec2(panel.min_x + pad + 4.0f, cy), 4.0f, mark.word(), 16);
    // The 62 px are the 20 before the name, the 30 of the close button and 12 of space between.
    // With a 400 px panel and a pad of 16 the name gets 306 px, from 36 to 342, and the button
    // starts at 354.
    kit::paint_text_line(ui, panel.min_x + pad + 20.0f, cy, sound.name, bold(15.5f), t.text,
                         panel.width() - 2.0f * pad - 62.0f);
    IconButtonSpec close;
    close.icon = Icon::Close;
    close.size = 14.0f;
    close.tooltip = "Close details";
    const Rect r = rect_from(panel.max_x - pad - 30.0f, cy - 15.0f, panel.max_x - pad, cy + 15.0f);
    log_detail_rect("close-icon", r);
    return icon_button_at(ui, close, r, scoped_id("detail-close")).clicked_or_activated();
}

// Clicks reported to show_detail_frame, which acts on them after the windows are finished.
struct FooterClicks {
    bool save = false;
    bool close = false;
};

FooterClicks draw_footer(App& app, Ui& ui, const Rect& panel, float pad) {
    const Theme& t = ui.theme;
    const DetailState& d = *app.detail;
    const float top = panel.max_y - kFooterHeight;
    const Rect footer = rect_from(panel.min_x, top, panel.max_x, panel.max_y);
    if (!t.floating) kit::fill_rect(ui, footer, 0.0f, Color32{0, 0, 0, 0x1f});
    paint_divider(ui, panel, top + 0.5f, pad);
    const float cy = center_y(footer);
    // Unsaved changes take precedence over an earlier save; a sound neither edited nor saved shows
    // no status.
    const char* status = d.dirty ? "Unsaved changes" : d.saved ? "All changes saved" : nullptr;
    if (status) {
        const Color32 c = scale_brightness(t.contrast, opaque(d.dirty ? kUnsaved : kSaved));
        paint_radial_glow(ui.painter(), panel.min_x + pad + 3.0f, cy, 8.0f, kit::faded(c, 0.3f));
        ui.painter()->AddCircleFilled(ImVec2(panel.min_x + pad + 3.0f, cy), 3.0f, c.word(), 12);
        kit::paint_text_line(ui, panel.min_x + pad + 13.0f, cy, status, medium(11.5f), t.text3, 160.0f);
    }
    ButtonSpec save;
    save.label = "Save";
    save.kind = ButtonKind::Primary;
    save.busy = d.saving;
    save.enabled = d.dirty;
    // The buttons are laid out from the right: Save ends at the padding and Close sits 8 px to its
    // left, so a wider Save pushes Close along.
    const float save_w = std::max(pill_button_width(ui, save), 72.0f);
    const float h = pill_button_height(save);
    const Rect save_rect = rect_from(panel.max_x - pad - save_w, cy - h / 2.0f, panel.max_x - pad, cy + h / 2.0f);
    ButtonSpec close;
    close.label = "Close";
    close.kind = ButtonKind::Secondary;
    const float close_w = pill_button_width(ui, close);
    const Rect close_rect =
        rect_from(save_rect.min_x - 8.0f - close_w, save_rect.min_y, save_rect.min_x - 8.0f, save_rect.max_y);
    log_detail_rect("save", save_rect);
    log_detail_rect("close", close_rect);
    FooterClicks clicks;
    clicks.save = paint_pill_button(ui, save, save_rect, interact(ui, scoped_id("detail-save"), save_rect, Sense::Click))
                      .clicked_or_activated();
    clicks.close =
        paint_pill_button(ui, close, close_rect, interact(ui, scoped_id("detail-close-button"), close_rect, Sense::Click))
            .clicked_or_activated();
    return clicks;
}

}  // namespace

void log_detail_rect(std::string_view name, const Rect& rect) {
    // Set on each call, before the log is checked, so script targets follow the layout even with
    // logging off.
    gui::set_script_target("detail-" + std::string(name), center_x(rect), center_y(rect));
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // Last line written per name. Coordinates are rounded to whole pixels, so a button at rest is
    // logged once and a sliding one only when its rounded position changes.
    static std::map<std::string, std::string, std::less<>> last;
    char line[160];
    // The length is passed explicitly because a string_view need not end in a null character.
    std::snprintf(line, sizeof line, "detail %.*s at %.0f,%.0f,%.0f,%.0f", static_cast<int>(name.size()), name.data(),
                  rect.min_x, rect.min_y, rect.max_x, rect.max_y);
    std::string& seen = last[std::string(name)];
    if (seen == line) return;
    seen = line;
    log.line(line);
}

namespace {

// One line of what the panel holds, written when it changes: the window tests
// read the panel's state from it.
void log_detail_state(const DetailState& d) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    char duration[96];
    std::snprintf(duration, sizeof duration, "%.3f trim=%.3f-%.3f preview=%d", d.sound.duration, d.trim_start,
                  d.trim_end, d.preview_until ? 1 : 0);
    std::string line = "detail state id=" + std::to_string(d.sound.id) + " duration=" + duration + " name=\"" +
                       d.edit_name + "\" dirty=" + (d.dirty ? "1" : "0") + " saving=" + (d.saving ? "1" : "0") +
                       " saved=" + (d.saved ? "1" : "0") + " tags=" + std::to_string(d.edit_tags.size()) +
                       " new_tag=\"" + d.new_tag + "\" error=\"" + d.save_error.value_or("") + "\" trim_error=\"" +
                       d.trim_error.value_or("") + "\"";
    // Outlives the panel, so reopening it in exactly the state last logged writes no new line.
    static std::string last;
    if (line == last) return;
    last = line;
    log.line(line);
}

}  // namespace

// Opening the sound already shown, with the same id and library, does nothing and so keeps its
// edits. A different sound replaces the whole state, edits included.
void open_detail(App& app, const ui::Sound& sound) {
    if (!app.detail) {
        app.detail = new_detail_state(sound, app.frame_time);
        return;
    }
    if (app.detail->sound.id == sound.id && app.detail->sound.library == sound.library) return;
    // Carried over to the new state, so switching sounds in an open panel does not replay the
    // slide and fade.
    const double opened_at = app.detail->opened_at;
    app.detail = new_detail_state(sound, opened_at);
    stop_preview(app.player);
}

void close_detail(App& app) {
    if (!app.detail) return;
    // Has to be read before the reset destroys the state. The player is stopped only if a preview
    // was running, so closing does not interrupt other playback.
    const bool previewing = app.detail->preview_until.has_value();
    app.detail.reset();
    if (previewing) stop_preview(app.player);
}

// `band` is the area the backdrop dims and takes clicks in; `panel` lies at its right end. `ease`
// runs from 0 to 1 as the panel slides in.
DetailGeometry detail_geometry(const App& app, const Rect& window, float ease) {
    const Theme& t = app.theme;
    const WindowLayout layout = compute_window_layout(app.settings, t.floating, app.current.has_value(), window);
    DetailGeometry g;
    g.band = window;
    if (t.floating) {
        g.band.max_x = window.max_x - kFloatingMargin;
        g.band.min_y = layout.content.min_y;
        g.band.max_y = layout.content.max_y;
    } else if (layout.transport.has_area()) {
        // A docked look leaves the transport bar out of the band, whether it is at the top or the
        // bottom, so the backdrop does not cover it.
        if (layout.transport_at_top) g.band.min_y = layout.transport.max_y;
        else g.band.max_y = layout.transport.min_y;
    }
    const float m = t.floating ? 8.0f : 0.0f;
    // At most 400 px, less in a narrow window: a floating band of 360 px leaves 344 after the 8 px
    // margins.
    const float w = std::min(g.band.width() - 2.0f * m, kMaxWidth);
    // The panel starts 18 px to the right of its place and moves left: 9 px remain at an ease of
    // 0.5, none at 1.
    const float offset = (1.0f - ease) * kSlideDistance;
    g.panel = rect_from(g.band.max_x - m - w + offset, g.band.min_y + m, g.band.max_x - m + offset, g.band.max_y - m);
    return g;
}

void show_detail_frame(App& app, Ui& ui) {
    if (!app.detail) return;
    const Theme& t = ui.theme;
    const float slide = progress(app.frame_time, app.detail->opened_at, kSlideTime, t.motion_speed);
    const float e = ease_out(slide);
    // Keeps frames coming while the panel moves. The fade is shorter than the slide and scaled by
    // the same motion, so this covers both.
    if (slide < 1.0f) ui.gui.request_repaint();
    const float fade = progress(app.frame_time, app.detail->opened_at, kFadeTime, t.motion_speed);
    const DetailGeometry g = detail_geometry(app, window_rect(), e);

    ImGuiWindow* backdrop_window = begin_area_window("##detail-backdrop", g.band);
    // Backdrop first, panel after it: each call puts its window on top, so the order keeps the
    // panel above the dimming.
    ImGui::BringWindowToDisplayFront(backdrop_window);
    const Response backdrop = interact(ui, scoped_id("detail-backdrop"), g.band, Sense::Click);
    const float k = t.floating ? 0.26f : 0.32f;
    kit::fill_rect(ui, g.band, 0.0f,
                   Color32{0, 0, 0, static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(k * fade, 0.0f, 1.0f)))});
    end_area_window();

    const Rect& panel = g.panel;
    ImGuiWindow* window = begin_area_window("##detail-panel", panel);
    ImGui::BringWindowToDisplayFront(window);
    interact(ui, scoped_id("detail-panel"), panel, Sense::Click);  // clicks on the panel never reach the backdrop
    const float radius = t.floating ? std::clamp(t.roundness * 18.0f, 0.0f, 60.0f) : 0.0f;
    paint_surface(ui, panel, radius);
    const float pad = panel_pad(t);
    const bool header_close = draw_header(app, ui, panel, pad);
    const FooterClicks footer = draw_footer(app, ui, panel, pad);

    // The body scrolls between header and footer.
    const float body_top = panel.min_y + kHeaderHeight;
    // At least 1 px, because ImGui reads a child height of 0 as "use the space that is left".
    const float body_h = std::max(panel.height() - kHeaderHeight - kFooterHeight, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(panel.min_x, body_top));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // A one-time request. It applies to the next window begun, so it must stay directly before
    // BeginChild, and it is cleared so that the user can scroll afterwards.
    if (app.detail->body_to_top) {
        ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
        app.detail->body_to_top = false;
    }
    ImGui::BeginChild("##detail-body", ImVec2(panel.width(), body_h), false, ImGuiWindowFlags_NoBackground);
    ImGui::SetCursorPos(ImVec2(pad, 14.0f));
    ImGui::BeginGroup();
    // A copy, because an action in the body can reset app.detail while the sound is still in use.
    const ui::Sound sound = app.detail->sound;
    show_detail_panel(app, ui, sound, panel.width() - 2.0f * pad, std::round(20.0f * t.density));
    // Empty space at the end of the content, so the last row can scroll clear of the footer.
    ImGui::Dummy(ImVec2(0.0f, 18.0f));
    ImGui::EndGroup();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);

    // The offsets are zero because the slide is already part of the panel's rectangle.
    fade_and_move_window(window, 0, std::clamp(e, 0.0f, 1.0f), 0.0f, 0.0f);
    end_area_window();

    if (!app.detail) return;  // the Delete action closed it
    log_detail_state(*app.detail);
    // Checked again here, since the body may have changed the state after the footer was drawn; a
    // save already under way is not sent twice. Saving comes before closing because it needs the
    // state that closing removes.
    if (footer.save && app.detail->dirty && !app.detail->saving) send_detail_save(app);
    if (header_close || footer.close || backdrop.clicked) close_detail(app);
}

}  // namespace nb
