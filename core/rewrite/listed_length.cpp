#include "core/rewrite/listed_length.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/file_identity.h"
#include "core/library.h"
#include "core/sound_base.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"

namespace nb::rewrite {

namespace {

// A sound whose rewrite is pending is listed as its old file, which goes
// back to its name at the next settling: what its name holds now is not it.
constexpr const char* kNoRewritePending =
    " AND NOT EXISTS (SELECT 1 FROM pending_rewrites WHERE pending_rewrites.sound_id = sounds.id)";

// Whether the row read stands and lists a length off from `length`; with
// the database mutex held.
bool listed_off(Database& db, const SoundRowRead& row, double length) {
    auto stmt = db.prepare("SELECT duration FROM sounds WHERE " + kSameSoundRow);
    if (!stmt || !stmt->bind_all(same_sound_row_params(row))) return false;
    auto found = stmt->step();
    if (!found || !*found) return false;
    const double listed = stmt->column_is_null(0) ? 0 : stmt->column_double(0);
    return std::fabs(listed - length) > length_slack(length);
}

}  // namespace

bool correct_listed_length(CoreState& core, const SoundRowRead& row, const std::string& path, const FileIdentity& read,
                           double length) {
    if (!(std::isfinite(length) && length > 0)) return false;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        if (!listed_off(core.db, row, length)) return false;
    }
    SoundFileLock file_lock(core.paths.library_dir, SoundFileLock::Mode::Shared);
    if (!file_lock.held()) return false;
    std::lock_guard<std::mutex> lock(core.db_mutex);
    const auto now = identity_of(path);
    if (!now || !same_identity(*now, read) || !listed_off(core.db, row, length)) return false;
    WriteTransaction listing(core.db);
    if (!listing.begin()) return false;
    auto stmt = core.db.prepare("UPDATE sounds SET duration = ?, updated_at = CURRENT_TIMESTAMP WHERE " +
                                kSameSoundRow + kNoRewritePending);
    if (!stmt) return false;
    std::vector<DbValue> params{length};
    for (DbValue& p : same_sound_row_params(row)) params.push_back(std::move(p));
    if (!stmt->bind_all(params) || !stmt->run() || core.db.changes() == 0) return false;
    // Listed from this file now: known by it, where its size is the one
    // listed too.
    if (!record_identity_where(core.db, read, kSameSoundRow, same_sound_row_params(row))) return false;
    return listing.commit().ok();
}

namespace {

// Whether the file opened, as `read`, is the one whose audio the row tells
// of, as far as it can be told: the one its row records (file_identity.h),
// and of the size the caller read. A row that records none is told by the
// size alone, as it was before files were recorded.
bool base_holds_for_file(const Json& base, const std::optional<FileIdentity>& recorded, const FileIdentity& read) {
    auto size = base.find("file_size");
    if (size != base.end() && !(size->is_number() && size->get<double>() == static_cast<double>(read.size))) {
        return false;
    }
    return !recorded || is_recorded_file(*recorded, read);
}

// The listing's fields that a change of the file alone changes.
constexpr const char* kFileFields[] = {"file_size", "duration", "waveform_data"};

}  // namespace

std::optional<RouteResult> refuse_base_unlike_file(CoreState& core, const Json& base, const SoundRowRead& row,
                                                   const std::string& path, const Fd& opened, const char* text) {
    const auto read = identity_of(opened);
    if (!read) return std::nullopt;
    std::optional<FileIdentity> recorded;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // Unsure (a database error): told as a row that records none.
        if (auto found = recorded_identity(core.db, row.id)) recorded = *found;
    }
    // Measured, and known from now on, while the name stands for the file
    // opened, which the sound file lock held shared keeps there.
    const auto named = identity_of(path);
    const bool at_name = named && same_identity(*named, *read);
    if (base_holds_for_file(base, recorded, *read)) {
        // The file is the one the row tells of: known by its identity from
        // now on, where the row recorded none, or recorded it on another
        // disk (a library folder copied there, with its files' times).
        if (at_name && (!recorded || recorded->dev != read->dev)) {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            (void)record_identity_where(core.db, *read, kSameSoundRow + kNoRewritePending,
                                        same_sound_row_params(row));
        }
        return std::nullopt;
    }
    // The sound as its file now is: its size, length and waveform, read
    // from the file, and the file known by them.
    std::optional<double> length;
    std::optional<std::string> waveform;
    if (at_name) {
        // A read of the file that fails lists nothing of it: neither its
        // size nor its identity, which would vouch for a file never
        // measured, nor a length or waveform of the audio that was there.
        // The row stays as it was, so that the next look measures the file
        // again; the change is refused as the read that failed.
        auto measured = sound_length(path);
        if (!measured) return RouteResult(unread_sound_file(std::move(measured).take_error(), path));
        length = *measured;
        auto peaks = analysed_waveform(core.paths.tools_dir, path);
        if (peaks) {
            waveform = waveform_to_json(*peaks);
        } else if (Error failure = std::move(peaks).take_error(); failure.errnum != 0) {
            return RouteResult(unread_sound_file(std::move(failure), path));
        }
    }
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto was = fetch_sound_json(core.db, row.id);
    if (at_name) {
        WriteTransaction listing(core.db);
        auto stmt = core.db.prepare(
            "UPDATE sounds SET file_size = ?, duration = coalesce(?, duration), "
            "waveform_data = coalesce(?, waveform_data), updated_at = CURRENT_TIMESTAMP "
            "WHERE " + kSameSoundRow + kNoRewritePending);
        std::vector<DbValue> params{static_cast<std::int64_t>(read->size),
                                    length ? DbValue(*length) : DbValue(DbNull{}),
                                    waveform ? DbValue(*waveform) : DbValue(DbNull{})};
        for (DbValue& p : same_sound_row_params(row)) params.push_back(std::move(p));
        // Where it cannot be listed anew, the refusal tells the sound as it
        // stands, and the next trim is refused again.
        if (listing.begin() && stmt && stmt->bind_all(params) && stmt->run() && core.db.changes() > 0 &&
            record_identity_where(core.db, *read, kSameSoundRow, same_sound_row_params(row))) {
            (void)listing.commit();
        }
    }
    auto sound = fetch_sound_json(core.db, row.id);
    if (!sound) return RouteResult(std::move(sound).take_error());
    if (!*sound) return RouteResult(error_response(404, "Sound not found"));
    std::vector<std::string> changed = fields_changed_since(**sound, base);
    for (const char* field : kFileFields) {
        if (was && *was && std::find(changed.begin(), changed.end(), field) == changed.end() &&
            !fields_changed_since(**sound, Json{{field, (**was).value(field, Json())}}).empty()) {
            changed.push_back(field);
        }
    }
    return changed_since_read(core, text, changed, std::move(**sound), row.library);
}

}  // namespace nb::rewrite
