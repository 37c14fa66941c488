#include "app/layout/window_frame.h"

#include <imgui.h>

#include <algorithm>

#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/pages/converter/converter_page.h"
#include "app/pages/library/library_page.h"
#include "app/pages/settings/settings_page.h"
#include "app/panels/sidebar.h"
#include "app/panels/transport_bar.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kContentRoundness = 18.0f;
constexpr float kMaxRadius = 60.0f;

void paint_content_panel(const App& app, const Rect& content) {
    const float radius = app.theme.floating ? std::clamp(app.theme.roundness * kContentRoundness, 0.0f, kMaxRadius) : 0.0f;
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(content.min_x, content.min_y),
                                                  ImVec2(content.max_x, content.max_y),
                                                  panel_fill(app.theme, app.theme.surface1).word(), radius);
}

void draw_page(App& app, Ui& ui, const Rect& content) {
    switch (app.view.kind) {
        case ViewKind::Converter: draw_converter_page(app, ui, content); break;
        case ViewKind::Settings: draw_settings_page(app, ui, content); break;
        case ViewKind::All:
        case ViewKind::Favorites:
        case ViewKind::Recent:
        case ViewKind::Collection: draw_library_page(app, ui, content); break;
    }
}

}  // namespace

Rect window_rect() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return Rect{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                viewport->Pos.y + viewport->Size.y};
}

WindowLayout draw_window_frame(App& app, Ui& ui) {
    const WindowLayout layout =
        compute_window_layout(app.settings, app.theme.floating, app.current.has_value(), window_rect());
    app.content_rect = layout.content;
    paint_content_panel(app, layout.content);

    const PageTransition transition = page_transition(app.settings.page_transition, app.theme.motion_speed,
                                                      app.entrance_pending, app.clock - app.transition_start);
    ImGuiWindow* page = begin_area_window("##page", layout.content);
    draw_page(app, ui, layout.content);
    end_area_window();
    apply_page_transition(page, transition);
    if (transition.opacity < 1.0f) ui.gui.request_repaint();

    begin_area_window("##sidebar", layout.sidebar);
    draw_sidebar(app, ui, layout.sidebar);
    end_area_window();

    if (layout.transport.has_area()) {
        begin_area_window("##transport", layout.transport);
        draw_transport_bar(app, ui, layout.transport, layout.transport_at_top);
        end_area_window();
    }
    return layout;
}

}  // namespace nb
