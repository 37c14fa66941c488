/*
 * Builds one whole interface frame: it settles state first, then draws, then lets the automation
 * act on the result. The steps share their state through App, where `frame_time` holds the real
 * time of the last full frame and `clock` a clamped copy for animations. update_app_frame runs the
 * steps in an order that matters, since replies, fonts and styles must be in place before anything
 * is drawn from them. update_backdrop_alone is the lighter path, which moves just the scene and
 * leaves the other clocks alone.
 */
#include "app/shell/frame.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "app/layout/confirm_dialog.h"
#include "app/layout/drop_overlay.h"
#include "app/layout/notices.h"
#include "app/layout/window_frame.h"
#include "app/look/fonts.h"
#include "app/paint/backdrop.h"
#include "app/kit/ui.h"
#include "app/look/theme.h"
#include "app/audio/playback.h"
#include "app/model/desktop_actions.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app/model/shortcuts.h"
#include "app/kit/inputs.h"
#include "app/kit/text.h"
#include "app/paint/particles.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "app/panels/sound_menu.h"
#include "app/shell/drag_out.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr double kMaxFrameStep = 1.0 / 30.0;
constexpr double kEntranceRestartDelay = 0.4;
// Measured against `frame_time`, so a highlight ages in real time and not with the clamped clock.
constexpr double kRecentlyAddedFor = 1.9;
constexpr double kSettingsSaveRepaint = 0.32;

ImVec4 to_vec4(Color32 c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

bool is_list_view(const View& view) {
    return view.kind == ViewKind::All || view.kind == ViewKind::Favorites || view.kind == ViewKind::Recent ||
           view.kind == ViewKind::Collection;
}

// Takes the waiting replies in one batch. The log lines come first because the batch is moved away
// to handle_api_responses at the end.
void handle_pending_replies(App& app, gui::GuiContext& ctx) {
    std::vector<ApiReply> replies = drain_replies(app.backend);
    gui::FrameLog& log = gui::FrameLog::instance();
    if (log.enabled()) {
        char line[128];
        std::snprintf(line, sizeof line, "frame %llu t=%.1f replies=%zu", static_cast<unsigned long long>(ctx.frame),
                      log.now_ms(), replies.size());
        log.line(line);
        // The benchmark's end of a keystroke: the frame that takes its list.
        for (const ApiReply& reply : replies) {
            if (reply.tag.kind != RequestKind::SoundList) continue;
            log.frame_line(ctx.frame, "sound list " + std::to_string(reply.tag.generation) + " taken, status " +
                                          std::to_string(reply.response.status));
        }
    }
    handle_api_responses(app, std::move(replies));
}

void save_settings_when_due(App& app, gui::GuiContext& ctx) {
    // Read before the save below, which may change the flag. A false result counts as a finished
    // save only if something was waiting beforehand; otherwise the log would report a save on idle
    // frames.
    const bool waiting = app.settings_dirty;
    if (save_settings_if_due(app)) {
        // Without this timer an otherwise idle interface might draw no frame in which to try the
        // save again.
        ctx.request_repaint_after(kSettingsSaveRepaint);
    } else if (waiting) {
        gui::FrameLog::instance().frame_line(ctx.frame, "settings saved");
    }
}

void advance_playback(App& app, gui::GuiContext& ctx) {
    // Each frame that still has playback to follow asks for the next, so the chain ends by itself
    // when update_playback returns false.
    if (update_playback(app)) ctx.request_repaint();
}

// The library's keys, from the frame's raw presses, so the keys the toolkit
// has no name for and the scripted "key" steps reach them too.
void handle_keyboard_shortcuts(App& app, gui::GuiContext& ctx) {
    const std::vector<KeyPress> presses = key_presses(ctx.events);
    if (presses.empty()) return;
    ShortcutActions actions;
    actions.open_detail = [](App& a, const ui::Sound& sound) { open_detail(a, sound); };
    actions.close_detail = close_detail;
    actions.play_from_list = play_from_list;
    actions.toggle_playback = toggle_playback;
    actions.play_adjacent = play_adjacent;
    actions.toggle_favorite = toggle_favorite;
    actions.reload_sounds = reload_sounds;
    handle_shortcuts(app, presses, text_editor_active(), actions);
    // The shortcuts may have changed state that is drawn, so another frame follows even if no key
    // matched.
    ctx.request_repaint();
}

// By the time since the scene last moved, whichever kind of frame moved it.
void move_scene(App& app, gui::GuiContext& ctx) {
    // Full frames and backdrop-only frames both come through here and share `scene_time`, so a
    // stretch of time is counted once whichever kind of frame comes next.
    advance_scene_clock(app, ctx, ctx.time - app.scene_time, ctx.focused);
    app.scene_time = ctx.time;
}

void schedule_hover_preview(App& app, gui::GuiContext& ctx) {
    if (auto wait = update_hover_preview(app)) ctx.request_repaint_after(*wait);
}

// For the window tests, written when it changes: whether the interface asked
// for its next frame at once (a transition, an effect, input settling) or
// only on a timer, as a spinner turning does. From a settled frame on, the
// frames draw only what moves on its timer.
void log_settled(gui::GuiContext& ctx, std::uint64_t requests_before) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // The counter was read at the start of the frame. An unchanged value means nothing asked for
    // an immediate frame since then; timed requests are told apart by not counting here.
    const bool settled = ctx.repaint->loop_requests_now() == requests_before;
    // Empty until the first logged frame, so that frame writes a line whichever state it finds.
    // After that only a change does.
    static std::optional<bool> logged;
    if (logged == settled) return;
    logged = settled;
    log.frame_line(ctx.frame, settled ? "interface settled" : "interface moving");
}

}  // namespace

std::string format_view_key(const App& app) { return view_debug_text(app.view) + ":" + app.category; }

// A two-second pause moves `clock` on by just 1/30 s, so animations resume where they were instead
// of jumping to their end. A time that runs backwards adds nothing.
void advance_frame_clock(App& app, double now) {
    const double step = now - app.frame_time;
    app.clock += std::min(kMaxFrameStep, std::max(0.0, step));
    // Zero stands for "not set yet". If the first step is zero, the clock is still zero too, and a
    // later frame fills this in.
    if (app.first_frame_clock == 0.0) app.first_frame_clock = app.clock;
    // Stores the real time, not the clamped one, so the next step is measured from this frame and
    // a long pause is not paid off in instalments.
    app.frame_time = now;
    std::string key = format_view_key(app);
    if (key != app.view_key) {
        // Changing only the category changes the key as well, so a filter change restarts the
        // transition just like a change of page.
        app.view_key = std::move(key);
        app.entered_cards.clear();
        app.transition_start = app.clock;
        // Views without a sound list also clear a wait left over from the view before.
        app.entrance_pending = is_list_view(app.view);
    }
    // The restart waits for the list of the new view; the reply may restart it sooner.
    if (app.entrance_pending && app.clock - app.transition_start > kEntranceRestartDelay) {
        app.entrance_pending = false;
        restart_card_entrance(app);
    }
}

void apply_font_and_zoom(App& app, gui::GuiContext& ctx) {
    if (app.settings.font_family != app.applied_font) {
        // Recorded before installing, so the install runs once per change of the setting and not
        // on each frame.
        app.applied_font = app.settings.font_family;
        install_fonts(ctx, app.applied_font);
    }
    // A text size of 14 gives a zoom of 1, and 21 gives 1.5.
    const float target = app.theme.text_size / 14.0f;
    // Compared with a tolerance because the quotient is a rounded float, and small differences
    // should not count as a new zoom.
    if (std::fabs(ctx.zoom - target) > 0.001f) ctx.zoom = target;
    // A new list's names and tags are asked of the fonts ahead of scrolling:
    // rows scrolled into view find their glyphs placed.
    if (app.sound_lists_sent_to_fonts != app.sound_lists_taken) {
        // The two counters are compared instead of the lists, so the walk over all names and tags
        // happens once per list taken.
        app.sound_lists_sent_to_fonts = app.sound_lists_taken;
        for (const ui::Sound& sound : app.sounds) {
            shown_text(ctx.fonts, sound.name);
            for (const std::string& tag : sound.tags) shown_text(ctx.fonts, tag);
        }
    }
}

void prune_recently_added(App& app) {
    for (auto it = app.recently_added.begin(); it != app.recently_added.end();) {
        // erase returns the entry after the removed one, so only the other branch steps forward;
        // doing both would skip an entry.
        if (app.frame_time - it->second >= kRecentlyAddedFor) it = app.recently_added.erase(it);
        else ++it;
    }
}

void track_drag_pointer(App& app, const gui::GuiContext& ctx) {
    // With no position reported, the last known one stays, and run_ui_script can still place the
    // button release after a drag-out.
    if (!ctx.latest_pointer) return;
    app.drag_out.last_pointer_x = ctx.latest_pointer->first;
    app.drag_out.last_pointer_y = ctx.latest_pointer->second;
}

// Runs on each full frame before drawing, so a change of theme shows at once. It writes to ImGui's
// global style, so the values stay until something else overwrites them.
void restyle_widgets(const App& app) {
    const Theme& t = app.theme;
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* c = style.Colors;
    c[ImGuiCol_TextSelectedBg] = to_vec4(scale_brightness(t.contrast, color_with_alpha(t.accent_rgb, 0.3f)));
    c[ImGuiCol_Text] = to_vec4(t.text2);
    // Child windows and input frames get no fill of their own, which leaves whatever is painted
    // beneath them visible.
    c[ImGuiCol_ChildBg] = to_vec4(kTransparent);
    c[ImGuiCol_FrameBg] = to_vec4(kTransparent);
    c[ImGuiCol_WindowBg] = to_vec4(t.surface2);
    c[ImGuiCol_PopupBg] = to_vec4(t.surface2);
    const ImVec4 idle = to_vec4(color_with_alpha(kWhite, 0.09f));
    const ImVec4 active = to_vec4(color_with_alpha(kWhite, 0.18f));
    c[ImGuiCol_Button] = idle;
    c[ImGuiCol_ButtonHovered] = active;
    c[ImGuiCol_ButtonActive] = active;
    c[ImGuiCol_FrameBgHovered] = active;
    c[ImGuiCol_FrameBgActive] = active;
    c[ImGuiCol_Header] = idle;
    c[ImGuiCol_HeaderHovered] = active;
    c[ImGuiCol_HeaderActive] = active;
    style.ItemSpacing = ImVec2(0.0f, 0.0f);
    style.ScrollbarSize = 4.0f;
}

void update_app_frame(App& app, gui::GuiContext& ctx, const SceneActions& scenes) {
    // Must be read before any step can ask for a repaint, or log_settled would miss that request.
    const std::uint64_t requests_before = ctx.repaint->loop_requests_now();
    // Comes first because later steps measure against the `frame_time` it sets,
    // prune_recently_added among them.
    advance_frame_clock(app, ctx.time);
    move_scene(app, ctx);
    handle_pending_replies(app, ctx);
    save_settings_when_due(app, ctx);
    // Follows the replies, so a list taken in this frame reaches the fonts before its rows are
    // drawn.
    apply_font_and_zoom(app, ctx);
    prune_recently_added(app);
    show_late_failures(app);
    advance_playback(app, ctx);
    schedule_hover_preview(app, ctx);
    follow_jobs_and_notices(app, ctx);
    track_drag_pointer(app, ctx);
    restyle_widgets(app);
    apply_scene_preset(app, scenes);
    handle_keyboard_shortcuts(app, ctx);
    follow_foreign_drag(app, ctx);
    route_frame_files(app, ctx);
    // ImGui draws the background list behind all its windows, so the scene stays under the pages.
    paint_ambient_scene(app, ctx, ImGui::GetBackgroundDrawList(), window_rect());
    Ui ui{ctx, app.theme};
    draw_window_frame(app, ui);
    if (app.detail) show_detail_frame(app, ui);
    if (app.context_menu) show_sound_context_menu(app, ui);
    show_drop_overlay(app, ui, window_rect());
    draw_confirm_dialog(app, ui, window_rect());
    draw_toast(app, ui, window_rect());
    // Runs after the pages, which are where a drag-out can be requested during this frame.
    update_drag_out(app, ctx);
    spawn_click_effect(app, ctx);
    update_particles(app, ctx);
    finish_kit_frame(ui);  // tooltips above everything
    // The automation's own frames are no part of the interface's.
    log_settled(ctx, requests_before);
    finish_frame_automation(app, ctx);
}

void update_backdrop_alone(App& app, gui::GuiContext& ctx, ImDrawList& painter) {
    // Neither `clock` nor `frame_time` moves here. The next full frame measures its step across
    // all backdrop-only frames since the last one, then clamps it.
    move_scene(app, ctx);
    paint_moving_backdrop(app, ctx, &painter, window_rect());
}

}  // namespace nb
