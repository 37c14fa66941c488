/*
 * Passes the frame's dragged files to the App and then covers the window according to the App's
 * state. A running import takes precedence over hovering files, and with neither nothing is
 * painted. Routing has to run before the overlay is drawn if the overlay is to reflect this
 * frame's files. Both overlays ask for another frame as long as they show.
 */
#include "app/layout/drop_overlay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/kit/draw.h"
#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/model/file_import.h"
#include "app/paint/glows.h"
#include "app/paint/import_painters.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kZoneInset = 10.0f;

// What the window tests read: which overlay shows, written when it changes.
void log_overlay(const Ui& ui, const char* state) {
    // `last` keeps the pointer and not a copy, so callers must pass string literals. The
    // comparison itself is by content.
    gui::FrameLog& log = gui::FrameLog::instance();
    static const char* last = "none";
    if (!log.enabled() || std::string_view(state) == last) return;
    last = state;
    log.frame_line(ui.gui.frame, std::string("drop overlay ") + state);
}

void paint_drop_zone(const App& app, Ui& ui, const Rect& window) {
    const Theme& t = ui.theme;
    // Without inputs the zone is only a picture: the toolkit does not count it as the window under
    // the pointer.
    ImGuiWindow* area = begin_area_window("##drop-overlay", window, ImGuiWindowFlags_NoInputs);
    ImGui::BringWindowToDisplayFront(area);
    ImDrawList* p = ui.painter();
    const Rect z = rect_from(window.min_x + kZoneInset, window.min_y + kZoneInset, window.max_x - kZoneInset,
                             window.max_y - kZoneInset);
    const float c = drop_zone_radius(t);
    kit::fill_rect(ui, z, std::round(c), Color32{0, 0, 0, 107});
    // The glow reaches 0.7 of the zone's shorter side and is cut at its rounded edge. A 1000 × 600
    // window has a 980 × 580 zone, so the radius is 406.
    paint_glow_clipped(p, center_x(z), center_y(z), 0.7f * std::min(z.width(), z.height()),
                       accent_tint(t.contrast, t.accent_rgb, 0.1f), z, c);
    kit::fill_rect(ui, z, std::round(c), accent_tint(t.contrast, t.accent_rgb, 0.04f));
    paint_dashed_rounded_rect(ui, z, c, accent_tint(t.contrast, t.accent_rgb, 0.6f));
    const bool convert = app.view.kind == ViewKind::Converter;
    const OverlayTexts texts = convert ? OverlayTexts{"Drop to convert", "Audio or video files become Resolve-ready audio"}
                                       : OverlayTexts{"Drop to import", "Release your MP3 files anywhere in Nimbrel"};
    paint_importing_overlay(ui, center_x(window), center_y(window), convert ? Icon::Wand : Icon::Download, texts, false);
    end_area_window();
    log_overlay(ui, convert ? "convert" : "import");
}

void paint_import_card(Ui& ui, const Rect& window) {
    // This window does accept input, unlike the drop zone: items are hovered only in the window
    // under the pointer, so the blocker depends on it.
    ImGuiWindow* area = begin_area_window("##import-card", window);
    ImGui::BringWindowToDisplayFront(area);
    // Takes every press over the window while the import runs.
    interact(ui, scoped_id("import-card-blocker"), window, Sense::Click);
    kit::fill_rect(ui, window, 0.0f, Color32{0, 0, 0, 140});
    paint_importing_overlay(ui, center_x(window), center_y(window), Icon::Upload, std::nullopt, false);
    end_area_window();
    log_overlay(ui, "importing");
}

}  // namespace

float drop_zone_radius(const Theme& theme) {
    // In a floating theme roundness 1 gives 22 and roundness 3 stops at 60; other themes ignore
    // roundness.
    return theme.floating ? std::clamp(theme.roundness * 22.0f, 0.0f, 60.0f) : 16.0f;
}

void route_frame_files(App& app, gui::GuiContext& ctx) {
    std::vector<std::string> dropped, hovered;
    // A dropped file needs a path to be passed on, while hovering entries go through even with an
    // empty one.
    for (const auto& f : ctx.dropped_files)
        if (!f.path.empty()) dropped.push_back(f.path);
    for (const auto& f : ctx.hovered_files) hovered.push_back(f.path);
    // Remembered before routing, which can change the flag; a change either way needs a frame to
    // show or remove the overlay.
    const bool was = app.files_hovering;
    route_dropped_files(app, dropped, hovered);
    if (was != app.files_hovering || !dropped.empty()) ctx.request_repaint();
}

void show_drop_overlay(App& app, Ui& ui, const Rect& window) {
    if (app.importing) {
        paint_import_card(ui, window);
        ui.gui.request_repaint();
        return;
    }
    if (app.files_hovering) {
        paint_drop_zone(app, ui, window);
        ui.gui.request_repaint();
        return;
    }
    log_overlay(ui, "none");
}

}  // namespace nb
