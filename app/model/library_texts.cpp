/*
 * Works out the words and a few sizes of the library screen from `App` and from import results:
 * titles, counts, menu rows, the empty state and the import summaries. Nearly all of it computes a
 * value and changes nothing. The exception is apply_empty_action, which carries out the action
 * that empty_state_text attached to its button and so changes the filters or view and reloads the
 * list, or opens the file import. The option tables pair the key kept in the state with the label
 * shown, and option_label goes from one to the other.
 */
#include "app/model/library_texts.h"

#include <algorithm>

#include "app/model/file_import.h"
#include "app/model/library_requests.h"

namespace nb {

namespace {

constexpr float kWideBand = 1100.0f;
constexpr float kSearchWideMax = 260.0f;
constexpr float kSearchMax = 220.0f;
constexpr float kSearchMin = 120.0f;
constexpr float kTitleRoom = 200.0f;

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string library_title(const App& app) {
    // A chosen category wins over the view, so Favorites narrowed to a category is titled with the
    // category's name.
    if (!app.category.empty()) return app.category;
    switch (app.view.kind) {
        case ViewKind::Favorites: return "Favorites";
        case ViewKind::Recent: return "Recents";
        case ViewKind::Collection:
            for (const auto& c : app.collections) {
                if (c.id == app.view.collection_id) return c.name;
            }
            // Reached when the list of collections does not hold the id, for instance while it is
            // still empty.
            return "Collection";
        default: return "All Sounds";
    }
}

std::string sound_count_text(std::size_t listed, std::int64_t total) {
    // Compared as signed numbers: 3 listed of 10 gives "3 of 10 sounds". With all listed only the
    // total shows, and 0 gives "0 sounds".
    if (static_cast<std::int64_t>(listed) < total)
        return std::to_string(listed) + " of " + std::to_string(total) + " sounds";
    if (total == 1) return "1 sound";
    return std::to_string(total) + " sounds";
}

std::vector<MenuOption> sort_options(const View& view) {
    const bool recent = view.kind == ViewKind::Recent;
    // The keys stay the same in every view; only the labels of the two date rows change.
    // "date_desc" must stay first, since option_label recognises a sort menu by it.
    return {
        {"date_desc", recent ? "Recently played" : "Newest"},
        {"date_asc", recent ? "Least recent" : "Oldest"},
        {"name_asc", "Name A\u2013Z"},
        {"name_desc", "Name Z\u2013A"},
        {"duration_asc", "Shortest"},
        {"duration_desc", "Longest"},
        {"most_played", "Most played"},
    };
}

std::vector<MenuOption> duration_options() {
    // "all" is the key that filters_active and sound_list_query take as no filter. Being first, it
    // also gives the label option_label falls back to for an unknown duration.
    return {
        {"all", "Any length"},       {"under_1s", "Under 1s"}, {"1_5s", "1\u20135s"},
        {"5_15s", "5\u201315s"},     {"15_60s", "15\u201360s"}, {"over_60s", "Over 60s"},
    };
}

std::string option_label(const std::vector<MenuOption>& options, std::string_view key) {
    for (const auto& o : options) {
        if (o.key == key) return o.label;
    }
    // An unknown sort reads "Newest" in every view, as the first row does outside Recent.
    if (!options.empty() && options.front().key == "date_desc") return "Newest";
    return options.empty() ? std::string() : options.front().label;
}

EmptyStateText empty_state_text(const App& app) {
    const std::string trimmed(trim_unicode_whitespace(app.search));
    // Filters are looked at before the view, so an empty Favorites list with a search on offers to
    // clear the search instead of saying there are no favourites.
    if (filters_active(app)) {
        EmptyStateText e;
        // With blank search text, filters_active can only have been true because of the duration.
        // When both are set the search wins and is quoted trimmed: " rain " reads as "rain".
        e.kind = trimmed.empty() ? EmptyKind::Duration : EmptyKind::Search;
        e.title = "No matching sounds";
        e.message = trimmed.empty()
                        ? "No sounds match this duration. Try another range or reset the filter."
                        : "Nothing matches \u201c" + trimmed + "\u201d. Try a broader search or clear the filters.";
        e.button = "Clear filters";
        e.action = EmptyAction::ClearFilters;
        return e;
    }
    switch (app.view.kind) {
        case ViewKind::Favorites:
            return {EmptyKind::Favorites, "No favorites yet",
                    "Favorite the sounds you reach for most and they will appear here.", "Browse all sounds",
                    EmptyAction::BrowseAll};
        case ViewKind::Recent:
            return {EmptyKind::Recent, "Nothing played recently", "Sounds you play will appear here in listening order.",
                    "Browse all sounds", EmptyAction::BrowseAll};
        case ViewKind::Collection:
            return {EmptyKind::Collection, "This collection is empty",
                    "Use a sound\u2019s action menu to add it to this collection.", "Browse all sounds",
                    EmptyAction::BrowseAll};
        default:
            // A category is empty while the library is not: it says so, not
            // that the whole library is empty.
            if (!app.category.empty())
                return {EmptyKind::Category, "No sounds in " + app.category + " yet",
                        "Import audio files or a link to start building your sound library.", "Add audio files",
                        EmptyAction::AddFiles};
            return {EmptyKind::Library, "Your library is empty",
                    "Import audio files or a link to start building your sound library.", "Add audio files",
                    EmptyAction::AddFiles};
    }
}

void apply_empty_action(App& app, EmptyAction action) {
    switch (action) {
        case EmptyAction::ClearFilters:
            // The category and the view stay as they are. Both filters must be reset before the
            // reload, which builds its query from them.
            app.search.clear();
            app.duration_filter = "all";
            reload_sounds(app);
            break;
        case EmptyAction::BrowseAll:
            // The category has to go as well, or the list would stay narrowed to it. Search and
            // duration are left alone: empty_state_text offers this action only when
            // filters_active is false.
            app.view = View::of(ViewKind::All);
            app.category.clear();
            reload_sounds(app);
            break;
        case EmptyAction::AddFiles: pick_and_import_audio_files(app); break;
    }
}

float search_box_width(float band_width, float x0, float right) {
    const float widest = band_width > kWideBand ? kSearchWideMax : kSearchMax;
    // The title's room is taken off first, then the minimum wins over it. In a band of 1200, x0
    // 300 and right 800 leave 300, capped to 260; in a band of 1000, right 560 leaves 60, raised
    // to 120, which cuts into the title's room.
    return std::max(std::min(widest, right - x0 - kTitleRoom), kSearchMin);
}

ImportSummaryText import_summary_text(const std::vector<ui::FileImportResult>& results) {
    // These point into `results`, which outlives them; nothing is copied until the text is built.
    std::vector<const ui::FileImportResult*> imported, uncategorized;
    std::size_t skipped = 0, failed = 0;
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const auto& r : results) {
        if (r.status == "imported") {
            imported.push_back(&r);
            if (r.category == "Uncategorized") uncategorized.push_back(&r);
            // A linear search keeps the categories in the order first met. Rain, Uncategorized,
            // Rain gives "Imported 3 sounds — 2 Rain, 1 Uncategorized".
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == r.category; });
            if (g == groups.end()) groups.emplace_back(r.category, 1);
            else g->second += 1;
        } else if (r.status == "skipped") {
            skipped += 1;
        } else if (r.status == "error") {
            failed += 1;
        }
    }
    ImportSummaryText out;
    out.imported_any = !imported.empty();
    // Any import decides the title, and skipped or failed files then show only in the details.
    // With none imported, skipped files come before failed ones, and an empty result list reads
    // "Import failed".
    if (!imported.empty()) {
        std::string list;
        for (const auto& [category, count] : groups) {
            if (!list.empty()) list += ", ";
            list += std::to_string(count) + " " + category;
        }
        out.title = "Imported " + std::to_string(imported.size()) + " sound" + plural(imported.size()) + " \u2014 " + list;
    } else if (skipped == 1) {
        out.title = "1 sound is already in Nimbrel";
    } else if (skipped > 1) {
        out.title = std::to_string(skipped) + " sounds are already in Nimbrel";
    } else {
        out.title = "Import failed";
    }
    std::vector<std::string> lines;
    if (!uncategorized.empty()) {
        std::string names;
        for (const auto* r : uncategorized) names += (names.empty() ? "" : ", ") + r->display_name;
        lines.push_back(std::to_string(uncategorized.size()) + " couldn\u2019t be auto-categorized (" + names +
                        ") \u2014 assign a category manually");
    }
    if (skipped == 1) lines.emplace_back("1 duplicate was skipped");
    else if (skipped > 1) lines.push_back(std::to_string(skipped) + " duplicates were skipped");
    if (failed == 1) lines.emplace_back("1 file failed");
    else if (failed > 1) lines.push_back(std::to_string(failed) + " files failed");
    for (const auto& line : lines) out.details += (out.details.empty() ? "" : " \u00b7 ") + line;
    return out;
}

bool import_job_finished(const ui::ImportJob& job) { return job.status == "done" || job.status == "error"; }

ImportProgressText import_progress_text(const std::vector<ui::ImportJob>& jobs) {
    ImportProgressText out;
    double done = 0.0;
    std::size_t failed = 0;
    for (const auto& job : jobs) {
        if (import_job_finished(job)) {
            // A failed job counts as a whole one too, so the bar reaches its end once every job
            // has ended.
            done += 1.0;
            if (job.status == "error") failed += 1;
        } else {
            out.running += 1;
            // Progress is in percent; clamping keeps one job from adding less than nothing or more
            // than a whole job.
            done += std::clamp(job.progress / 100.0, 0.0, 1.0);
        }
    }
    // Cannot wrap below zero, as each job adds at most one to `running`. One done, one failed and
    // one at 50 percent give finished 2, complete 1, the counter "1 of 3 complete · 1 failed" and
    // the fraction 2.5 / 3, about 0.83.
    const std::size_t finished = jobs.size() - out.running;
    const std::size_t complete = finished - failed;
    const std::string of_all = " of " + std::to_string(jobs.size());
    if (out.running > 0) {
        out.title = "Importing " + std::to_string(out.running) + " sound" + plural(out.running);
    } else {
        // A batch in which nothing came in failed, however many rows ended.
        out.title = !jobs.empty() && complete == 0 ? "Import failed" : "Import finished";
    }
    if (complete > 0) out.counter = std::to_string(complete) + of_all + " complete";
    if (failed > 0) {
        // The total is named once: with nothing complete the failures carry it, as in "2 of 2
        // failed".
        out.counter += out.counter.empty() ? std::to_string(failed) + of_all + " failed"
                                           : " \u00b7 " + std::to_string(failed) + " failed";
    }
    // No jobs gives 0 rather than a division by zero.
    out.fraction = jobs.empty() ? 0.0f : static_cast<float>(done / double(jobs.size()));
    return out;
}

}  // namespace nb
