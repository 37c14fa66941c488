#include "core/rewrite/leftovers.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/new_files.h"
#include "base/work_lock.h"
#include "core/file_identity.h"
#include "core/library.h"
#include "core/library_files.h"
#include "core/library_store.h"
#include "core/paths.h"
#include "core/safety.h"
#include "core/rewrite/encoding.h"
#include "core/rewrite/pending_rewrites.h"

namespace nb {

namespace {

// True for the name of a temporary file of a rewrite: a work file's, or as
// earlier versions named them, the sound's own name (with an extension an
// encoding is kept for) followed by ".trim." or ".norm." and that encoding's
// extension. A sound of the user may be named so too: the row decides.
bool is_rewrite_temp_name(std::string_view name) {
    if (is_work_file_name(name)) return true;
    for (std::string_view purpose : {".trim.", ".norm."}) {
        const std::size_t at = name.rfind(purpose);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view sound = name.substr(0, at);
        auto encoding = audio_encoding_for(sound);
        if (encoding && name.substr(at + purpose.size()) == encoding->extension) return true;
    }
    return false;
}

bool row_has_path(Database& db, const std::string& path) {
    auto stmt = db.prepare("SELECT 1 FROM sounds WHERE filepath = ? OR filepath = ?");
    if (!stmt || !stmt->bind_all({path, stored_path_text(path)})) return true;  // unsure: keep the file
    auto row = stmt->step();
    return !row || *row;
}

struct Described {
    std::string name;  // what the user knows the sound by
    std::string path;  // its file, in the library folder as found now
    // The leftover is the very file the row records (its identity), not
    // only one of the size the row lists.
    bool recorded = false;
};

// The sounds beside the work file at `work` whose audio it may be while
// their own files do not hold it (or are missing): a killed rewrite's old
// file that a library file put back by hand (older than the rewrite's note)
// no longer names. Where a row records its file's identity, only that very
// file is its audio; where it records none, any file of the size it lists
// may be. None is unsure: the file is kept.
std::optional<std::vector<Described>> rows_describing(CoreState& core, const std::string& work,
                                                      const FileIdentity& leftover) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT id, name, filename, filepath FROM sounds WHERE file_size = ?");
    if (!stmt || !stmt->bind_all({static_cast<std::int64_t>(leftover.size)})) return std::nullopt;
    std::vector<Described> found;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (!*row) return found;
        auto place = place_in_library(stmt->column_text(3), core.paths.library_dir);
        if (!place) continue;
        auto path = safe_join(core.paths.library_dir, *place);
        if (!path || folder_of(*path) != folder_of(work)) continue;
        auto recorded = recorded_identity(core.db, stmt->column_int64(0));
        if (!recorded) return std::nullopt;
        const std::optional<FileIdentity> own = identity_of(*path);
        if (*recorded) {
            if (!is_recorded_file(**recorded, leftover)) continue;
            if (own && is_recorded_file(**recorded, *own)) continue;
        } else {
            struct stat st {};
            if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == leftover.size) continue;
        }
        std::string name = stmt->column_text(1);
        if (name.empty()) name = stmt->column_text(2);
        found.push_back({std::move(name), std::move(path).value(), recorded->has_value()});
    }
}

bool nothing_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A leftover work file whose audio a row may describe while the row's own
// file does not. It goes back under the sound's name only where nothing
// stands there and it is certainly the sound's audio: the one such sound
// beside it, whose recorded file it is. Where the row records no identity,
// a file of its size and length may as well be another sound's of the same
// length and encoding (a levelling's new file beside it), so it is never
// put back by that guess. It never takes a name another file holds, however
// like the row's audio it may be (a take the user saved there). Kept and
// told otherwise. Whether the file stays a candidate for removal.
bool removable_after_rescue(CoreState& core, const std::string& work) {
    struct stat st {};
    if (::lstat(work.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return true;
    const std::optional<FileIdentity> leftover = identity_of(work);
    if (!leftover) return false;
    auto described = rows_describing(core, work, *leftover);
    if (!described) return false;
    if (described->empty()) return true;
    if (described->size() == 1 && nothing_at(described->front().path)) {
        const Described& sound = described->front();
        if (sound.recorded && place_without_replacing(work, sound.path, Naming::moved) == 0) {
            sync_folder(folder_of(sound.path));
            tell_at_start(core, "The audio the library lists for " + sound.name + " was found in " + work +
                                    ", which a change cut short had kept, and was put back as its file " +
                                    sound.path + ".");
            return false;
        }
    }
    std::string names;
    for (std::size_t i = 0; i < described->size(); ++i) {
        if (i) names += i + 1 == described->size() ? " or " : ", ";
        names += (*described)[i].name;
    }
    tell_at_start(core, work + " was kept: it may hold the audio the library lists for " + names +
                            ", whose file does not hold it.");
    return false;
}

}  // namespace

void remove_rewrite_leftovers(CoreState& core) {
    namespace fs = std::filesystem;
    // A rewrite that died between its new file's rename and its record
    // first gets its old file back: kept under a work file's name, it would
    // look like a leftover.
    rewrite::settle_pending_rewrites(core, false);
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(core.paths.library_dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The program's own folders (a delete's files set aside, an
        // import's) hold no rewrite's work, and are settled by their owners.
        if (name.rfind(kWorkingFilePrefix, 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && is_rewrite_temp_name(name)) {
            candidates.push_back(it->path().string());
        }
    }
    // A settings save writes its work file in the program's own folder.
    std::error_code own_ec;
    for (fs::directory_iterator it(folder_of(core.paths.settings_path), own_ec), end; !own_ec && it != end;
         it.increment(own_ec)) {
        if (it->is_regular_file(own_ec) && !it->is_symlink(own_ec) && is_work_file_name(it->path().filename().string())) {
            candidates.push_back(it->path().string());
        }
    }
    for (const std::string& path : candidates) {
        // Locked: a trim or normalisation of a live process is writing it.
        // A file with other names (the library's database among them) or
        // that a row names is someone else's. A sound's old file that a
        // note names is kept for its rewrite, live or not yet settled.
        // A file whose audio a row tells of while the row's own file does
        // not is never removed.
        const Removal removal = remove_leftover_work_file(path, [&] {
            {
                std::lock_guard<std::mutex> lock(core.db_mutex);
                if (row_has_path(core.db, path) || rewrite::kept_by_pending_rewrite(core.db, path)) return true;
            }
            return !removable_after_rescue(core, path);
        });
        if (removal.refused) tell_work_left_unjudged(core);
    }
}

}  // namespace nb
