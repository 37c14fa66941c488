#include "app/pages/settings/cards/card_parts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

void anchor_status_below(App& app, const Rect& row) {
    // The page's scroll area is the window the cards are drawn in; its start
    // moves with the scrolling, so this stays the row's place in the content.
    app.settings_page.status_anchor = row.max_y - ImGui::GetCurrentWindow()->DC.CursorStartPos.y;
}

void log_control(Ui& ui, std::string_view name, const Rect& rect) {
    const float x = std::round(center_x(rect)), y = std::round(center_y(rect));
    if (!gui::set_script_target(name, x, y)) return;
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    log.frame_line(ui.gui.frame, "settings control " + std::string(name) + " " + std::to_string(int(x)) + "," +
                                     std::to_string(int(y)));
}

}  // namespace nb
