// The replies of the imports started from the library page and of the
// Settings screen's library actions.
#include <algorithm>

#include "app/model/dispatcher.h"
#include "app/model/library_actions.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "base/os_error.h"

namespace nb {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The line the user reads, under the row of the action it answers: the
// system's error numbers stay in the reply.
void set_status(App& app, std::string_view row, NoticeKind kind, const std::string& text) {
    // This goes through show_settings_outcome, which also empties the list of left sounds, so a
    // handler that fills that list must do it after this call.
    show_settings_outcome(app, row, kind, without_os_error_codes(text));
}

bool any_imported(const std::vector<ui::FileImportResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const auto& r) { return r.status == "imported"; });
}

void on_import_files(App& app, const ApiReply& reply) {
    // Cleared before the reply is judged, so a failed import does not leave the flag set. The
    // other handlers of a finished action do the same with theirs.
    app.importing = false;
    if (!reply_succeeded(reply)) {
        app.toast = Toast{"Import failed: " + reply_error_text(reply, "please try again"), app.frame_time};
        return;
    }
    // A successful reply that cannot be read counts as an empty list: nothing is reloaded, but the
    // summary is still replaced.
    auto results = parse_import_results(reply).value_or(std::vector<ui::FileImportResult>{});
    // Must come before the next line, which moves the results away.
    if (any_imported(results)) reload_after_import(app);
    app.import_results = ImportResults{std::move(results), app.frame_time};
}

// Swaps the batch's placeholder row for its real rows: one error row if the request failed, else
// one pending row for each job id. The status polls then carry those rows on.
void on_import_links(App& app, const ApiReply& reply) {
    // The batch this reply answers, found by the number its request carried.
    PendingLinkBatch batch;
    auto pending = std::find_if(app.pending_link_batches.begin(), app.pending_link_batches.end(),
                                [&](const PendingLinkBatch& b) { return b.seq == reply.tag.seq; });
    if (pending != app.pending_link_batches.end()) {
        // Moved out before the erase because the links are still needed below for the urls of the
        // new rows. If no batch matches, batch stays as it was made and the new rows have no url
        // to take from it.
        batch = std::move(*pending);
        app.pending_link_batches.erase(pending);
        // Its placeholder row only; other batches still wait for their replies.
        std::string first = batch.links.empty() ? std::string() : batch.links.front();
        // Both the placeholder id and the first link have to match, and only the first such row is
        // erased.
        auto row = std::find_if(app.import_jobs.begin(), app.import_jobs.end(), [&](const ui::ImportJob& j) {
            return j.id == batch.placeholder_id && j.url == first;
        });
        if (row != app.import_jobs.end()) app.import_jobs.erase(row);
    }

    if (!reply_succeeded(reply)) {
        ui::ImportJob row;
        // The status "error" counts as finished in job_running, so this row is not polled although
        // its id belongs to no job.
        row.id = "error-" + frame_time_text(app.frame_time);
        row.url = batch.links.empty() ? std::string() : batch.links.front();
        row.status = "error";
        row.error = reply_error_text(reply, "Import failed");
        app.import_jobs.push_back(std::move(row));
        return;
    }
    auto ids = parse_job_ids(reply);
    if (!ids) return;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        ui::ImportJob row;
        row.id = (*ids)[i];
        // Ids and links are paired by position: the second id gets the second link. An id beyond
        // the last link gets an empty url, which a status reply can fill in later.
        row.url = i < batch.links.size() ? batch.links[i] : std::string();
        // "pending" is neither "done" nor "error", so next_import_job_to_poll picks the row up.
        row.status = "pending";
        app.import_jobs.push_back(std::move(row));
    }
}

// Takes the answer to one status poll and replaces the job's row with it. The job is known by the
// tag's text, where send_status_poll put its id.
void on_import_status(App& app, const ApiReply& reply) {
    const std::string& id = reply.tag.text;
    // Has to happen before any return: the poll walk skips ids in this set, so an id left behind
    // after a failed reply would not be asked about again.
    app.import_polls_in_flight.erase(id);
    auto decoded = ui::import_job_from_json(reply.response.body);
    // A failed or unreadable answer leaves the row as it was. If it was still running, it comes
    // due again once the poll interval has passed.
    if (!decoded || !reply_succeeded(reply)) return;
    auto row = std::find_if(app.import_jobs.begin(), app.import_jobs.end(),
                            [&](const ui::ImportJob& j) { return j.id == id; });
    // The row may have gone while the request was under way; the answer is then dropped.
    if (row == app.import_jobs.end()) return;

    ui::ImportJob job = std::move(decoded).value();
    // Of the library its reply says it was read from, as every sound is.
    const Json& body = reply.response.body;
    // The decoded sound is made again from the raw body, together with the reply, and only when
    // the decoder found a sound at all.
    if (auto sound = body.find("sound"); job.sound && sound != body.end()) job.sound = sound_of_reply(reply, *sound);
    // Compared with the old row, so this must be worked out before the row is overwritten. It
    // limits the finish time and the reload to the change into "done"; a second "done" answer
    // triggers neither.
    bool just_finished = job.status == "done" && row->status != "done";
    // The link typed by the user is kept when the answer carries none, so the row does not lose
    // it.
    if (job.url.empty()) job.url = row->url;
    *row = std::move(job);
    if (just_finished) {
        app.import_done_at[id] = app.frame_time;
        reload_after_import(app);
    }
}

// An entry's text member, or nothing.
std::string member_text(const Json& entry, const char* key) {
    // An entry that is no object, a missing member and a member that is not text all give the
    // empty string.
    auto it = entry.is_object() ? entry.find(key) : entry.end();
    return entry.is_object() && it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first few entries of a list of sounds from a reply, each told by
// `describe`, and how many more there were: "a · b · c · and 2 more".
template <class Describe>
std::string first_few(const Json& list, Describe describe) {
    constexpr std::size_t kShown = 3;
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < list.size() && i < kShown; ++i) {
        // Indexing by position needs an array; both callers check is_array before they come here.
        const Json& entry = list[i];
        // Hands `describe` a reader bound to this entry, so that each caller only names the
        // members it wants.
        auto text = [&](const char* key) { return member_text(entry, key); };
        parts.push_back(describe(text));
    }
    std::string out = joined(parts, " \u00b7 ");
    // With five entries, three are described and 5 - 3 = 2 are counted in the tail; with three or
    // fewer there is no tail.
    if (list.size() > kShown) out += " \u00b7 and " + std::to_string(list.size() - kShown) + " more";
    return out;
}

// "one.wav: No space left on device · two.mp3: …" for the sounds that could
// not be levelled.
std::string normalize_failures(const Json& failed) {
    return first_few(failed, [](const auto& text) { return text("name") + ": " + text("error"); });
}

void on_normalize(App& app, const ApiReply& reply) {
    app.normalizing = false;
    // The dialog is closed on success and failure alike; the outcome is told under the settings
    // row instead.
    app.dialog.reset();
    if (!reply_succeeded(reply)) {
        set_status(app, kNormalizeRow, NoticeKind::Error, reply_error_text(reply, "Normalization failed"));
        return;
    }
    const Json& body = reply.response.body;
    std::int64_t n = member_int(body, "normalized", 0);
    const std::string done = "Normalized " + std::to_string(n) + " sound" + plural_s(n) + ".";
    auto failed = body.is_object() ? body.find("failed") : body.end();
    // A "failed" member that is missing, not an array or empty means that nothing was left over,
    // and the plain success line is shown.
    if (!body.is_object() || failed == body.end() || !failed->is_array() || failed->empty()) {
        set_status(app, kNormalizeRow, NoticeKind::Success, done);
        return;
    }
    const std::int64_t f = static_cast<std::int64_t>(failed->size());
    // Shown as an error even if other sounds were normalized. With 5 done and 1 failed it reads
    // "Normalized 5 sounds. 1 could not be normalized: one.wav: No space left on device".
    set_status(app, kNormalizeRow, NoticeKind::Error,
               done + " " + std::to_string(f) + " could not be normalized: " + normalize_failures(*failed));
    // The notice names the first few; the list under it holds every one.
    std::vector<LeftSound>& left = app.settings_page.left_sounds;
    // Filled only after set_status, which empties this same list; in the other order the entries
    // would be lost. The reference stays good because the vector is cleared, not replaced.
    for (const Json& entry : *failed) {
        LeftSound sound{member_text(entry, "name"), member_text(entry, "error")};
        // An entry with neither name nor reason has nothing to show and is passed over, so the
        // list can be shorter than the count in the notice.
        if (!sound.name.empty() || !sound.reason.empty()) left.push_back(std::move(sound));
    }
}

std::string duplicate_example(const Json& group) {
    std::vector<std::string> names;
    if (group.is_object()) {
        auto sounds = group.find("sounds");
        if (sounds != group.end() && sounds->is_array()) {
            for (const Json& sound : *sounds) {
                // Sounds without a readable name are left out of the names, but the number in
                // front comes from the group's own "count" and does not shrink with them.
                if (!sound.is_object()) continue;
                auto name = sound.find("name");
                if (name != sound.end() && name->is_string()) names.push_back(name->get<std::string>());
            }
        }
    }
    std::int64_t count = member_int(group, "count", 0);
    return std::to_string(count) + " similar: " + joined(names, ", ");
}

void on_find_duplicates(App& app, const ApiReply& reply) {
    app.finding_duplicates = false;
    if (!reply_succeeded(reply)) {
        set_status(app, kDuplicatesRow, NoticeKind::Error, reply_error_text(reply, "Duplicate scan failed"));
        return;
    }
    const Json& body = reply.response.body;
    // A missing total reads as 0 and so gives the "none found" line.
    std::int64_t groups = member_int(body, "totalGroups", 0);
    if (groups == 0) {
        set_status(app, kDuplicatesRow, NoticeKind::Success, "No similar sounds were found.");
        return;
    }
    std::vector<std::string> examples;
    if (body.is_object()) {
        auto duplicates = body.find("duplicates");
        if (duplicates != body.end() && duplicates->is_array()) {
            // At most two groups are spelled out while the total covers them all, as in "Found 4
            // similar groups. 2 similar: a, b · 3 similar: c, d, e".
            for (std::size_t i = 0; i < duplicates->size() && i < 2; ++i)
                examples.push_back(duplicate_example((*duplicates)[i]));
        }
    }
    set_status(app, kDuplicatesRow, NoticeKind::Info,
               "Found " + std::to_string(groups) + " similar group" + plural_s(groups) + ". " +
                   joined(examples, " \u00b7 "));
}

void on_export(App& app, const ApiReply& reply) {
    app.exporting = false;
    if (!reply_succeeded(reply)) {
        set_status(app, kExportRow, NoticeKind::Error, reply_error_text(reply, "Export failed"));
        return;
    }
    std::string path;
    if (reply.response.body.is_object()) {
        auto saved = reply.response.body.find("savedTo");
        if (saved != reply.response.body.end() && saved->is_string()) path = saved->get<std::string>();
    }
    // The hook is optional and is tested before the call; without it the path is still told in the
    // notice.
    if (app.hooks.reveal_in_explorer) app.hooks.reveal_in_explorer(path);
    const std::string done = "Library exported to " + path + ".";
    // Sounds whose files were gone when the export came to them.
    auto left = reply.response.body.is_object() ? reply.response.body.find("leftOut") : reply.response.body.end();
    // Without a filled "leftOut" array the export counts as complete.
    if (!reply.response.body.is_object() || left == reply.response.body.end() || !left->is_array() || left->empty()) {
        set_status(app, kExportRow, NoticeKind::Success, done);
        return;
    }
    const std::int64_t n = static_cast<std::int64_t>(left->size());
    const std::string why = n == 1 ? " left out, its file gone: " : " left out, their files gone: ";
    // A warning and not an error, since the export itself was made. Two missing files add "2
    // sounds left out, their files gone: a.mp3 · b.mp3".
    set_status(app, kExportRow, NoticeKind::Warning,
               done + " " + std::to_string(n) + " sound" + plural_s(n) + why +
                   first_few(*left, [](const auto& text) { return text("name"); }));
}

void on_archive_import(App& app, const ApiReply& reply) {
    app.settings_importing = false;
    if (!reply_succeeded(reply)) {
        set_status(app, kArchiveRow, NoticeKind::Error, reply_error_text(reply, "Import failed"));
        return;
    }
    const Json& body = reply.response.body;
    std::int64_t n = member_int(body, "imported", 0);
    std::string text = "Imported " + std::to_string(n) + " sound" + plural_s(n) + ".";
    const std::int64_t failed = member_int(body, "failed", 0);
    if (failed == 0) {
        set_status(app, kArchiveRow, NoticeKind::Success, text);
    } else {
        // No full stop yet, because the first error may follow in brackets; the stop is added when
        // the text is shown.
        text += " " + std::to_string(failed) + " file" + plural_s(failed) + " could not be imported";
        auto errors = body.find("errors");
        // Only the first error is quoted, and only if it has both a name and a reason as text;
        // otherwise the count stands alone.
        if (errors != body.end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
            const Json& first = errors->front();
            auto name = first.find("name");
            auto why = first.find("error");
            if (name != first.end() && name->is_string() && why != first.end() && why->is_string()) {
                text += " (" + name->get<std::string>() + ": " + why->get<std::string>() + ")";
            }
        }
        set_status(app, kArchiveRow, NoticeKind::Warning, text + ".");
    }
    // Both reloads run whatever the counts say, unlike the file imports, which reload only if
    // something was imported.
    reload_after_import(app);
    send_collections_reload(app);
}

void on_import_files_from_settings(App& app, const ApiReply& reply) {
    app.settings_importing = false;
    if (!reply_succeeded(reply)) {
        set_status(app, kAddMp3Row, NoticeKind::Error, reply_error_text(reply, "Import failed"));
        return;
    }
    auto results = parse_import_results(reply).value_or(std::vector<ui::FileImportResult>{});
    std::int64_t total = static_cast<std::int64_t>(results.size());
    std::int64_t imported = 0, skipped = 0, uncategorized = 0;
    // Sorts the results by status. One that is neither "imported" nor "skipped" counts only in the
    // total, and "Uncategorized" is looked at only for imported files.
    for (const auto& r : results) {
        if (r.status == "imported") {
            ++imported;
            if (r.category == "Uncategorized") ++uncategorized;
        } else if (r.status == "skipped") {
            ++skipped;
        }
    }
    std::vector<std::string> parts;
    if (skipped > 0) parts.push_back(std::to_string(skipped) + " duplicate" + plural_s(skipped) + " skipped");
    // "1 needs a category", "3 need a category": the verb takes the "s".
    if (uncategorized > 0)
        parts.push_back(std::to_string(uncategorized) + " need" + (uncategorized == 1 ? "s" : "") + " a category");
    std::string suffix = parts.empty() ? std::string() : " \u2014 " + joined(parts, " \u00b7 ");
    // Five results with three imported, one of them uncategorized, and one skipped read "Imported
    // 3 of 5 files — 1 duplicate skipped · 1 needs a category." If nothing was imported, the
    // notice is information and not a success.
    set_status(app, kAddMp3Row, imported > 0 ? NoticeKind::Success : NoticeKind::Info,
               "Imported " + std::to_string(imported) + " of " + std::to_string(total) + " file" + plural_s(total) +
                   suffix + ".");
    if (imported > 0) reload_after_import(app);
}

}  // namespace

// Routes a reply by the kind its request was tagged with. True means that the kind belongs here,
// even if the reply reports a failure; false leaves the reply to the caller.
bool handle_import_and_maintenance_reply(App& app, const ApiReply& reply) {
    switch (reply.tag.kind) {
        case RequestKind::ImportFiles: on_import_files(app, reply); return true;
        case RequestKind::ImportFilesFromSettings: on_import_files_from_settings(app, reply); return true;
        case RequestKind::ImportLinks: on_import_links(app, reply); return true;
        case RequestKind::ImportStatus: on_import_status(app, reply); return true;
        case RequestKind::NormalizeSounds: on_normalize(app, reply); return true;
        case RequestKind::FindDuplicates: on_find_duplicates(app, reply); return true;
        case RequestKind::ExportLibrary: on_export(app, reply); return true;
        case RequestKind::ImportLibraryArchive: on_archive_import(app, reply); return true;
        default: return false;
    }
}

}  // namespace nb
