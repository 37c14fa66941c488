/*
 * Lays out and runs the band above the sounds. The main row is placed from the right edge
 * leftwards, because the width of one control decides where its neighbour ends; the title gets
 * what is left, and a second row of chips appears when there is a filter or a link. Controls write
 * into the App at once, and a new search, sort or duration reloads the sounds in the same frame.
 * The band's height and the chips are decided from the state at the start of the frame, so typing
 * reaches them one frame later. The import popup is driven by App flags and drawn after the
 * controls.
 */
#include "app/pages/library/library_toolbar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/kit/inputs.h"
#include "app/kit/menus.h"
#include "app/kit/navigation.h"
#include "app/kit/popup.h"
#include "app/kit/toggles.h"
#include "app/look/theme.h"
#include "app/model/file_import.h"
#include "app/model/job_polling.h"
#include "app/model/library_requests.h"
#include "app/model/library_texts.h"
#include "app/pages/converter/converter_parts.h"
#include "app/pages/library/import_menu.h"
#include "app/paint/shadows.h"
#include "core/links.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"

namespace nb {

namespace {

constexpr float kBand = 74.0f;
constexpr float kCompactBand = 56.0f;
constexpr float kChipsBand = 34.0f;
constexpr float kRowTop = 22.0f;
constexpr float kCompactRowTop = 12.0f;
constexpr float kRowHeight = 32.0f;
constexpr float kMaxRadius = 60.0f;
constexpr float kRightSidebarPad = 20.0f;
constexpr float kSwitchWidth = 70.0f;
constexpr float kControlGap = 7.0f;
constexpr float kMenuGap = 5.25f;
constexpr float kMenuTextPad = 36.0f;
constexpr float kDividerGap = 7.5f;
constexpr float kDividerHalf = 9.0f;
constexpr float kImportGap = 15.0f;
constexpr float kImportMenuWidth = 264.0f;
constexpr float kImportMenuLinkWidth = 320.0f;
constexpr float kImportMenuDrop = 40.0f;
constexpr float kTitleSize = 24.0f;
constexpr float kCompactTitleSize = 17.0f;
constexpr float kTitleRoom = 110.0f;
constexpr float kTitleMin = 60.0f;
constexpr float kPillGap = 10.0f;
constexpr float kPillMax = 150.0f;
constexpr float kPillPad = 16.0f;
constexpr float kPillHeight = 20.0f;
constexpr float kSearchRadius = 16.0f;
constexpr float kSearchFocusTime = 0.16f;
constexpr float kSearchTextSize = 12.5f;
constexpr float kSearchIconX = 17.5f;
constexpr float kSearchTextLeft = 33.0f;
constexpr float kSearchTextRight = 30.0f;
constexpr float kSearchEmptyRight = 12.0f;
constexpr float kClearSize = 26.0f;
constexpr float kClearInset = 17.0f;
constexpr float kHintWidth = 40.0f;
constexpr float kHintHeight = 18.0f;
constexpr float kHintInset = 8.0f;
constexpr float kChipsTop = 44.0f;
constexpr float kChipsHeight = 24.0f;
constexpr float kChipGap = 7.0f;
constexpr float kChipLabelMax = 190.0f;
constexpr float kRowHeightMenu = 46.0f;
constexpr float kRowMinWidth = 200.0f;

// Where the controls are, for the window tests and scripts ("click
// @library-sort"): the log line is written when it changes.
void log_controls(const Ui& ui, const std::vector<std::pair<const char*, Rect>>& controls) {
    // Done ahead of the log test, so scripted clicks find the controls with logging off too.
    for (const auto& [name, r] : controls) gui::set_script_target(std::string("library-") + name, center_x(r), center_y(r));
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    std::string line = "library controls";
    for (const auto& [name, r] : controls) {
        char text[96];
        std::snprintf(text, sizeof text, " %s=%.0f,%.0f,%.0f,%.0f", name, r.min_x, r.min_y, r.max_x, r.max_y);
        line += text;
    }
    static std::string last;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
}

// Scales with the theme, then applies the caller's cap, then rounds. With base 10 and cap 10,
// roundness 1.5 gives 15 and is cut to 10, while 0.33 gives 3.3 and becomes 3. Callers pass half
// the box height as cap where the ends should be at most round.
float radius(const Theme& t, float base, float cap = kMaxRadius) {
    return std::round(std::min(std::clamp(base * t.roundness, 0.0f, kMaxRadius), cap));
}

std::vector<DropdownOption> dropdown_options(const std::vector<MenuOption>& options) {
    std::vector<DropdownOption> out;
    for (const auto& o : options) out.push_back({o.key, o.label});
    return out;
}

// The dropdown shows a key that no row has as itself: an unknown key is
// passed as the label the menu reads for it.
std::string shown_key(const std::vector<MenuOption>& options, const std::string& key) {
    // A known key goes back unchanged, which lets the dropdown mark its row.
    for (const auto& o : options) {
        if (o.key == key) return key;
    }
    return option_label(options, key);
}

// What the search box remembers between frames: the text the editor last
// left, so a change made elsewhere (the clear button, a chip, Escape) is
// noticed and the editor lets go of its own copy; and a focus request whose
// cursor still has to be put at the end.
struct SearchMemory {
    std::string seen;
    bool cursor_to_end = false;
};
// One memory for the whole program, built on first use. That suits a single search box; a second
// one would have to bring its own.
SearchMemory& search_memory() {
    static SearchMemory memory;
    return memory;
}

// search_memory().seen is left alone on purpose of the check in draw_search_box(): with "abc" seen
// and an empty search, the next frame finds a difference and drops the editor's copy. The search
// is emptied before the reload, which works from the App.
void clear_search(App& app) {
    app.search.clear();
    app.focus_search = true;
    reload_sounds(app);
}

void draw_search_box(App& app, Ui& ui, const Rect& box) {
    const Theme& t = ui.theme;
    const WidgetId id = gui::widget_id("library-search");
    SearchMemory& memory = search_memory();
    // Has to run before the editor does, while `seen` still holds what the editor left on the
    // previous frame.
    if (app.search != memory.seen) forget_text_edit();
    // Drawn items keep their focus: the box registers its editor, so the
    // focus the editor takes lasts from frame to frame and the ring shows.
    interact(ui, id, box, Sense::Hover);
    // Takes 0.16 s at motion speed 1. At 0 the time falls back to kMinAnimationTime, so it does
    // not become zero.
    const float f = ui.gui.animate_bool(id, "f", ui.input().has_focus(id),
                                        std::max(t.motion_speed * kSearchFocusTime, kMinAnimationTime));
    const float r = radius(t, kSearchRadius, kSearchRadius);
    const float m = center_y(box);
    if (f > 0) {
        // The ring lies 3 outside the box, so its radius grows by the same 3 to stay parallel at
        // the corners.
        kit::stroke_rect_inside(ui, grow_rect(box, 3.0f), r + 3.0f, accent_tint(t.contrast, t.accent_rgb, 0.16f * f), 3.0f);
        paint_accent_glow(ui.painter(), t, box, r, 0.5f * f);
    }
    kit::fill_rect(ui, box, r, lerp_color(Color32{0, 0, 0, 0x33}, Color32{0, 0, 0, 0x42}, f));
    kit::stroke_rect_inside(ui, box, r, lerp_color(kit::white(0.115f), accent_tint(t.contrast, t.accent_rgb, 0.5f), f));
    kit::paint_icon_at(ui, rect_around(box.min_x + kSearchIconX, m, 15.0f, 15.0f), Icon::Search, 15.0f,
                       lerp_color(t.text4, t.text2, f));

    // The request is used up here, so it asks for focus once. Focus may arrive on a later frame,
    // which is why cursor_to_end is kept apart from it.
    if (app.focus_search) {
        app.focus_search = false;
        request_text_focus(ui, id);
        memory.cursor_to_end = true;
    }
    // A copy from before the editor runs shows whether the user typed on this frame; changes made
    // elsewhere have done their own reload.
    const std::string before = app.search;
    // The clear button's room is kept only while there is text to clear, so
    // that the placeholder fits a narrow box.
    const float right = app.search.empty() ? kSearchEmptyRight : kSearchTextRight;
    const Rect inner = rect_from(box.min_x + kSearchTextLeft, m - 9.0f, box.max_x - right, m + 9.0f);
    const EditResponse edit =
        bare_text_editor(ui, id, app.search, "Search sounds", inner, kSearchTextSize, memory.cursor_to_end);
    // The flag is still passed on the frame the focus arrives and is dropped on the first one
    // after it. Left set, it would keep asking for the cursor at the end while the user edits.
    if (edit.has_focus && !edit.gained_focus) memory.cursor_to_end = false;
    memory.seen = app.search;
    // Every change asks again at once: the list follows the typing.
    if (app.search != before) reload_sounds(app);

    // Tested after the editor ran, so the button shows on the very frame the first letter is
    // typed.
    if (!app.search.empty()) {
        IconButtonSpec clear;
        clear.icon = Icon::Close;
        clear.tooltip = "Clear search";
        clear.size = 12.0f;
        clear.small = true;
        const Rect clear_rect = rect_around(box.max_x - kClearInset, m, kClearSize, kClearSize);
        gui::set_script_target("library-search-clear", center_x(clear_rect), center_y(clear_rect));
        if (icon_button_at(ui, clear, clear_rect, gui::widget_id("library-search-clear"))
                .clicked_or_activated())
            clear_search(app);
    } else if (box.min_x + kSearchTextLeft + kit::text_width(ui, "Search sounds", proportional(kSearchTextSize)) + 8.0f <=
               box.max_x - 48.0f) {
        // The hint only where the placeholder ends before it.
        const Rect hint = rect_from(box.max_x - 48.0f, m - kHintHeight / 2, box.max_x - kHintInset, m + kHintHeight / 2);
        const float hr = radius(t, 6.0f, 9.0f);
        kit::fill_rect(ui, hint, hr, kit::white(0.06f));
        kit::stroke_rect_inside(ui, hint, hr, kit::white(0.062f));
        const float w = kit::text_width(ui, "Ctrl K", semibold(10.0f));
        kit::paint_text_line(ui, center_x(hint) - w / 2, m, "Ctrl K", semibold(10.0f), t.text4, kHintWidth);
    }
}

// Gives up its parts in order as space shrinks: first the count pill, then the title with it.
void draw_title_and_count(App& app, Ui& ui, float x0, float m, float search_left, bool compact) {
    // On a narrow band the search box keeps its least width and reaches into
    // the title's room: the title gives way rather than run under the box
    // (the sidebar still names the view).
    if (search_left - x0 - kTitleRoom < kTitleMin) return;
    const Theme& t = ui.theme;
    // With x0 = 20 and the search box at 300, the title may take 300 - 20 - 110 = 170. At 180 just
    // 50 would be left, under the minimum of 60, and the test above has already returned.
    const Rect title = kit::paint_text_line(ui, x0, m, library_title(app), bold(compact ? kCompactTitleSize : kTitleSize),
                                            t.text, search_left - x0 - kTitleRoom);
    const std::string count = sound_count_text(app.sounds.size(), app.total);
    const float left = title.max_x + kPillGap;
    const float width = std::min(kit::text_width(ui, count, semibold(11.0f)), kPillMax) + kPillPad;
    // The pill is left out whole rather than cut. It must end more than 8 before the search box:
    // from 200 with a width of 60 it needs the box to start beyond 268.
    if (left + width >= search_left - 8.0f) return;
    const float top = m - 10.0f + (compact ? 0.5f : 1.5f);
    const Rect pill = rect_from(left, top, left + width, top + kPillHeight);
    const float pr = radius(t, 10.0f, 10.0f);
    kit::fill_rect(ui, pill, pr, kit::white(0.06f));
    kit::stroke_rect_inside(ui, pill, pr, kit::white(0.05f));
    kit::paint_text_line(ui, left + 8.0f, center_y(pill), count, semibold(11.0f), t.text3, width - 15.0f);
}

// The Import button's menu; the App's flag is the truth, the kit's popup
// follows it and reports outside presses and Escape.
void draw_import_menu(App& app, Ui& ui, const Rect& button, float y0) {
    const WidgetId popup = gui::widget_id("library-import-menu");
    if (!app.import_menu_open) {
        if (popup_is_open(ui, popup)) close_popup(ui, popup);
        return;
    }
    // The button goes along as the popup's anchor, so a press on it is left to the button's own
    // toggle. Were it taken as an outside press, the menu would close and the toggle could open it
    // again.
    if (!popup_is_open(ui, popup)) open_popup(ui, popup, button);
    const float width = app.import_links_mode ? kImportMenuLinkWidth : kImportMenuWidth;
    const MenuFrame frame = menu_frame(ui.theme.contrast, ui.theme.roundness);
    ImportMenuOutputs out;
    bool drawn = false;
    // The right edge stays under the button's right edge, so the change from 264 to 320 in link
    // mode widens the menu to the left. The frame's margins come off both sides of the content
    // width.
    if (begin_popup_at(ui, popup, button.max_x - width, y0 + kImportMenuDrop, width - 2 * frame.inner_margin, frame)) {
        drawn = true;
        out = show_import_menu_items(app, ui, width);
        end_popup(ui);
    }
    // The kit closed it: a press outside the menu and the button, or Escape.
    if (!drawn || !popup_is_open(ui, popup)) out.close = true;
    // Closing is left to the block at the end, which also resets the form.
    if (out.links) {
        import_links(app, *out.links);
        out.close = true;
    }
    // The menu is put away before the picker is started. The link mode needs no reset here, as the
    // files row is shown only when that mode is off.
    if (out.pick_files) {
        app.import_menu_open = false;
        close_popup(ui, popup);
        pick_and_import_audio_files(app);
    }
    // The shared way out for a cancel, a sent link, an outside press and Escape. Clearing mode and
    // text makes the next opening start with the two rows and an empty field.
    if (out.close) {
        app.import_menu_open = false;
        app.import_links_mode = false;
        app.import_links_text.clear();
        close_popup(ui, popup);
    }
}

// `trimmed` and `link` describe the search as it was before this frame's typing, while the filters
// are read from the App as they are now.
void draw_chips(App& app, Ui& ui, float x0, float x1, float top, const std::string& trimmed, bool link) {
    const Theme& t = ui.theme;
    ImGui::SetCursorScreenPos(ImVec2(x0, top));
    float x = x0;
    // Reads the rect of the last ImGui item, so it must follow a chip directly, with nothing else
    // submitted in between.
    auto next = [&] {
        x = ImGui::GetItemRectMax().x + kChipGap;
        ImGui::SetCursorScreenPos(ImVec2(x, top));
    };
    // Once a chip is pressed the remaining filter chips are skipped for this frame, as the state
    // they would show has just changed.
    bool changed = false;
    if (!trimmed.empty()) {
        if (chip(ui, gui::widget_id("chip-search"), Icon::Search, trimmed, true, kChipLabelMax)) {
            clear_search(app);
            changed = true;
        }
        next();
    }
    if (!changed && app.duration_filter != "all") {
        if (chip(ui, gui::widget_id("chip-duration"), Icon::Clock, option_label(duration_options(), app.duration_filter),
                 true, kChipLabelMax)) {
            app.duration_filter = "all";
            reload_sounds(app);
            changed = true;
        }
        next();
    }
    // This text button is the last of the filters, so it uses the `x` that next() left and needs
    // no step after it.
    if (!changed && filters_active(app)) {
        const float w = kit::text_width(ui, "Clear all", medium(11.5f)) + 4.0f;
        const Rect r = rect_from(x, top, x + w, top + kChipsHeight);
        const WidgetId id = gui::widget_id("chip-clear-all");
        const Response resp = interact(ui, id, r, Sense::Click);
        kit::paint_text_line(ui, x, center_y(r), "Clear all", medium(11.5f), resp.hovered ? t.text : t.text3, w);
        if (resp.clicked_or_activated()) {
            // Both filters are reset first and one reload covers them; clear_search() would add a
            // second.
            app.search.clear();
            app.duration_filter = "all";
            app.focus_search = true;
            reload_sounds(app);
        }
    }
    if (link) {
        ButtonSpec spec;
        spec.icon = Icon::Download;
        spec.label = "Import this link";
        spec.kind = ButtonKind::Primary;
        spec.small = true;
        const float w = pill_button_width(ui, spec);
        const float cy = top + kChipsHeight / 2;
        // The button is 28 high in a row of 24, so it reaches 2 above and 2 below the chips.
        const Rect r = rect_from(x1 - w, cy - 14.0f, x1, cy + 14.0f);
        const WidgetId id = gui::widget_id("chip-import-link");
        if (paint_pill_button(ui, spec, r, interact(ui, id, r, Sense::Click)).clicked_or_activated()) {
            // `trimmed` is a copy of its own, so emptying the search afterwards does not touch the
            // link being imported.
            import_links(app, trimmed);
            app.search.clear();
            reload_sounds(app);
        }
    }
}

}  // namespace

// Draws one row and returns the raw response; what a press means is up to the caller.
Response menu_action_row(Ui& ui, WidgetId id, Icon icon, std::string_view title, std::string_view subtitle) {
    const Theme& t = ui.theme;
    // Keeps 200 as the least width, even where less is available.
    const Rect r = allocate(ui, std::max(available_width(), kRowMinWidth), kRowHeightMenu);
    const Response resp = interact(ui, id, r, Sense::Click);
    // The hover value fades the tint in and out, up to an alpha of 0.14.
    const float h = animate(ui, id, "h", resp.hovered);
    kit::fill_rect(ui, r, radius(t, 10.0f), accent_tint(t.contrast, t.accent_rgb, 0.14f * h));
    const float cy = center_y(r);
    paint_icon_tile(ui, rect_from(r.min_x + 8.0f, cy - 15.0f, r.min_x + 38.0f, cy + 15.0f), icon, 14.0f);
    const float x = r.min_x + 49.0f;
    kit::paint_text_line(ui, x, cy - 7.5f, title, semibold(12.5f), t.text, r.max_x - x - 8.0f);
    kit::paint_text_line(ui, x, cy + 9.0f, subtitle, proportional(11.0f), t.text4, r.max_x - x - 8.0f);
    return resp;
}

float show_library_toolbar(App& app, Ui& ui, const Rect& rect) {
    const Theme& t = ui.theme;
    const float L = rect.min_x, T = rect.min_y, R = rect.max_x;
    const std::string trimmed(trim_unicode_whitespace(app.search));
    const bool link = is_youtube_url(trimmed);
    // A link opens the chips row by itself, since it needs room for its import button.
    const bool chips = filters_active(app) || link;
    const bool compact = app.settings.header_style == "compact";
    // The band is 74 or 56 high, and 108 or 90 with chips. The chips start 44 below the row's top:
    // at 22 + 44 = 66 in the normal band, ending at 90.
    const float band = (compact ? kCompactBand : kBand) + (chips ? kChipsBand : 0.0f);
    const float y0 = T + (compact ? kCompactRowTop : kRowTop);
    const float m = y0 + kRowHeight / 2;

    if (!t.floating) {
        kit::fill_rect(ui, rect_from(L, T, R, T + band), 0.0f, fade_color_if(t.animated_background, t.surface1, 0.86f));
        kit::line(ui, L, T + band - 0.5f, R, T + band - 0.5f, kit::white(0.062f));
    }
    window_drag_area(ui, rect_from(L, T, R, T + band), gui::widget_id("library-band"));

    // The same formula as side_margin() in library_states.cpp, which keeps the right edges of the
    // toolbar and of floating panels in line. Change both together.
    const float p = std::max(std::round(t.density * 20.0f), 14.0f);
    const float x0 = app.settings.sidebar_position == "right" ? L + kRightSidebarPad : L + p;
    const float x1 = R - p;

    // Right to left on the main row.
    ImGui::SetCursorScreenPos(ImVec2(x1 - kSwitchWidth, y0));
    const std::vector<SegmentOption> modes = {{"grid", "Grid view", Icon::Grid}, {"list", "List view", Icon::List}};
    if (auto chosen = segmented_control(ui, gui::widget_id("library-view-mode"), modes, app.settings.view_mode, true,
                                        true, kSwitchWidth)) {
        // The view mode is a setting, not a filter: it is marked as changed and the sounds are not
        // loaded again.
        app.settings.view_mode = *chosen;
        mark_settings_changed(app);
    }

    const auto sorts = sort_options(app.view);
    // The width follows the chosen label, so a longer choice pushes everything to its left. With
    // x1 = 980 and a width of 100, the switch takes 910 to 980 and this control 803 to 903; the
    // duration then ends at 797.75.
    const float sort_w = kit::text_width(ui, option_label(sorts, app.sort), medium(12.5f)) + kMenuTextPad;
    const float sort_right = x1 - kSwitchWidth - kControlGap;
    ImGui::SetCursorScreenPos(ImVec2(sort_right - sort_w, y0));
    if (auto chosen = dropdown(ui, gui::widget_id("library-sort"), dropdown_options(sorts),
                               shown_key(sorts, app.sort), false, sort_w)) {
        app.sort = *chosen;
        reload_sounds(app);
    }

    const auto durations = duration_options();
    const float dur_w = kit::text_width(ui, option_label(durations, app.duration_filter), medium(12.5f)) + kMenuTextPad;
    const float dur_right = sort_right - sort_w - kMenuGap;
    const float dur_left = dur_right - dur_w;
    ImGui::SetCursorScreenPos(ImVec2(dur_left, y0));
    if (auto chosen = dropdown(ui, gui::widget_id("library-duration"), dropdown_options(durations),
                               shown_key(durations, app.duration_filter), app.duration_filter != "all", dur_w)) {
        app.duration_filter = *chosen;
        reload_sounds(app);
    }
    // The import button ends 15 before the duration control, so 7.5 puts the divider halfway
    // between them.
    const float divider = dur_left - kDividerGap;
    kit::line(ui, divider, m - kDividerHalf, divider, m + kDividerHalf, kit::white(0.062f));

    ButtonSpec import;
    import.icon = Icon::Upload;
    import.tooltip = "Import audio";
    import.trailing_icon = Icon::ChevronDown;
    import.label = "Import";
    import.kind = ButtonKind::Primary;
    import.busy = any_import_running(app);
    const float import_right = dur_left - kImportGap;
    const Rect import_rect = rect_from(import_right - pill_button_width(ui, import), y0, import_right, y0 + kRowHeight);
    const WidgetId import_id = gui::widget_id("library-import");
    if (paint_pill_button(ui, import, import_rect, interact(ui, import_id, import_rect, Sense::Click))
            .clicked_or_activated()) {
        // Toggled before the menu is drawn further down, so a press opens or closes it on this
        // same frame. Both ways the link form is reset.
        app.import_menu_open = !app.import_menu_open;
        app.import_links_mode = false;
        app.import_links_text.clear();
    }

    const float search_right = import_rect.min_x - kControlGap;
    // The box keeps its right end and grows to the left, so its width must be known before the
    // title learns how much room it has.
    const float search_w = search_box_width(R - L, x0, search_right);
    const Rect search = rect_from(search_right - search_w, y0, search_right, y0 + kRowHeight);
    draw_title_and_count(app, ui, x0, m, search.min_x, compact);
    draw_search_box(app, ui, search);

    if (chips) draw_chips(app, ui, x0, x1, y0 + kChipsTop, trimmed, link);
    // Comes after the button, whose rect it hangs from and whose press it has to see.
    draw_import_menu(app, ui, import_rect, y0);
    log_controls(ui, {{"search", search},
                      {"import", import_rect},
                      {"duration", rect_from(dur_left, y0, dur_right, y0 + kRowHeight)},
                      {"sort", rect_from(sort_right - sort_w, y0, sort_right, y0 + kRowHeight)},
                      {"grid", rect_from(x1 - kSwitchWidth, y0, x1 - kSwitchWidth / 2, y0 + kRowHeight)},
                      {"list", rect_from(x1 - kSwitchWidth / 2, y0, x1, y0 + kRowHeight)}});
    // The height settled at the start, even if a filter changed meanwhile; the next frame returns
    // the new one.
    return band;
}

}  // namespace nb
