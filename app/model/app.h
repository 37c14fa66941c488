#pragma once
// The whole state of the interface: one record, created once, read and
// changed only on the interface thread. It depends on no window: what needs
// the GUI context (repaints, fonts, the theme, confetti, the file manager, the
// audio output) is reached through function values in `AppHooks`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/app_parts.h"
#include "app/model/backend.h"
#include "app/model/look.h"
#include "app/model/records.h"
#include "app/model/settings.h"
#include "base/result.h"

namespace nb {

struct App;

// The services of the window, the look kit and the player that the model
// calls. Every hook may be empty; an empty hook does nothing (and an empty
// `build_theme` gives an empty Theme).
struct AppHooks {
    std::function<Theme(const AppSettings&)> build_theme;
    std::function<void(const std::string& font_family)> install_fonts;
    // Confetti at a point of the window, with a scale (the kit checks the
    // celebrations setting and the motion speed itself).
    std::function<void(App&, float x, float y, float scale)> celebrate_at;
    std::function<void(const std::string& path)> reveal_in_explorer;
    // Stops and drops the player's main sink.
    std::function<void(App&)> stop_main;
    // Stops the details panel's preview.
    std::function<void(App&)> stop_preview;
};

struct App {
    explicit App(Backend link) : backend(std::move(link)) {}

    // Link to the core and settings.
    Backend backend;
    AppHooks hooks;
    AppSettings settings;
    Theme theme;
    bool settings_loaded = false;
    bool settings_dirty = false;
    double settings_changed_at = 0.0;  // only read while settings_dirty
    std::string applied_font = "sf-pro";

    // Library list, filters and sidebar.
    View view;
    std::string view_key;
    std::string category;
    std::string search;
    std::string sort = "date_desc";
    std::string duration_filter = "all";
    std::vector<ui::Sound> sounds;
    std::uint64_t sound_lists_taken = 0;         // counts the lists swapped into `sounds`
    std::uint64_t sound_lists_sent_to_fonts = 0;  // the last of them whose texts the fonts were asked for
    std::int64_t total = 0;
    std::uint64_t generation = 0;
    bool sounds_loading = true;
    std::optional<std::string> library_error;
    std::unordered_set<std::int64_t> known_ids;
    std::unordered_map<std::int64_t, double> recently_added;
    bool highlight_new = false;
    std::optional<std::size_t> selection;
    // Sounds marked with Shift+click; kept for the whole run.
    std::unordered_set<std::int64_t> marked_sounds;
    std::vector<ui::CategoryInfo> categories;
    std::int64_t library_total = 0;
    std::vector<ui::Collection> collections;
    // The library the lists last said they were read from, and the one the
    // sidebar's collections were (library_shown.h); none until one said.
    std::optional<ui::LibraryRead> library_shown;
    std::optional<ui::LibraryRead> collections_library;
    unsigned grid_columns = 1;
    bool categories_expanded = true;
    bool collections_expanded = true;
    std::optional<std::string> new_collection_name;
    SidebarMemory sidebar;
    // The library page's own state.
    std::string import_links_text;
    bool scroll_to_selection = false;
    bool focus_search = false;
    bool import_menu_open = false;
    bool import_links_mode = false;

    // Playback.
    AudioPlayer player;
    std::vector<std::int64_t> play_queue;
    std::optional<ui::Sound> current;
    double position = 0.0;
    double duration = 0.0;
    float volume = 0.8f;
    bool playing = false;
    bool looping = false;
    HoverPreview hover_preview;

    // Panels, overlays and notices.
    std::optional<DetailState> detail;
    std::optional<ConfirmDialog> dialog;
    std::optional<ContextMenu> context_menu;
    std::optional<Toast> toast;
    // The core's word that the library file cannot be written (read-only,
    // damaged), shown on the library page until dismissed; taken once.
    std::optional<std::pair<NoticeKind, std::string>> library_notice;
    bool library_notice_taken = false;
    // The core's word on sounds whose files it could not find, shown the
    // same way; taken once, with the look that brought rows to a moved
    // library folder, and again where a change tells more after it.
    std::optional<std::pair<NoticeKind, std::string>> library_files_notice;
    bool library_files_taken = false;
    int library_files_told_after = 0;  // texts added to the report after it was taken (tell_at_start)
    std::shared_ptr<LateFailures> late_failures = std::make_shared<LateFailures>();
    DragOut drag_out;

    // Imports.
    std::vector<ui::ImportJob> import_jobs;
    std::vector<PendingLinkBatch> pending_link_batches;
    std::optional<ImportResults> import_results;
    std::unordered_map<std::string, double> import_poll_times;
    std::unordered_set<std::string> import_polls_in_flight;
    std::unordered_map<std::string, double> import_done_at;
    bool importing = false;
    // Files from another program hover over the window (the drop overlay
    // shows). Set from the frame's hovered files or by the window system's
    // drag-and-drop watch.
    bool files_hovering = false;
    // files_hovering came from the frame's hovered files, so it ends when
    // that list does.
    bool files_hovering_listed = false;
    // Numbers the submissions whose replies are matched by tag (link imports,
    // conversions); only grows.
    std::uint64_t next_request_seq = 0;

    // Pages.
    ConverterState converter;
    SettingsPageState settings_page;
    std::optional<std::pair<NoticeKind, std::string>> settings_status;
    bool normalizing = false;
    bool finding_duplicates = false;
    bool exporting = false;
    bool settings_importing = false;

    // Clocks, layout and effects.
    double clock = 0.0;
    double frame_time = 0.0;
    double first_frame_clock = 0.0;
    double transition_start = 0.0;
    double entrance_start = 0.0;
    bool entrance_pending = false;
    std::unordered_map<std::int64_t, double> entered_cards;
    Rect content_rect;
    float scene_clock = 0.0f;
    double scene_time = 0.0;  // the frame time the scene clock last moved at
    FxState fx;

    // Automation.
    std::string scene_preset;
    std::optional<ScreenshotState> screenshot;
    std::optional<ScriptState> script;
    // Whether the backdrop is drawn as a layer of its own whatever it does
    // (a test compares the two ways); none: only while the scene moves.
    std::optional<bool> backdrop_layer;
};

// The App in its start state over a core that is already open: default
// settings and the theme built from them, an empty list that counts as
// loading, the All view. Sends nothing and reads no environment.
App new_app(CoreHandle core, AppHooks hooks, std::function<void()> request_repaint);

// Fills scene_preset, screenshot, script and backdrop_layer from "NB_SCENE",
// "NB_SCREENSHOT", "NB_SCRIPT", "NB_SCRIPT_START" and "NB_BACKDROP_LAYER"
// ("on" or "off").
void read_automation_env(App& app);

// The first four requests: the settings, the sounds, the categories and the
// collections, in this order.
void send_start_requests(App& app);
// Takes the core's notice about the library file, once: it stays on the
// library page until dismissed, and shows as a toast. Cheap enough for
// every frame.
void take_library_notice(App& app);
// Takes the report of the look for the sounds' files, once: rows brought to
// the library folder reload the list (the first one still showed their
// earlier place), missing files become a notice on the library page. Cheap
// enough for every frame.
void take_library_files_report(App& app);
// Start-up's list of sounds (part of send_start_requests).
void send_first_list(App& app);

// The next sequence number for a tag that must be matched to its submission.
std::uint64_t take_request_seq(App& app);

// The theme of the current settings, through the look kit when it is there.
Theme theme_for(const App& app, const AppSettings& settings);

// Records a settings change: rebuilds the theme and marks the settings for
// the delayed save.
void mark_settings_changed(App& app);

// Sends the whole settings object once 0.3 s have passed since the last
// change. Gives true while a save is still waiting (the caller asks for a
// repaint in 320 ms).
bool save_settings_if_due(App& app);

// For the window's close: a change still waiting for its delayed save is
// written now, on the calling thread, so it is on disk before the process
// ends. Nothing to write is success.
Status flush_settings_on_exit(App& app);

// Stops the current track: the player's main sink, the current sound, the
// playing flag, the position and the duration. The queue stays.
void stop_playback(App& app);

}  // namespace nb
