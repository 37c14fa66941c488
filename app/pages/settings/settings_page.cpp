/*
 * Draws the settings page anew each frame: a fixed header, a scrolling column of sections with a
 * footer and, where the width allows, a navigation list beside it. SettingsPageState links the
 * parts. A click in the navigation stores a section and a scroll target, which a later frame takes
 * as an offset before it lays out the scroll area. Once the sections are drawn, their tops, the
 * scroll offset and the viewport height are stored, and only then does the scroll spy run on them.
 */
#include "app/pages/settings/settings_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/kit/navigation.h"
#include "app/kit/text.h"
#include "app/kit/ui.h"
#include "app/layout/area_window.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/model/library_requests.h"
#include "app/model/settings_screen.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/settings_sections.h"
#include "app/paint/row_highlight.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kPageHeaderHeight = 76.0f;
constexpr float kFloatingInset = 20.0f;
constexpr float kTopGap = 24.0f;
constexpr float kPageSectionGap = 32.0f;
constexpr float kFooterHeight = 80.0f;
constexpr float kContentTail = 40.0f;
constexpr float kNavRowHeight = 31.0f;
constexpr float kNavPitch = 33.0f;
constexpr char kProgramLine[] = "Nimbrel 2.0.0";
constexpr char kProgramNote[] = "Personal SFX library manager";

// Matched to kSettingsSections by index alone, so a section that is added or moved there needs its
// icon added or moved here too.
constexpr std::array<Icon, kSettingsSectionCount> kNavIcons = {
    Icon::Wand, Icon::Sliders, Icon::Collection, Icon::Grid, Icon::List,
    Icon::Loop, Icon::Shuffle, Icon::Waveform,   Icon::Download,
};



// Gives true when the page closed (nothing more is drawn this frame).
bool draw_header(App& app, Ui& ui, const Rect& page, float inset) {
    const Theme& theme = ui.theme;
    const Rect header = rect_from(page.min_x, page.min_y, page.max_x, page.min_y + kPageHeaderHeight);
    window_drag_area(ui, header, scoped_id("settings-drag"));
    ImDrawList* painter = ui.painter();
    painter->AddLine(ImVec2(header.min_x + inset, header.max_y - 0.5f), ImVec2(header.max_x - inset, header.max_y - 0.5f),
                     color_with_alpha(kWhite, 0.038f).word(), 1.0f);
    // With the sidebar on the right the title has a fixed margin. Otherwise it follows the density
    // but never drops below 14 px: density 1.2 gives 24, and 0.5 gives 14 rather than 10.
    const float left = page.min_x + (app.settings.sidebar_position == "right"
                                         ? 20.0f
                                         : std::max(std::round(theme.density * 20.0f), 14.0f));
    const float middle = center_y(header);
    paint_text_line(ui.gui, painter, left, middle - 9.0f, "Settings", bold(24.0f), theme.text, 300.0f);
    paint_text_line(ui.gui, painter, left, middle + 15.0f,
                    "Make Nimbrel yours \u2014 looks, layout, motion and library tools", proportional(12.0f),
                    theme.text3, 520.0f);
    const Rect close = rect_from(header.max_x - 50.0f, middle - 15.0f, header.max_x - 20.0f, middle + 15.0f);
    IconButtonSpec close_button;
    close_button.icon = Icon::Close;
    close_button.tooltip = "Close settings";
    if (icon_button_at(ui, close_button, close, scoped_id("settings-close")).clicked_or_activated()) {
        // View and category change before the reload, so the sounds are requested for the view the
        // user returns to.
        app.view = View::of(ViewKind::All);
        app.category.clear();
        reload_sounds(app);
        return true;
    }
    return false;
}

void draw_footer(Ui& ui, float width) {
    const Rect strip = allocate(ui, width, kFooterHeight);
    ImDrawList* painter = ui.painter();
    painter->AddLine(ImVec2(strip.min_x, strip.min_y + 0.5f), ImVec2(strip.max_x, strip.min_y + 0.5f), color_with_alpha(kWhite, 0.062f).word(), 1.0f);
    const float middle = center_x(strip);
    const float line_w = text_width(ui.gui.fonts, kProgramLine, medium(12.5f));
    // The limit is a pixel wider than the measured text, so rounding can't cut off its end.
    paint_text_line(ui.gui, painter, middle - line_w / 2.0f, strip.min_y + 28.0f, kProgramLine, medium(12.5f),
                    ui.theme.text3, line_w + 1.0f);
    const float note_w = text_width(ui.gui.fonts, kProgramNote, proportional(11.5f));
    paint_text_line(ui.gui, painter, middle - note_w / 2.0f, strip.min_y + 46.0f, kProgramNote, proportional(11.5f),
                    ui.theme.text4, note_w + 1.0f);
}

// The sections one below the other, the footer, and the tops they were drawn at.
void show_settings_sections(App& app, Ui& ui, float content_top,
                            std::vector<std::pair<std::string, float>>& tops) {
    SettingsPageState& page = app.settings_page;
    const float width = available_width();
    bool wants_frame = false;
    for (const auto& section : kSettingsSections) {
        // Measured from the top of the scrolled content, so it doesn't change with scrolling: a
        // cursor at -200 with the content top at -500 gives 300.
        const float top = ImGui::GetCursorScreenPos().y - content_top;
        tops.emplace_back(std::string(section.id), top);
        const float progress =
            settings_section_reveal(page, section.id, top, app.frame_time, ui.theme.motion_speed, wants_frame);
        ImDrawList* painter = ui.painter();
        // Remembers where this section's vertices begin, so the fade below touches nothing drawn
        // earlier. It reaches only this draw list; a child window opened inside a section has its
        // own.
        const int mark = painter->VtxBuffer.Size;
        // Stored before the section is drawn, so that its content can already look it up.
        store_section_reveal(section.id, progress);
        // The form with begin and end needs no terminating zero in the section's id.
        ImGui::PushID(section.id.data(), section.id.data() + section.id.size());
        ImGui::BeginGroup();
        show_settings_section(app, ui, section.id, section.title);
        ImGui::EndGroup();
        ImGui::PopID();
        const float e = ease_out(progress);
        // A finished section skips the work, and a progress that isn't finite shows it in full
        // instead of spoiling the vertex colours. The zero offsets mean it fades without moving.
        if (std::isfinite(e) && e < 1.0f) fade_and_move_vertices(*painter, mark, std::clamp(e, 0.0f, 1.0f), 0.0f, 0.0f);
        ImGui::Dummy(ImVec2(0.0f, kPageSectionGap));
    }
    // Asked for once after the loop, so frames keep coming while a reveal is still running.
    if (wants_frame) ui.gui.request_repaint();
    draw_footer(ui, width);
}

void draw_navigation(App& app, Ui& ui, float left, float top) {
    SettingsPageState& page = app.settings_page;
    const Theme& theme = ui.theme;
    ImDrawList* painter = ui.painter();
    const WidgetId nav = scoped_id("snav");
    const float radius = std::round(std::clamp(theme.roundness * 10.0f, 0.0f, 60.0f));
    // Such an accent would be lost on the dark page, so the active icon takes the text colour
    // instead.
    const bool dark_accent = rgb_to_hsv(theme.accent_rgb).v < 0.35f;
    for (std::size_t i = 0; i < kSettingsSections.size(); ++i) {
        const auto& section = kSettingsSections[i];
        // The pitch is 2 px more than the row height, which leaves that gap between rows; the
        // fourth row starts 99 px below the top.
        const float y = top + kNavPitch * float(i);
        const Rect row = rect_from(left, y, left + kSettingsNavWidth, y + kNavRowHeight);
        const WidgetId id = gui::widget_id(nav, section.id);
        const Response response = interact(ui, id, row, Sense::Click);
        log_control(ui, "nav-" + std::string(section.id), row);
        const float h = std::clamp(animate(ui, id, "h", response.hovered, kHoverTime), 0.0f, 1.0f);
        const bool active = section.id == page.settings_section;
        Color32 icon_color, label_color;
        TextFont font = medium(12.5f);
        if (active) {
            paint_active_row_highlight(painter, theme, row, 1.0f);
            icon_color = dark_accent ? theme.text : theme.accent;
            label_color = theme.text;
            font = semibold(12.5f);
        } else {
            if (h > 0.0f) painter->AddRectFilled(ImVec2(row.min_x, row.min_y), ImVec2(row.max_x, row.max_y), color_with_alpha(kWhite, 0.05f * h).word(), radius);
            icon_color = label_color = lerp_color(theme.text3, theme.text, h);
        }
        const float middle = center_y(row);
        paint_icon(ui.gui, painter, rect_around(row.min_x + 17.0f, middle, 14.0f, 14.0f), kNavIcons[i], 14.0f, icon_color);
        paint_text_line(ui.gui, painter, row.min_x + 34.0f, middle, section.title, font, label_color,
                        row.max_x - row.min_x - 34.0f);
        if (response.clicked_or_activated()) {
            // The highlight follows the click from the next drawing on. The scroll also waits for
            // a later frame, because this one has already looked for a target.
            page.settings_section = std::string(section.id);
            page.settings_scroll_to = std::string(section.id);
        }
    }
}

// For the window tests: the active section, the scroll offset and whether
// the navigation shows, once per change; and the frames that changed a setting.
void log_page_state(const App& app, const gui::GuiContext& ctx, bool navigation) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // Kept across frames for comparison, which is what reduces the log to one line per change.
    static std::string last;
    const SettingsPageState& page = app.settings_page;
    char line[160];
    std::snprintf(line, sizeof line, "settings section=%s offset=%.1f nav=%d", page.settings_section.c_str(),
                  page.settings_scroll_offset, navigation ? 1 : 0);
    if (last != line) {
        last = line;
        log.frame_line(ctx.frame, line);
    }
    // Equal only in the frame whose own time was stored as the time of the change, so later frames
    // with unsaved settings log nothing.
    if (app.settings_dirty && app.settings_changed_at == app.frame_time) log.frame_line(ctx.frame, "settings changed");
    static std::string last_status, last_dialog;
    const std::string status = app.settings_status ? std::to_string(int(app.settings_status->first)) + " " +
                                                         app.settings_status->second
                                                   : std::string("none");
    // The assignment inside the call also updates the remembered text, so the next frame compares
    // against it.
    if (status != last_status) log.frame_line(ctx.frame, "settings status " + (last_status = status));
    const std::string dialog = app.dialog ? app.dialog->title : std::string("none");
    if (dialog != last_dialog) log.frame_line(ctx.frame, "settings dialog " + (last_dialog = dialog));
}

// The scroll area's window from the last frame, so a scroll target can be
// applied before this frame lays it out.
ImGuiWindow* last_scroll_window(ImGuiID key) {
    // Reads the current window's storage, so it must run outside the child, where the ID was
    // stored. A missing entry reads as 0 and gives no window, as on the first frame.
    const ImGuiID id = ImGuiID(ImGui::GetStateStorage()->GetInt(key, 0));
    return id ? ImGui::FindWindowByID(id) : nullptr;
}

}  // namespace

void draw_settings_page(App& app, Ui& ui, const Rect& area) {
    SettingsPageState& page = app.settings_page;
    ensure_settings_page_defaults(page);
    const float inset = app.theme.floating ? kFloatingInset : 0.0f;
    if (!app.theme.floating) {
        ui.painter()->AddRectFilled(ImVec2(area.min_x, area.min_y), ImVec2(area.max_x, area.max_y), app.theme.surface1.word());
    }
    // Leaves before any style or child window is pushed, so nothing has to be undone.
    if (draw_header(app, ui, area, inset)) return;

    const Rect content = rect_from(area.min_x, area.min_y + kPageHeaderHeight, area.max_x, area.max_y);
    if (!content.has_area()) return;
    const SettingsColumns columns = settings_columns(content.min_x, content.width());

    const ImGuiID window_key = ImGui::GetID("settings-scroll-window");
    if (auto offset = take_settings_scroll_target(page)) {
        // Must come before BeginChild for the new offset to count in this frame's layout.
        if (ImGuiWindow* window = last_scroll_window(window_key)) ImGui::SetScrollY(window, *offset);
    }
    ImGui::SetCursorScreenPos(ImVec2(content.min_x, content.min_y));
    // With no automatic spacing or padding, the distances between sections come only from the
    // explicit gaps, and the recorded tops match what is drawn. PopStyleVar(2) at the end undoes
    // both.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("settings-scroll", ImVec2(content.width(), content.height()), false, ImGuiWindowFlags_NoBackground);
    ImGuiWindow* scroll = ImGui::GetCurrentWindow();
    // Written to the parent because the next frame looks the ID up before it enters the child.
    ImGui::GetCurrentWindow()->ParentWindow->StateStorage.SetInt(window_key, int(scroll->ID));
    const float content_top = scroll->DC.CursorStartPos.y;  // the top of the scrolled content, on screen
    // The column: its left edge and its width for everything inside.
    scroll->ContentRegionRect.Max.x = columns.sections_left + columns.sections_width;
    // Narrowing both rectangles makes the available width inside the child end at the column's
    // right edge, not at the window's.
    scroll->WorkRect.Max.x = scroll->ContentRegionRect.Max.x;
    // Moves the start of every following line to the column; setting the cursor alone would place
    // just the first item.
    ImGui::Indent(columns.sections_left - scroll->Pos.x);
    ImGui::SetCursorScreenPos(ImVec2(columns.sections_left, content_top + kTopGap));

    // A status no row asked for heads the page.
    if (!page.status_row) show_status_here(app, ui, 0.0f, kPageSectionGap);
    std::vector<std::pair<std::string, float>> tops;
    show_settings_sections(app, ui, content_top, tops);
    // Taken before the tail is added; the tail is then counted once, in content_height.
    const float used = ImGui::GetCursorScreenPos().y - content_top;
    ImGui::Dummy(ImVec2(0.0f, kContentTail));
    const float content_height = used + kContentTail;

    page.settings_section_tops = std::move(tops);
    page.settings_scroll_offset = std::max(ImGui::GetScrollY(), 0.0f);
    page.settings_viewport_height = scroll->InnerRect.GetHeight();
    // Needs the three values stored above from this same frame; run earlier, it would judge by the
    // previous layout.
    run_settings_scroll_spy(page, content_height);
    // Drawn inside the child but at fixed screen positions, so the list stays put while the
    // sections scroll past. It comes after the content was measured and so adds nothing to the
    // height.
    if (columns.navigation) draw_navigation(app, ui, columns.column_left, content.min_y + kTopGap);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    log_page_state(app, ui.gui, columns.navigation);
}

}  // namespace nb
