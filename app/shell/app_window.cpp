#include "app/shell/app_window.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "app/look/fonts.h"
#include "app/shell/frame.h"
#include "app/shell/snapshot.h"
#include "app/shell/startup.h"
#include "app/look/theme.h"
#include "app/audio/playback.h"
#include "app/audio/player.h"
#include "app/model/app.h"
#include "app/model/confirm_dialog.h"
#include "app/model/desktop_actions.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "app/paint/particles.h"
#include "core/core_state.h"
#include "core/updater/updater.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/message_box.h"
#include "platform/memory.h"
#include "platform/shell.h"

namespace nb {

namespace {

struct AppWindow {
    App app;
    SceneActions scenes;
};

// A test hook: "NIMBREL_TEST_WAKE_FILE" names a file; once it exists, a
// worker asks for the categories, so a test can watch an idle window wake up
// for the reply at the moment it chooses.
void start_wake_probe(App& app) {
    const char* value = std::getenv("NIMBREL_TEST_WAKE_FILE");
    if (!value || !*value) return;
    ApiRequest request{app.backend.reply_tx, RequestTag::of(RequestKind::CategoryList), "GET", "/api/categories",
                       Json(), app.backend.core, {}, app.backend.request_repaint};
    std::thread([request = std::move(request), file = std::string(value)]() mutable {
        std::error_code ec;
        while (!std::filesystem::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gui::FrameLog& log = gui::FrameLog::instance();
        char line[64];
        std::snprintf(line, sizeof line, "wake t=%.1f", log.now_ms());
        log.line(line);
        run_api_request(std::move(request));
    }).detach();
}

}  // namespace

gui::AppInterface create_app(gui::GuiContext& ctx) {
    ctx.install_image_loader();
    install_fonts(ctx, "sf-pro");
    ctx.fonts.reserve(gui::FontFamily::Bold, 28.0f);  // the page title, so the first atlas has it
    // What the first search shows and the start's list does not: "Clear all"
    // beside the chips and the title of an answer without sounds. A size
    // first drawn then has the atlas built again on the frame loop, and the
    // first keystroke's list waits for it.
    ctx.fonts.reserve(gui::FontFamily::Medium, 11.5f);
    ctx.fonts.reserve(gui::FontFamily::Semibold, 16.0f);
    ctx.dark_theme = true;

    const AppPaths paths = app_paths_new();
    // Once the window's drawing has taken what it keeps, so that what is
    // readied is left for the requests.
    platform::start_readying_memory_for(paths.db_path);
    AppPaths updater_paths = paths;
    auto core = create_core_state(paths);
    if (!core) fail_startup(core.error());

    try {
        std::thread(run_tools_updater, std::move(updater_paths), gui::show_error_message_box).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tools updater not started: %s\n", e.what());
    }

    AppHooks hooks;
    hooks.build_theme = build_theme;
    hooks.install_fonts = [&ctx](const std::string& family) { install_fonts(ctx, family); };
    hooks.celebrate_at = fx_celebrate_at;
    install_player_hooks(hooks);
    auto repaint = ctx.repaint;
    auto window = std::make_shared<AppWindow>(
        AppWindow{new_app(*core, std::move(hooks), [repaint] { repaint->request_now(); }),
                  SceneActions{[](App& a, const ui::Sound& s) { open_detail(a, s); }, play_from_list,
                               [](App& a, const ui::Sound& s) { ask_delete_sound(a, s); }}});
    App& app = window->app;
    app.hooks.reveal_in_explorer = [report = report_later(app)](const std::string& path) {
        platform::reveal_in_explorer(path, report);
    };

    // Without a device the program runs on silently; the player keeps the reason.
    app.player = create_audio_player();

    read_automation_env(app);
    app.applied_font = "sf-pro";
    send_start_requests(app);
    start_wake_probe(app);

    gui::AppInterface iface;
    iface.raw_input_hook = [window](gui::GuiContext& c, gui::RawInput& input) {
        if (auto step = run_ui_script(window->app, input)) gui::FrameLog::instance().frame_line(c.frame, "step " + *step);
    };
    iface.update = [window](gui::GuiContext& c) { update_app_frame(window->app, c, window->scenes); };
    iface.backdrop = [window](gui::GuiContext& c, ImDrawList& painter) {
        update_backdrop_alone(window->app, c, painter);
    };
    iface.on_exit = [window] {
        if (auto saved = flush_settings_on_exit(window->app); !saved) {
            std::fprintf(stderr, "Could not save changes: %s\n", saved.error().c_str());
        }
    };
    iface.clear_color = {kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]};
    return iface;
}

}  // namespace nb
