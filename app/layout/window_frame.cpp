/*
 * Draws one frame of the window: it computes the layout, then fills the page, sidebar and
 * transport windows in that order. Pages draw themselves as if at rest, and the transition is
 * applied afterwards to the vertices they added. The content rectangle is stored in the App before
 * anything is drawn, and changes of layout, view and list go to the frame log at the end when it
 * is enabled.
 */
#include "app/layout/window_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/kit/panels.h"
#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/pages/converter/converter_page.h"
#include "app/pages/library/library_page.h"
#include "app/pages/settings/settings_page.h"
#include "app/panels/sidebar.h"
#include "app/panels/transport_bar.h"
#include "app/model/library_requests.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kContentRoundness = 18.0f;

// Painted in the page's window before the page, with its shadow reaching
// past the content rectangle; the transition leaves it in place.
void paint_content_panel(const App& app, Ui& ui, const Rect& content) {
    // Only floating themes round the panel: a roundness of 1 asks for 18 points, capped at
    // kMaxCornerRadius.
    const float radius = app.theme.floating ? std::clamp(app.theme.roundness * kContentRoundness, 0.0f, kMaxCornerRadius) : 0.0f;
    const Rect w = window_rect();
    // Passing false replaces the current clip rectangle instead of intersecting with it; an
    // intersection could cut off the shadow around the content.
    ImGui::PushClipRect(ImVec2(w.min_x, w.min_y), ImVec2(w.max_x, w.max_y), false);
    paint_panel_surface(ui, content, radius, app.theme.surface1);
    ImGui::PopClipRect();
}

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// ViewKind is added.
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

std::string rect_text(const Rect& r) {
    if (!r.has_area()) return "none";
    // Coordinates are rounded to whole points, so a smaller shift may leave the text, and with it
    // the log, unchanged. snprintf cuts off a text that would not fit.
    char text[96];
    std::snprintf(text, sizeof text, "%.0f,%.0f,%.0f,%.0f", r.min_x, r.min_y, r.max_x, r.max_y);
    return text;
}

// What the window tests read of the frame: the rectangles, the view and the
// list asked for, each written when it changes.
void log_frame_state(const App& app, const WindowLayout& layout, std::uint64_t frame) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // These live as long as the program and hold what was logged last. Because the generation
    // starts at 0 here, a list line appears only once app.generation differs from 0.
    static std::string last_layout, last_view;
    static std::uint64_t last_generation = 0;
    const std::string text = "layout sidebar " + rect_text(layout.sidebar) + " content " + rect_text(layout.content) +
                             " transport " + rect_text(layout.transport);
    // The assignment inside the call stores the text and logs it in one step; the view line below
    // does the same.
    if (text != last_layout) log.frame_line(frame, last_layout = text);
    if (app.view_key != last_view) log.frame_line(frame, "view " + (last_view = app.view_key));
    if (app.generation != last_generation) {
        last_generation = app.generation;
        std::string query;
        for (const auto& [key, value] : sound_list_query(app)) query += (query.empty() ? "" : "&") + key + "=" + value;
        log.frame_line(frame, "list " + query);
    }
}

}  // namespace

Rect window_rect() {
    // The viewport's origin need not be 0,0, so the rectangle, and the whole layout derived from
    // it, is in ImGui's screen coordinates.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return Rect{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                viewport->Pos.y + viewport->Size.y};
}

WindowLayout draw_window_frame(App& app, Ui& ui) {
    const WindowLayout layout =
        compute_window_layout(app.settings, app.theme.floating, app.current.has_value(), window_rect());
    app.content_rect = layout.content;

    const PageTransition transition = page_transition(app.settings.page_transition, app.theme.motion_speed,
                                                      app.entrance_pending, app.clock - app.transition_start);
    ImGuiWindow* page = begin_area_window("##page", layout.content);
    paint_content_panel(app, ui, layout.content);
    // Taken after the panel and before the page: the transition changes vertices from this index
    // on, so moving the line up would make the panel fade and slide too.
    const int mark = page->DrawList->VtxBuffer.Size;
    draw_page(app, ui, layout.content);
    end_area_window();
    fade_and_move_window(page, mark, transition.opacity, transition.offset_x, transition.offset_y);
    if (transition.opacity < 1.0f) ui.gui.request_repaint();

    begin_area_window("##sidebar", layout.sidebar);
    draw_sidebar(app, ui, layout.sidebar);
    end_area_window();

    // The layout leaves this rectangle empty without a current track, and then no transport window
    // is begun.
    if (layout.transport.has_area()) {
        begin_area_window("##transport", layout.transport);
        draw_transport_bar(app, ui, layout.transport, layout.transport_at_top);
        end_area_window();
    }
    log_frame_state(app, layout, ui.gui.frame);
    return layout;
}

}  // namespace nb
