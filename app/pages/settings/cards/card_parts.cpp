#include "app/pages/settings/cards/card_parts.h"

#include <cmath>
#include <map>
#include <string>

#include "platform/gui/frame_log.h"

namespace nb {

void log_control(Ui& ui, std::string_view name, const Rect& rect) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    static std::map<std::string, std::string, std::less<>> last;
    const std::string place =
        std::to_string(std::lround(center_x(rect))) + "," + std::to_string(std::lround(center_y(rect)));
    auto it = last.find(name);
    if (it != last.end() && it->second == place) return;
    last[std::string(name)] = place;
    log.frame_line(ui.gui.frame, "settings control " + std::string(name) + " " + place);
}

}  // namespace nb
