#include "app/pages/settings/cards/card_parts.h"

#include <cmath>
#include <string>

#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

void log_control(Ui& ui, std::string_view name, const Rect& rect) {
    const float x = std::round(center_x(rect)), y = std::round(center_y(rect));
    if (!gui::set_script_target(name, x, y)) return;
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    log.frame_line(ui.gui.frame, "settings control " + std::string(name) + " " + std::to_string(int(x)) + "," +
                                     std::to_string(int(y)));
}

}  // namespace nb
