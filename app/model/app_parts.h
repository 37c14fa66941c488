#pragma once
// The smaller records the App is made of: the view, the panels and overlays,
// the player's state, the drag-out, the converter and settings pages, and the
// automation. They hold data only; the views that draw them come later and
// fill in the parts that belong to them.
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/look.h"
#include "app/model/records.h"
#include "app/model/settings.h"

namespace nb {

// ---- The page shown ----

enum class ViewKind { All, Favorites, Recent, Converter, Settings, Collection };

struct View {
    ViewKind kind = ViewKind::All;
    std::int64_t collection_id = 0;  // only for Collection

    static View of(ViewKind kind) { return View{kind, 0}; }
    static View collection(std::int64_t id) { return View{ViewKind::Collection, id}; }
    bool operator==(const View&) const = default;
};

// "All", "Favorites", "Recent", "Converter", "Settings", "Collection(12)".
std::string view_debug_text(const View& view);

// A rectangle in window points. The default is the empty rectangle (minimum
// at +infinity, maximum at -infinity), which has no area.
struct Rect {
    float min_x = std::numeric_limits<float>::infinity();
    float min_y = std::numeric_limits<float>::infinity();
    float max_x = -std::numeric_limits<float>::infinity();
    float max_y = -std::numeric_limits<float>::infinity();

    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    bool has_area() const { return width() > 0.0f && height() > 0.0f; }
};

// ---- Sidebar ----

// What the sidebar keeps between frames: where its active row was drawn,
// and the glide of the highlight that follows it.
struct SidebarMemory {
    std::optional<Rect> active_row;  // as drawn in the last frame
    // The highlight's top moves linearly from `glide_from` to `glide_to`
    // from `glide_since` on; +infinity stands for "no row".
    float glide_from = std::numeric_limits<float>::infinity();
    float glide_to = std::numeric_limits<float>::infinity();
    double glide_since = 0.0;
    bool glide_started = false;
};

// ---- Notices, dialogs and panels ----

struct Toast {
    std::string text;
    double shown_at = 0.0;  // frame time when it was stored
};

// Failures of actions the user started that become known on another thread
// (a reveal in the file manager waits there for the file manager's answer),
// kept until the next frame shows them.
struct LateFailures {
    std::mutex mutex;
    std::vector<std::string> texts;
};

enum class DialogKind { ConfirmDeleteSound, ConfirmTrim, ConfirmDeleteDownloads, ConfirmNormalize, ConfirmReplaceLibrary };

// What confirming a dialog does; only the fields of its kind mean anything.
struct DialogAction {
    DialogKind kind = DialogKind::ConfirmNormalize;
    std::int64_t sound_id = 0;             // ConfirmDeleteSound, ConfirmTrim
    double start = 0.0;                    // ConfirmTrim
    double end = 0.0;                      // ConfirmTrim
    // ConfirmTrim: the duration and size of the audio the range was chosen
    // on, so that the range is never cut from other audio.
    double chosen_on_duration = 0.0;
    double chosen_on_file_size = 0.0;
    std::vector<std::string> names;        // ConfirmDeleteDownloads
    std::string archive_path;              // ConfirmReplaceLibrary
    // ConfirmDeleteSound, ConfirmTrim: the library the sound was read from.
    std::optional<ui::LibraryRead> library;

    bool operator==(const DialogAction&) const = default;
};

struct ConfirmDialog {
    std::optional<double> opened_at;
    DialogAction action;
    std::string title;
    std::string message;
    std::string confirm_label;
    bool destructive = true;
    bool busy = false;
};

// The open detail panel: its own copy of the sound, the edit buffers and the
// trim range.
// The fields the detail panel edits, as a sound has them (stored forms).
struct DetailFields {
    std::string name;
    std::string category;
    std::vector<std::string> tags;
    std::optional<std::string> description;
};

struct DetailState {
    std::optional<double> preview_until;
    ui::Sound sound;
    std::string edit_name;
    std::string edit_category;
    std::vector<std::string> edit_tags;
    std::string new_tag;
    std::string edit_description;
    std::optional<std::string> save_error;
    std::optional<std::string> trim_error;
    double trim_start = 0.0;
    double trim_end = 0.0;
    double opened_at = 0.0;
    bool dirty = false;
    bool saving = false;
    bool saved = false;
    bool trim_open = false;
    // The number the running Save was sent with, so the favourite toggle's
    // reply (a sound reply too) is never taken for the save's.
    std::uint64_t save_seq = 0;
    // An edit was made after the running Save was sent: its reply must not
    // reload the buffers over it.
    bool edited_since_save = false;
    // The fields as the edit buffers were loaded from the sound: a Save sends
    // only the fields whose buffer differs, each with this as its base, so a
    // change made elsewhere meanwhile is told, never undone.
    DetailFields edits_from;
    // What `edits_from` becomes once the running Save is stored.
    DetailFields edits_from_after_save;
    // The body still has to be put at its top for this sound: a new panel
    // or another sound never starts where the previous one was scrolled to.
    bool body_to_top = true;
};

struct ContextMenu {
    ui::Sound sound;
    float x = 0.0f;
    float y = 0.0f;
    double opened_at = 0.0;
};

// ---- Playback ----

class AudioOutput;
class AudioSink;

// What the model knows of the audio output. The output stream and its sinks
// are the audio player's types (app/audio); the model only holds them.
// `has_main` mirrors "a main sink is loaded" for code that cannot see them.
struct AudioPlayer {
    std::shared_ptr<AudioOutput> output;      // absent when no device opened
    std::shared_ptr<AudioSink> main;          // the current track's sink
    std::shared_ptr<AudioSink> preview;       // the running preview's sink
    std::optional<std::string> output_error;  // "No audio output: ..." when no device opened
    bool has_main = false;
    bool has_preview = false;
    double main_duration = 0.0;
    float volume = 1.0f;
};

enum class HoverPreviewState { Waiting, Previewing, Idle };

struct HoverPreview {
    std::int64_t sound_id = 0;
    double started_at = 0.0;
    HoverPreviewState state = HoverPreviewState::Idle;
};

// ---- Drag-out ----

// The path of a running drag-out, shared with the drop source's completion
// callback.
struct SharedDragPath {
    std::mutex mutex;
    std::optional<std::string> path;
};

struct DragOut {
    std::optional<std::string> requested;
    std::optional<std::string> dragging;
    std::shared_ptr<SharedDragPath> shared = std::make_shared<SharedDragPath>();
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    float last_pointer_x = 0.0f;
    float last_pointer_y = 0.0f;
};

// True when `path` is the program's own file being dragged out of the window:
// the one being dragged, or the one the drop source still holds.
bool is_own_drag_out_path(const DragOut& drag, std::string_view path);

// True while the drop source holds a path (a drag-out is in flight).
bool drag_out_in_flight(const DragOut& drag);

// ---- Imports ----

// A link import sent but not yet answered: the links it sent, in order, and
// the placeholder row standing for it in the import list.
struct PendingLinkBatch {
    std::uint64_t seq = 0;
    std::string placeholder_id;
    std::vector<std::string> links;
};

struct ImportResults {
    std::vector<ui::FileImportResult> results;
    double at = 0.0;
};

// ---- Converter page ----

// A conversion submission sent but not yet answered, matched to its reply by
// the sequence number of its tag: workers answer in any order.
struct PendingConversion {
    std::uint64_t seq = 0;
    std::vector<std::string> sources;  // the links, or each file's name
    std::string format;
};

struct ConverterState {
    std::string links_text;
    std::string link_format = "mp3";
    std::string bitrate = "192";
    std::string video_quality = "1080";
    std::string converter_tab = "links";
    std::string file_format = "wav";
    std::vector<ui::ConvertJob> convert_jobs;
    std::vector<ui::DownloadFile> download_files;
    std::vector<PendingConversion> pending_conversions;
    std::optional<std::string> link_error;
    std::optional<std::pair<NoticeKind, std::string>> converter_notice;
    std::unordered_map<std::string, double> status_poll_times;
    std::unordered_set<std::string> status_requests_in_flight;
    std::unordered_map<std::string, double> job_finished_at;
    std::unordered_set<std::string> selected_downloads;
    std::optional<std::string> expanded_download;
    std::unordered_set<std::string> resolve_in_flight;
    // The downloads one "Add to library" of the selection sent: told in one
    // notice once every one has answered. `id` 0: none sent yet.
    struct DownloadBatch {
        std::uint64_t id = 0;
        std::size_t waiting = 0;
        std::vector<std::string> sent;  // in the order the selection lists them, as they are told
        std::vector<std::string> added;
        std::vector<std::pair<std::string, std::string>> failed;  // name, why
    };
    DownloadBatch download_batch;
    bool converting = false;
    bool downloads_requested = false;
    bool downloads_loaded = false;
    bool selecting_downloads = false;
};

// ---- Settings page ----

// Where the Settings screen stands, for the run only (nothing here is saved).
// Tops and offsets are of the last drawn frame, so the page is laid out once
// per frame.
// A sound an action left as it was, and why, as the reply told it.
struct LeftSound {
    std::string name;
    std::string reason;
    bool operator==(const LeftSound&) const = default;
};

struct SettingsPageState {
    std::string settings_section;     // the active section; "looks" from the first draw
    std::string archive_import_mode;  // "merge" or "replace"; "merge" from the first draw
    std::optional<std::string> settings_scroll_to;
    std::vector<std::pair<std::string, float>> settings_section_tops;  // from the top of the scrolled content
    std::unordered_map<std::string, double> settings_reveal_started;   // never pruned: a section fades in once
    float settings_scroll_offset = 0.0f;
    float settings_viewport_height = 0.0f;
    // The row whose action writes the status (its id on the page): the
    // status shows in the page under it, where the user is looking. None
    // for a status no row asked for.
    std::optional<std::string> status_row;
    // Every sound the outcome on show left as it was; its notice names only
    // the first few, the list under it all of them once opened.
    std::vector<LeftSound> left_sounds;
    bool left_sounds_open = false;
    // The list's rows' heights as last laid out, for texts this wide.
    std::vector<float> left_sound_heights;
    float left_sounds_width = 0.0f;
    std::optional<std::string> accent_hex_edit;  // the hex field's text while it has the focus
    std::optional<AppSettings> look_undo;        // the one-step "Undo" of a look
    double playground_started_at = 0.0;          // when the Playground's entrance last began; 0: not yet
};

// ---- Automation ----

struct ScreenshotState {
    std::string path;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t frames = 0;
    bool requested = false;
};

struct ScriptState {
    std::vector<std::string> steps;
    std::optional<std::string> pending_shot;
    std::shared_ptr<std::atomic<bool>> shot_done;  // exists only with pending_shot
    std::size_t next_step = 0;
    float pointer_x = 0.0f;
    float pointer_y = 0.0f;
    std::uint32_t wait_frames = 40;
    std::uint8_t step_phase = 0;
    // Paths held over the window by the "hover" step.
    std::vector<std::string> hovering;
};

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// "NB_SCRIPT": split at ";", each piece trimmed of white space, empty pieces dropped.
std::vector<std::string> parse_script_steps(const std::string& value);

// "NB_SCRIPT_START": an optional "+" and one or more ASCII digits, nothing
// else, fitting 32 bits; anything else gives 40.
std::uint32_t parse_script_start(const std::optional<std::string>& value);

}  // namespace nb
