#include "app/model/app.h"

#include <cstdio>
#include <cstdlib>

#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "core/js.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/transport.h"

namespace nb {

namespace {

// A settings change is saved this long after the last one.
constexpr double kSettingsSaveDelay = 0.3;
// How long the close waits for settings saves that are already running.
constexpr double kExitSaveWait = 5.0;

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool valid_utf8(std::string_view text) {
    std::string round_trip;
    round_trip.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) utf8_append(round_trip, utf8_next(text, pos));
    return round_trip == text;
}

// An environment variable as Unicode text: none when absent or not UTF-8.
std::optional<std::string> env_text(const char* name) {
    auto value = env_raw(name);
    if (value && !valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

Theme theme_for(const App& app, const AppSettings& settings) {
    return app.hooks.build_theme ? app.hooks.build_theme(settings) : Theme{};
}

App new_app(CoreHandle core, AppHooks hooks, std::function<void()> request_repaint) {
    // The check of the library file ends on a thread of its own: its notice
    // must wake an idle window.
    if (core) on_library_notice(*core, request_repaint);
    if (core) on_library_files_report(*core, request_repaint);
    App app(make_backend(std::move(core), std::move(request_repaint)));
    app.hooks = std::move(hooks);
    app.settings = default_app_settings();
    app.theme = theme_for(app, app.settings);
    app.applied_font = "sf-pro";
    return app;
}

void read_automation_env(App& app) {
    if (auto shot = env_raw("NB_SCREENSHOT")) {
        ScreenshotState state;
        state.path = std::move(*shot);
        app.screenshot = std::move(state);
    } else {
        app.screenshot.reset();
    }
    if (auto script = env_text("NB_SCRIPT")) {
        ScriptState state;
        state.steps = parse_script_steps(*script);
        state.wait_frames = parse_script_start(env_text("NB_SCRIPT_START"));
        app.script = std::move(state);
    } else {
        app.script.reset();
    }
    app.scene_preset = env_text("NB_SCENE").value_or(std::string());
    const std::string layer = env_text("NB_BACKDROP_LAYER").value_or(std::string());
    app.backdrop_layer = layer == "on" ? std::optional<bool>(true)
                         : layer == "off" ? std::optional<bool>(false)
                                          : std::nullopt;
}

void send_start_requests(App& app) {
    send_api_request(app.backend, RequestTag::of(RequestKind::LoadSettings), "GET", "/api/settings", {}, Json());
    send_first_list(app);
    send_categories_reload(app);
    send_collections_reload(app);
}

void take_library_notice(App& app) {
    if (app.library_notice_taken || !app.backend.core) return;
    auto notice = library_notice(*app.backend.core);
    if (!notice) return;
    app.library_notice_taken = true;
    const bool damaged = notice->condition == LibraryCondition::Damaged;
    app.library_notice.emplace(damaged ? NoticeKind::Error : NoticeKind::Warning, notice->text);
    // The toast reaches a user on another page; the banner says the rest.
    app.toast = Toast{damaged ? "The library file is damaged: changes are not saved"
                              : "The library file is read-only: changes are not saved",
                      app.frame_time};
}

void take_library_files_report(App& app) {
    if (!app.backend.core) return;
    // Taken again where a change told something after the start.
    const int told_after = told_after_report(*app.backend.core);
    if (app.library_files_taken && told_after == app.library_files_told_after) return;
    auto report = library_files_report(*app.backend.core);
    if (!report) return;
    const bool first = !app.library_files_taken;
    app.library_files_taken = true;
    app.library_files_told_after = told_after;
    if (first && report->rebased > 0) reload_sounds(app);
    if (!report->notice.empty()) app.library_files_notice.emplace(NoticeKind::Warning, report->notice);
}

void send_first_list(App& app) {
    if (app.backend.sound_lists) app.backend.sound_lists->warm_after_next.store(true);
    reload_sounds(app);
}

std::uint64_t take_request_seq(App& app) { return ++app.next_request_seq; }

void mark_settings_changed(App& app) {
    app.theme = theme_for(app, app.settings);
    app.settings_dirty = true;
    app.settings_changed_at = app.frame_time;
}

bool save_settings_if_due(App& app) {
    if (!app.settings_dirty) return false;
    if (app.frame_time - app.settings_changed_at < kSettingsSaveDelay) return true;
    app.settings_dirty = false;
    send_api_request(app.backend, RequestTag::of(RequestKind::SaveSettings), "PATCH", "/api/settings", {},
                     app_settings_to_json(app.settings));
    return false;
}

Status flush_settings_on_exit(App& app) {
    // A save already sent may still be writing; the newer settings must land
    // after it, not under it.
    if (app.backend.settings_saves && !app.backend.settings_saves->wait_idle(kExitSaveWait)) {
        std::fprintf(stderr, "settings save still running at exit\n");
    }
    if (!app.settings_dirty) return {};
    // Run on this thread: a worker would be cut off when the process ends.
    ApiResponse response =
        handle_api_request(app.backend.core, "PATCH", "/api/settings", {}, app_settings_to_json(app.settings));
    ApiReply reply{RequestTag::of(RequestKind::SaveSettings), std::move(response)};
    if (!reply_succeeded(reply)) return err(reply_error_text(reply, "Could not save the settings"));
    app.settings_dirty = false;
    return {};
}

void stop_playback(App& app) {
    if (app.hooks.stop_main) app.hooks.stop_main(app);
    app.player.has_main = false;
    app.player.main_duration = 0.0;
    app.current.reset();
    app.playing = false;
    app.position = 0.0;
    app.duration = 0.0;
}

}  // namespace nb
