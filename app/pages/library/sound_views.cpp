/*
 * Draws the library as a list or a grid inside a scroll area and logs what changed. Each mode
 * measures its content, moves the scroll offset if the selection has to be shown, and only then
 * opens its ImGui child, because a new offset takes effect when the child begins. The child's id
 * is kept in the parent window's state storage, where the next frame finds it again. The state is
 * logged last, after the clicks of the frame have been handled.
 */
#include "app/pages/library/sound_views.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "app/kit/draw.h"
#include "app/model/format.h"
#include "app/pages/library/sound_grid.h"
#include "app/pages/library/sound_list.h"
#include "app/pages/library/sound_views_log.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

constexpr float kHeaderHeight = 30.0f;

// The scroll area of a mode as it was last drawn (its offset is the one
// stored for the scroll-to-selection test), found again by a key of the page.
ImGuiWindow* last_scroll_window(ImGuiID key) {
    // Has to run while the parent window is current, since begin_scroll_area stores the id in the
    // parent's storage. 0 means the mode has not been drawn there yet, and the caller then has no
    // offset to test.
    const ImGuiID id = ImGuiID(ImGui::GetStateStorage()->GetInt(key, 0));
    return id ? ImGui::FindWindowByID(id) : nullptr;
}

// Jumps the scroll area to `target` this frame when the selection's span
// [top, top + height) is not wholly inside the viewport of `view_height`.
void scroll_selection_into_view(ImGuiWindow* window, float top, float height, float view_height, float target) {
    if (!window) return;
    const float offset = std::max(window->Scroll.y, 0.0f);
    // With an offset of 100 and a view of 300, a span from 380 to 432 ends past 400 and causes a
    // jump, while one from 200 to 252 leaves the scrolling alone.
    if (offset > top || top + height > offset + view_height) ImGui::SetScrollY(window, std::max(target, 0.0f));
}

// The origin is in screen points; view_top and view_bottom are content coordinates, the span that
// is visible now.
struct ScrollArea {
    ImGuiWindow* window = nullptr;
    float origin_x = 0.0f;
    float origin_y = 0.0f;
    float view_top = 0.0f;
    float view_bottom = 0.0f;
};

// Needs a matching end_scroll_area. Spacing and padding are zeroed so that the content begins at
// the child's corner and is exactly content_height tall.
ScrollArea begin_scroll_area(const char* name, ImGuiID key, const Rect& r, float content_height) {
    ImGui::SetCursorScreenPos(ImVec2(r.min_x, r.min_y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild(name, ImVec2(r.width(), r.height()), false, ImGuiWindowFlags_NoBackground);
    ScrollArea area;
    area.window = ImGui::GetCurrentWindow();
    area.window->ParentWindow->StateStorage.SetInt(key, int(area.window->ID));
    // ImGui has already subtracted the scroll offset here, so origin plus a content coordinate is
    // a screen position. Scrolled down by 100, the origin lies 100 above the top of the area.
    const ImVec2 origin = area.window->DC.CursorStartPos;
    area.origin_x = origin.x;
    area.origin_y = origin.y;
    area.view_top = ImGui::GetScrollY();
    area.view_bottom = area.view_top + area.window->InnerRect.GetHeight();
    // The scroll area knows the full extent; only the visible part is built.
    ImGui::Dummy(ImVec2(1.0f, content_height));
    return area;
}

// ImGui wants EndChild whatever BeginChild returned. The two pops undo the two style pushes made
// before the child was opened.
void end_scroll_area() {
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

void draw_column_header(App& app, Ui& ui, const Rect& header, bool wide) {
    const Theme& t = app.theme;
    const float line_y = header.max_y - 0.5f;
    if (t.floating) {
        kit::line(ui, header.min_x + 20.0f, line_y, header.max_x - 20.0f, line_y, kit::white(0.038f));
    } else {
        kit::fill_rect(ui, header, 0.0f, t.surface1);
        kit::line(ui, header.min_x, line_y, header.max_x, line_y, kit::white(0.062f));
    }
    // The rows call the same function with the same width, so the titles stay above their columns
    // when the body is resized or the theme changes.
    const ListRowLayout layout = list_row_layout(header, t.floating, wide);
    const float cy = center_y(header);
    const TextFont font = semibold(10.5f);
    kit::paint_text_line(ui, layout.name.min_x, cy, "NAME", font, t.text4, layout.name.width());
    if (layout.waveform)
        kit::paint_text_line(ui, layout.waveform->min_x, cy, "WAVEFORM", font, t.text4, layout.waveform->width());
    const float tw = kit::text_width(ui, "TIME", font);
    kit::paint_text_line(ui, layout.duration.max_x - tw, cy, "TIME", font, t.text4, tw + 1.0f);
}

void draw_list(App& app, Ui& ui, const Rect& area) {
    app.grid_columns = 1;
    const Rect header = rect_from(area.min_x, area.min_y, area.max_x, area.min_y + kHeaderHeight);
    const bool wide = area.width() >= kWideList;
    draw_column_header(app, ui, header, wide);
    const Rect rows = rect_from(area.min_x, header.max_y, area.max_x, area.max_y);
    // With no height left for rows only the header is drawn, and scroll_to_selection stays set for
    // a later frame.
    if (!rows.has_area()) return;
    const float h = list_row_height(app.theme);
    const ImGuiID key = ImGui::GetID("library-list-window");
    if (app.scroll_to_selection && app.selection) {
        const float top = h * float(*app.selection);
        // Puts the top of the row in the middle of the view: row 10 at h = 52 has its top at 520,
        // and a view 400 high scrolls to 320.
        scroll_selection_into_view(last_scroll_window(key), top, h, rows.height(), top - rows.height() / 2.0f);
    }
    // Cleared whether or not a jump was needed, so the user can scroll away from the selection
    // afterwards.
    app.scroll_to_selection = false;
    const ScrollArea s = begin_scroll_area("library-list", key, rows, float(app.sounds.size()) * h);
    show_library_list(app, ui, h, wide, s.origin_x, s.origin_y, rows.width(), s.view_top, s.view_bottom);
    end_scroll_area();
}

void draw_grid(App& app, Ui& ui, const Rect& area) {
    const GridMetrics m = grid_metrics(app.theme, app.settings, area.width(), app.sounds.size());
    // Set before the cards are drawn, because show_library_grid passes it on to
    // card_entrance_pose.
    app.grid_columns = m.columns;
    const ImGuiID key = ImGui::GetID("library-grid-window");
    if (app.scroll_to_selection && app.selection) {
        const float top = grid_row_top(m, *app.selection);
        // Taking kGridTop off leaves the row 6 points below the top of the view: index 7 in 3
        // columns with a pitch of 168 has its top at 342 and scrolls to 336.
        scroll_selection_into_view(last_scroll_window(key), top, m.card_height, area.height(), top - kGridTop);
    }
    app.scroll_to_selection = false;
    const ScrollArea s = begin_scroll_area("library-grid", key, area, m.content_height);
    show_library_grid(app, ui, m, s.origin_x, s.origin_y, s.view_top, s.view_bottom);
    end_scroll_area();
}

}  // namespace

// Writes a line only when it differs from the last one for the same kind and sound, so a resting
// card is logged once and a scrolled one again as its rounded position changes. The kind is part
// of the key, which keeps a sound's card and row apart.
void log_drawn_sound(Ui& ui, std::string_view kind, const ui::Sound& sound, std::size_t index, const Rect& rect,
                     float opacity) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    static std::unordered_map<std::string, std::string> last;
    char place[128];
    std::snprintf(place, sizeof place, " at %.0f,%.0f,%.0f,%.0f o=%.2f", rect.min_x, rect.min_y, rect.max_x,
                  rect.max_y, opacity);
    std::string line = std::string(kind) + " " + std::to_string(sound.id) + " " + std::to_string(index) + " \"" +
                       sound.name + "\" \"" + sound.category + "\" " + format_duration(sound.duration) + place;
    std::string& seen = last[std::string(kind) + std::to_string(sound.id)];
    if (seen == line) return;
    seen = line;
    log.frame_line(ui.gui.frame, line);
}

namespace {

// One line whenever what the views did to the App changes: the mode, the
// selection, the panel and menu they opened, the marks and the track.
void log_views_state(const App& app, Ui& ui) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    auto id_or_none = [](bool has, std::int64_t id) { return has ? std::to_string(id) : std::string("none"); };
    const std::string line =
        "sound views " + std::string(app.settings.view_mode == "list" ? "list" : "grid") +
        " columns=" + std::to_string(app.grid_columns) +
        " selection=" + (app.selection ? std::to_string(*app.selection) : std::string("none")) +
        " detail=" + id_or_none(app.detail.has_value(), app.detail ? app.detail->sound.id : 0) +
        " menu=" + id_or_none(app.context_menu.has_value(), app.context_menu ? app.context_menu->sound.id : 0) +
        " marked=" + std::to_string(app.marked_sounds.size()) +
        " current=" + id_or_none(app.current.has_value(), app.current ? app.current->id : 0) +
        " drag=" + (app.drag_out.requested ? *app.drag_out.requested : std::string("none"));
    // The whole line is compared, so frames in which none of these values changed add nothing to
    // the log.
    static std::string last;
    if (line == last) return;
    last = line;
    log.frame_line(ui.gui.frame, line);
}

}  // namespace

// Any view_mode other than "list" gives the grid. An empty area draws and logs nothing and leaves
// a pending scroll_to_selection in place.
void draw_sound_views(App& app, Ui& ui, const Rect& area) {
    if (!area.has_area()) return;
    if (app.settings.view_mode == "list") {
        draw_list(app, ui, area);
    } else {
        draw_grid(app, ui, area);
    }
    log_views_state(app, ui);
}

}  // namespace nb
