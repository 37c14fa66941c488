/*
 * Turns dropped files, files picked in a dialog and pasted links into requests, and words the rows
 * that show an import's progress. Dropped and picked paths meet in start_import_paths, which posts
 * the .mp3 ones; the reply comes back later under the ImportFiles tag. Links go through
 * send_link_import, and drops on the converter view through convert_files. The hover flags, the
 * toast and the importing flag live in the App.
 */
#include "app/model/file_import.h"

#include <algorithm>

#include "app/model/converter_requests.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"

namespace nb {

namespace {

struct StageRow {
    std::string_view status;
    std::string_view text;
    // -1 for a status outside the numbered steps 0 to 4: waiting, done or failed.
    int index;
};

// In the order a link import passes through them.
constexpr StageRow kStages[] = {
    {"pending", "Queued", -1},
    {"fetching_metadata", "Reading source", 0},
    {"categorizing", "Categorizing", 1},
    {"downloading", "Downloading", 2},
    {"converting", "Converting audio", 3},
    {"generating_waveform", "Analyzing waveform", 4},
    {"done", "Added to library", -1},
    {"error", "Failed", -1},
};

// Keeps order and repeats; a sound dragged out of the program and dropped back must not be
// imported again.
std::vector<std::string> without_own_drag_out(const App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& p : paths)
        if (!is_own_drag_out_path(app.drag_out, p)) kept.push_back(p);
    return kept;
}

}  // namespace

std::string skipped_files_text(std::size_t count) {
    return std::to_string(count) + " file" + (count >= 2 ? "s" : "") + " skipped \u2014 only .mp3 files are supported";
}

void start_import_paths(App& app, const std::vector<std::string>& paths) {
    const std::vector<std::string> candidates = without_own_drag_out(app, paths);
    if (candidates.empty()) return;
    std::vector<std::string> mp3;
    std::size_t position = 0;
    while (auto next = next_mp3_path(candidates, position)) mp3.push_back(std::move(*next));
    // Counted after the program's own drag-outs are gone, so they are never reported as skipped: 5
    // candidates with 3 .mp3 give 2.
    if (const std::size_t skipped = candidates.size() - mp3.size(); skipped > 0)
        app.toast = Toast{skipped_files_text(skipped), app.frame_time};
    // No request goes out here, so importing and the earlier results stay untouched.
    if (mp3.empty()) return;
    app.importing = true;
    app.import_results.reset();
    Json body = Json::object();
    body["paths"] = mp3;
    send_api_request(app.backend, RequestTag::of(RequestKind::ImportFiles), "POST", "/api/import/paths", {},
                     std::move(body));
}

platform::FileDialogSpec audio_files_dialog() {
    platform::FileDialogSpec spec;
    spec.title = "Add audio files";
    spec.filter_name = "MP3 audio";
    spec.extensions = {"mp3", "MP3"};
    spec.multiple = true;
    return spec;
}

void pick_and_import_audio_files(App& app, const FileChooser& choose) {
    auto chosen = choose(audio_files_dialog());
    if (!chosen) {
        app.toast = Toast{chosen.error(), app.frame_time};
        return;
    }
    // A choice without paths ends quietly; only an error shows a toast.
    if (*chosen) start_import_paths(app, **chosen);
}

void import_links(App& app, std::string_view text) {
    const std::vector<std::string> links = link_box_lines(text);
    if (links.empty()) return;
    send_link_import(app, links, app.settings.download_browser);
}

void route_dropped_files(App& app, const std::vector<std::string>& dropped, const std::vector<std::string>& hovered) {
    if (app.view.kind == ViewKind::Settings) {
        app.files_hovering = false;
        app.files_hovering_listed = false;
        return;
    }
    if (!hovered.empty()) {
        // One foreign file among the hovering ones is enough; the program's
        // own sound dragged back over the window is not a drop to offer.
        const bool foreign = std::any_of(hovered.begin(), hovered.end(),
                                         [&](const std::string& p) { return !is_own_drag_out_path(app.drag_out, p); });
        app.files_hovering = foreign && !drag_out_in_flight(app.drag_out);
        // Remembers that the hover came from this list, so an empty list later clears only such a
        // hover and leaves one set elsewhere alone.
        app.files_hovering_listed = true;
    } else if (app.files_hovering_listed) {
        app.files_hovering = false;
        app.files_hovering_listed = false;
    }
    if (drag_out_in_flight(app.drag_out)) app.files_hovering = false;
    if (dropped.empty()) return;
    app.files_hovering = false;
    app.files_hovering_listed = false;
    if (app.view.kind == ViewKind::Converter) {
        // Filtered here, while start_import_paths filters for itself.
        convert_files(app, without_own_drag_out(app, dropped));
    } else {
        start_import_paths(app, dropped);
    }
}

ImportStage import_stage(std::string_view status) {
    for (const StageRow& row : kStages)
        if (row.status == status) return ImportStage{std::string(row.text), row.index};
    // An unknown status is shown as its own text: "paused" gives "paused" and -1, where
    // "converting" gives "Converting audio" and 3.
    return ImportStage{std::string(status), -1};
}

std::string import_row_title(const ui::ImportJob& job) {
    if (job.sound) return job.sound->name;
    if (!job.url.empty()) return job.url;
    return "YouTube link";
}

std::string import_row_subtitle(const ui::ImportJob& job) {
    // An error outranks the status, so a job that failed while "downloading" shows the failure's
    // headline.
    if (!job.error) return import_stage(job.status).text;
    return ui::failure_headline(*job.error);
}

}  // namespace nb
