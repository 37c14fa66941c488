/*
 * Places the outcome of a settings action in the page and reports control positions to scripts and
 * the frame log. The notice is drawn at the layout cursor, followed by the list of sounds the
 * action left alone, then a gap. Dismissing it clears the status, the row it belongs to and that
 * list together.
 */
#include "app/pages/settings/cards/card_parts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/kit/panels.h"
#include "app/model/library_actions.h"
#include "app/pages/settings/cards/left_sounds.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kStatusInset = 12.0f;  // from the card's sides, as the rows' texts
constexpr float kStatusGap = 12.0f;    // between the status and the row after it

// Writes the place twice, on screen and relative to the top of the page content, so scrolling
// alone changes only the first line. With the content top at -40, a notice at y 100 on screen is
// at 140 in the page.
void log_status_place(Ui& ui, const Rect& box) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    static std::string last_on_screen, last_in_page;
    const float top = page_content_top();
    char line[128];
    std::snprintf(line, sizeof line, "settings notice at %.0f,%.0f,%.0f,%.0f", box.min_x, box.min_y, box.max_x,
                  box.max_y);
    if (last_on_screen != line) log.frame_line(ui.gui.frame, last_on_screen = line);
    std::snprintf(line, sizeof line, "settings notice in page %.0f,%.0f,%.0f,%.0f", box.min_x, box.min_y - top,
                  box.max_x, box.max_y - top);
    if (last_in_page != line) log.frame_line(ui.gui.frame, last_in_page = line);
}

}  // namespace

void show_status_below(App& app, Ui& ui, std::string_view row) {
    // An unset status_row equals no row id, so nothing is drawn then.
    if (app.settings_page.status_row == row) show_status_here(app, ui, kStatusInset, kStatusGap);
}

void show_status_here(App& app, Ui& ui, float inset, float gap_after) {
    if (!app.settings_status || app.settings_status->second.empty()) return;
    // These are references into settings_status, so the status may be reset only after the last
    // use of them, at the end.
    const auto& [kind, text] = *app.settings_status;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float right = at.x + available_width() - inset;
    const PlacedBanner placed =
        draw_notice_banner_at(ui, scoped_id("settings-status"), kind, text, at.x + inset, right, at.y);
    const Rect box = rect_from(at.x + inset, at.y, right, placed.bottom);
    log_status_place(ui, box);
    log_control(ui, "status-dismiss", notice_dismiss_rect(box));
    show_left_sounds(app, ui, at.x + inset, right);
    ImGui::Dummy(ImVec2(0.0f, gap_after));
    if (placed.dismissed) {
        app.settings_status.reset();
        app.settings_page.status_row.reset();
        clear_left_sounds(app);
    }
}

void log_control(Ui& ui, std::string_view name, const Rect& rect) {
    const float x = std::round(center_x(rect)), y = std::round(center_y(rect));
    // The script target is registered even when the frame log is off; the log line needs both.
    if (!gui::set_script_target(name, x, y)) return;
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    log.frame_line(ui.gui.frame, "settings control " + std::string(name) + " " + std::to_string(int(x)) + "," +
                                     std::to_string(int(y)));
}

}  // namespace nb
