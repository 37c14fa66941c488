#include "core/rewrite/listed_length.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/library.h"
#include "core/sound_base.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_file_lock.h"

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
    auto stmt = core.db.prepare("UPDATE sounds SET duration = ?, updated_at = CURRENT_TIMESTAMP WHERE " +
                                kSameSoundRow + kNoRewritePending);
    if (!stmt) return false;
    std::vector<DbValue> params{length};
    for (DbValue& p : same_sound_row_params(row)) params.push_back(std::move(p));
    return stmt->bind_all(params) && stmt->run() && core.db.changes() > 0;
}

std::optional<RouteResult> refuse_base_unlike_file(CoreState& core, const Json& base, const SoundRowRead& row,
                                                   const std::string& path, const Fd& opened, const char* text) {
    auto size = base.find("file_size");
    const auto read = identity_of(opened);
    if (size == base.end() || !read) return std::nullopt;
    if (size->is_number() && size->get<double>() == static_cast<double>(read->size)) return std::nullopt;
    // Measured while the name stands for the file opened, which the sound
    // file lock held shared keeps there.
    const auto named = identity_of(path);
    const std::optional<double> length =
        named && same_identity(*named, *read) ? sound_length(path) : std::optional<double>();
    std::lock_guard<std::mutex> lock(core.db_mutex);
    if (named && same_identity(*named, *read)) {
        auto stmt = core.db.prepare(
            "UPDATE sounds SET file_size = ?, duration = coalesce(?, duration), updated_at = CURRENT_TIMESTAMP "
            "WHERE " + kSameSoundRow + kNoRewritePending);
        std::vector<DbValue> params{static_cast<std::int64_t>(read->size),
                                    length ? DbValue(*length) : DbValue(DbNull{})};
        for (DbValue& p : same_sound_row_params(row)) params.push_back(std::move(p));
        if (stmt && stmt->bind_all(params)) (void)stmt->run();
    }
    auto sound = fetch_sound_json(core.db, row.id);
    if (!sound) return RouteResult(std::move(sound).take_error());
    if (!*sound) return RouteResult(error_response(404, "Sound not found"));
    std::vector<std::string> changed = fields_changed_since(**sound, base);
    if (changed.empty()) changed.push_back("file_size");
    return changed_since_read(core, text, changed, std::move(**sound), row.library);
}

}  // namespace nb::rewrite
