/*
 * Shows the menu for one sound and carries out what is picked from it. app.context_menu holds the
 * sound, the pointer position and the opening time, and the menu is drawn for as long as that
 * optional has a value. show_sound_context_menu places and paints the window,
 * show_sound_menu_items draws the rows and reports a choice without touching the app, and
 * run_sound_menu_choice acts on it once the window has ended. The action keys are plain strings
 * shared by those last two functions and must match. A choice or a press outside empties the
 * optional and so closes the menu.
 */
#include "app/panels/sound_menu.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/audio/playback.h"
#include "app/kit/draw.h"
#include "app/kit/menus.h"
#include "app/kit/popup.h"
#include "app/kit/text.h"
#include "app/layout/area_window.h"
#include "app/layout/window_frame.h"
#include "app/look/theme.h"
#include "app/model/confirm_dialog.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "app/paint/particles.h"
#include "app/paint/shadows.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"
#include "platform/gui/stand_ins.h"

namespace nb {

namespace {

// The height assumed for a menu without collections. It serves to place the menu, while the window
// itself sizes to its contents, so a change to the rows calls for a new value here.
constexpr float kBaseHeight = 224.0f;
constexpr float kCollectionRow = 28.0f;
constexpr float kCollectionHeader = 33.0f;
constexpr float kEdgeGap = 8.0f;
constexpr float kPopTime = 0.18f;
constexpr float kSettle = 2.0f;
// Seconds after opening during which presses outside are ignored, so that the press that opened
// the menu does not close it again.
constexpr double kOpeningPress = 0.05;
constexpr const char* kNoColor = "#22D3EE";

void log_menu(const Rect& r, const std::vector<std::pair<std::string, Rect>>& rows) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    std::string line;
    char part[96];
    std::snprintf(part, sizeof part, "sound-menu at %.0f,%.0f,%.0f,%.0f", r.min_x, r.min_y, r.max_x, r.max_y);
    line = part;
    for (const auto& [key, row] : rows) {
        std::snprintf(part, sizeof part, " %s=%.0f,%.0f,%.0f,%.0f", key.c_str(), row.min_x, row.min_y, row.max_x,
                      row.max_y);
        line += part;
    }
    // Kept across frames so an unchanged menu is logged once. A menu opened again at the same
    // place with the same rows adds no new line either.
    static std::string last;
    if (line == last) return;
    last = line;
    log.line(line);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border of two adjoining rectangles is in only one of them.
bool inside(const Rect& r, float x, float y) { return x >= r.min_x && x < r.max_x && y >= r.min_y && y < r.max_y; }

// A press of any pointer button in this frame outside `menu`.
bool pressed_outside(const Ui& ui, const Rect& menu) {
    for (const auto& event : ui.gui.events) {
        // Releases are skipped, so letting go of a button outside the menu does not count. The
        // position comes from the event itself, not from where the pointer is by the end of the
        // frame.
        if (event.kind != gui::InputEvent::Kind::PointerButton || !event.pressed) continue;
        if (!inside(menu, event.x, event.y)) return true;
    }
    return false;
}

}  // namespace

float sound_menu_height(std::size_t collections) {
    if (collections == 0) return kBaseHeight;
    // Three collections give 224 + 3 × 28 + 33 = 341; the 33 is added once for the separator and
    // heading, which are drawn only when there are collections.
    return kBaseHeight + static_cast<float>(collections) * kCollectionRow + kCollectionHeader;
}

std::pair<float, float> sound_menu_origin(float px, float py, float height, const Rect& screen) {
    // Opens to the right of the pointer, or to its left when the width plus the 8 px gap would
    // pass the screen's edge. The next line keeps a flipped menu from starting left of 8.
    float x = screen.max_x < px + kSoundMenuWidth + kEdgeGap ? px - kSoundMenuWidth : px;
    x = std::max(x, kEdgeGap);
    // Opens upward when there is no room below. With a height of 224 on a screen ending at 800, a
    // press at 700 gives 700 - 224 = 476. When there is too little room above as well, the top
    // stays at 8 and the menu may run past the bottom.
    const float y = screen.max_y < py + height + kEdgeGap ? std::max(py - height, kEdgeGap) : py;
    return {x, y};
}

SoundMenuChoice show_sound_menu_items(Ui& ui, float width, bool is_favorite, const std::vector<ui::Collection>& collections) {
    (void)width;
    SoundMenuChoice choice;
    std::vector<std::pair<std::string, Rect>> rows;
    // Draws an action row, records its rectangle under the key and registers a "menu-" script
    // target at its centre. The key is also what run_sound_menu_choice compares, so renaming one
    // here means renaming it there.
    auto row = [&](Icon icon, const char* label, const char* key, bool destructive = false) {
        const Response r = menu_item(ui, MenuIcon::named(icon), label, false, destructive);
        rows.emplace_back(key, to_rect(r.rect));
        gui::set_script_target(std::string("menu-") + key, center_x(to_rect(r.rect)), center_y(to_rect(r.rect)));
        if (r.clicked_or_activated()) choice.action = key;
    };
    row(Icon::Play, "Play", "play");
    row(is_favorite ? Icon::HeartSolid : Icon::Heart, is_favorite ? "Remove from favorites" : "Add to favorites", "fav");
    row(Icon::Sliders, "Details\u2026", "details");
    if (!collections.empty()) {
        menu_separator(ui);
        const Rect strip = allocate(ui, available_width(), 24.0f);
        const TextFont font = semibold(10.5f);
        // Bottom-aligned 6 px above the strip's bottom.
        kit::paint_text_line(ui, strip.min_x + 9.0f, strip.max_y - 6.0f - font.size * 0.6f, "Add to collection", font,
                             ui.theme.text4, strip.width() - 9.0f);
        for (const auto& c : collections) {
            // A missing colour and an empty one are treated alike and get the default dot.
            const std::string hex = c.color && !c.color->empty() ? *c.color : kNoColor;
            const Response r = menu_item(ui, MenuIcon::color_dot(hex), c.name, false, false);
            rows.emplace_back("collection-" + std::to_string(c.id), to_rect(r.rect));
            if (r.clicked_or_activated()) choice.collection = c.id;
        }
    }
    menu_separator(ui);
    row(Icon::Wand, "Re-categorize", "recat");
    row(Icon::Copy, "Copy file path", "copy");
    row(Icon::Folder, "Show in Files", "finder");
    menu_separator(ui);
    row(Icon::Trash, "Delete\u2026", "delete", true);
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    log_menu(rect_from(window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y),
             rows);
    return choice;
}

void run_sound_menu_choice(App& app, const SoundMenuChoice& choice) {
    if (!app.context_menu) return;
    // Copied, not referenced: the optional is emptied below while the sound is still needed for
    // the action.
    const ContextMenu menu = *app.context_menu;
    const ui::Sound& sound = menu.sound;
    // A collection goes first; if both fields were set, the action would be ignored.
    if (choice.collection) {
        add_to_collection(app, sound, *choice.collection);
        app.context_menu.reset();
        return;
    }
    if (!choice.action) return;
    // Closed before the action runs, so an action that opens something else, such as the details,
    // starts with the menu already gone.
    app.context_menu.reset();
    const std::string& key = *choice.action;
    if (key == "play") {
        play_from_list(app, sound);
    } else if (key == "fav") {
        // is_favorite still holds the state from before the click, so the sparkle appears only
        // when a favourite is added. It is left out when celebrations are off or motion speed is
        // 0.
        if (!sound.is_favorite && app.settings.celebrations && app.theme.motion_speed > 0.0f) {
            fx_sparkle_burst(app.fx, app.frame_time, menu.x, menu.y);
        }
        toggle_favorite(app, sound);
    } else if (key == "details") {
        open_detail(app, sound);
    } else if (key == "recat") {
        send_change_by_id(app, RequestTag::for_sound(RequestKind::Recategorize, sound.id), "POST",
                          "/api/sounds/" + std::to_string(sound.id) + "/recategorize", Json(), sound.library);
    } else if (key == "copy") {
        // The toolkit's clipboard takes its own text, stand-ins and all.
        ImGui::SetClipboardText(gui::stand_ins().to_toolkit(sound.filepath).text.c_str());
    } else if (key == "finder") {
        // The hook is optional; when it is not set the menu just closes.
        if (app.hooks.reveal_in_explorer) app.hooks.reveal_in_explorer(sound.filepath);
    } else if (key == "delete") {
        ask_delete_sound(app, sound);
    }
}

void show_sound_context_menu(App& app, Ui& ui) {
    if (!app.context_menu) return;
    const Theme& t = ui.theme;
    // A reference into app.context_menu, which must not be used once run_sound_menu_choice or the
    // outside press has emptied the optional.
    const ContextMenu& menu = *app.context_menu;
    const float height = sound_menu_height(app.collections.size());
    // Runs from 0 to 1 over 0.18 s at motion speed 1, so 0.09 s after opening it is 0.5. The small
    // floor avoids dividing by zero at motion speed 0.
    const float progress = std::clamp(
        static_cast<float>((app.frame_time - menu.opened_at) / std::max(t.motion_speed * kPopTime, 0.0001f)), 0.0f, 1.0f);
    const float e = ease_out(progress);
    if (progress < 1.0f) ui.gui.request_repaint();
    auto [x, y] = sound_menu_origin(menu.x, menu.y, height, window_rect());
    // The menu starts 2 px above its place and settles down onto it as e reaches 1.
    y -= (1.0f - e) * kSettle;

    const MenuFrame frame = menu_frame(t.contrast, t.roundness);
    ImGui::SetNextWindowPos(ImVec2(std::round(x), std::round(y)));
    // The equal minimum and maximum fix the width, while the height is free to follow the
    // contents.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kSoundMenuWidth, 0.0f), ImVec2(kSoundMenuWidth, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.inner_margin, frame.inner_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::Begin("##sound-menu", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::BringWindowToDisplayFront(window);
    // ImGui sizes an auto-resizing window from the contents of the previous frame, so this
    // rectangle trails a change in the rows by one frame.
    const Rect r = rect_from(window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    ImDrawList* dl = window->DrawList;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The shadow reaches beyond the window, whose own clip rectangle would cut it off. Passing
    // false replaces that clip instead of intersecting with it.
    dl->PushClipRect(ImVec2(-display.x, -display.y), ImVec2(2 * display.x, 2 * display.y), false);
    paint_shadow(dl, r, frame.corner_radius, frame.shadow_dy, frame.shadow_blur, frame.shadow_spread, frame.shadow);
    dl->PopClipRect();
    kit::fill_rect(ui, r, frame.corner_radius, frame.fill);
    kit::stroke_rect_inside(ui, r, frame.corner_radius, frame.stroke, frame.stroke_width);
    // The menu region senses clicks, so a click between rows stays inside.
    interact(ui, scoped_id("sound-menu"), r, Sense::Click);
    const SoundMenuChoice choice =
        show_sound_menu_items(ui, kSoundMenuWidth, menu.sound.is_favorite, app.collections);
    // Starting at vertex 0 includes the shadow and the frame in the fade. The offsets are 0
    // because the settling is already part of the window's position.
    fade_and_move_window(window, 0, std::clamp(e, 0.0f, 1.0f), 0.0f, 0.0f);
    ImGui::End();
    // Must equal the number of PushStyleVar calls above.
    ImGui::PopStyleVar(4);

    // Handled after End, so the window and the style stack are complete before the state behind
    // the menu is changed.
    if (choice.action || choice.collection) {
        run_sound_menu_choice(app, choice);
        return;
    }
    if (app.frame_time - menu.opened_at > kOpeningPress && pressed_outside(ui, r)) {
        app.context_menu.reset();
        gui::FrameLog::instance().frame_line(ui.gui.frame, "sound-menu closed by an outside press");
    }
}

}  // namespace nb
