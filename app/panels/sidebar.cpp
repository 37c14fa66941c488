#include "app/panels/sidebar.h"

#include <imgui.h>

#include <algorithm>

#include "app/look/theme.h"
#include "platform/gui/gui_context.h"

namespace nb {

void draw_sidebar(App& app, Ui& ui, const Rect& rect) {
    const float radius = app.theme.floating ? std::clamp(app.theme.roundness * 18.0f, 0.0f, 60.0f) : 0.0f;
    ui.painter()->AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y),
                                              panel_fill(app.theme, app.theme.surface1).word(), radius);
}

}  // namespace nb
