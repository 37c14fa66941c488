#include "core/rewrite/listed_length.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/sound_time/media_analysis.h"
#include "core/sound_file_lock.h"

namespace nb::rewrite {

namespace {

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
    auto stmt =
        core.db.prepare("UPDATE sounds SET duration = ?, updated_at = CURRENT_TIMESTAMP WHERE " + kSameSoundRow);
    if (!stmt) return false;
    std::vector<DbValue> params{length};
    for (DbValue& p : same_sound_row_params(row)) params.push_back(std::move(p));
    return stmt->bind_all(params) && stmt->run() && core.db.changes() > 0;
}

}  // namespace nb::rewrite
